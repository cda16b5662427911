#pragma once
// DELTA_LENGTH_BYTE_ARRAY (lengths by DELTA_BINARY_PACKED, then the bytes back to
// back) and DELTA_BYTE_ARRAY (prefix lengths shared with the previous value, then the
// suffixes as DELTA_LENGTH_BYTE_ARRAY).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "decoder/values.hpp"

namespace columnar::detail {

class DeltaLengthByteArrayDecoder {
 public:
  // Decodes every length of the page at once (they come first); max_values bounds the
  // count a corrupt header may claim.
  [[nodiscard]] crv::Status start(std::string_view data, std::size_t max_values);
  [[nodiscard]] crv::Status read(ByteArrayOut out, std::size_t count);
  // The bytes taken by the encoding (so that a following section can be found).
  std::size_t consumed() const { return data_pos_; }
  std::size_t size() const { return lengths_.size(); }
  // Values one by one, for DELTA_BYTE_ARRAY's suffixes.
  [[nodiscard]] bool next(std::string_view& value);

 private:
  std::string_view data_;
  std::vector<std::int64_t> lengths_;
  std::size_t idx_ = 0;
  std::size_t data_pos_ = 0;
};

class DeltaByteArrayDecoder {
 public:
  [[nodiscard]] crv::Status start(std::string_view data, std::size_t max_values);
  [[nodiscard]] crv::Status read(ByteArrayOut out, std::size_t count);

 private:
  std::vector<std::int64_t> prefixes_;
  DeltaLengthByteArrayDecoder suffixes_;
  std::size_t idx_ = 0;
  std::string last_;
};

}  // namespace columnar::detail
