#pragma once
// PLAIN: fixed-width little-endian values, bit-packed booleans, and byte arrays each
// behind a 4-byte length.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "bytes.hpp"
#include "common/result.hpp"
#include "decoder/values.hpp"

namespace columnar::detail {

class PlainDecoder {
 public:
  void start(std::string_view data) {
    cur_ = Cursor(data);
    bit_ = 0;
  }

  crv::Status read_ints(IntKind kind, std::int64_t* out, std::size_t count);
  crv::Status read_doubles(bool is_float, double* out, std::size_t count);
  crv::Status read_bools(std::uint8_t* out, std::size_t count);
  crv::Status read_byte_arrays(ByteArrayOut out, std::size_t count);
  // FIXED_LEN_BYTE_ARRAY: `width` bytes a value.
  crv::Status read_fixed_bytes(std::size_t width, ByteArrayOut out, std::size_t count);

 private:
  Cursor cur_;
  std::uint64_t bit_ = 0;  // booleans: bits used of the data
};

}  // namespace columnar::detail
