#pragma once
// Thrift compact protocol, just enough to read Parquet metadata: field headers,
// integers, binaries, list headers, and a generic skip for anything we don't use.
// Errors are sticky: a failed read sets `error` and every later read returns zero.
#include <cstdint>
#include <string>
#include <string_view>

#include "bytes.hpp"

namespace columnar::detail::thrift {

enum Type : std::uint8_t {
  kStop = 0,
  kTrue = 1,
  kFalse = 2,
  kByte = 3,
  kI16 = 4,
  kI32 = 5,
  kI64 = 6,
  kDouble = 7,
  kBinary = 8,
  kList = 9,
  kSet = 10,
  kMap = 11,
  kStruct = 12,
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : cur_(bytes) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::size_t position() const { return cur_.pos; }

  // Next field of the current struct; false at its stop byte (or on error).
  bool next_field(std::int16_t& id, std::uint8_t& type);
  void begin_struct();
  void end_struct();

  bool read_bool(std::uint8_t field_type);  // value carried in the field header
  std::int64_t read_int();                  // i8 (as byte), i16, i32, i64 by zigzag varint
  std::int8_t read_byte();
  std::string_view read_binary();
  // List or set header; `size` is checked against the bytes left (an element takes one at least).
  bool read_list_header(std::uint8_t& elem_type, std::uint32_t& size);
  bool read_list_bool();
  void skip(std::uint8_t type) { skip(type, 0); }

  void fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }

 private:
  void skip(std::uint8_t type, int depth);
  void check_cursor() {
    if (cur_.failed) fail("thrift: metadata ends in the middle of a value");
  }

  Cursor cur_;
  std::string error_;
  // Last field ids of the enclosing structs (delta-encoded field ids need them).
  std::int16_t last_id_[64] = {};
  int depth_ = 0;
};

}  // namespace columnar::detail::thrift
