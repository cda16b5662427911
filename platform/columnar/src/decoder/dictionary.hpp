#pragma once
// RLE_DICTIONARY / PLAIN_DICTIONARY data pages: one byte of bit width, then the
// dictionary indices in the RLE / bit-packed hybrid. Indices are checked against the
// dictionary's size here, so gathering values afterwards needs no checks.
#include <cstdint>
#include <string_view>

#include "common/result.hpp"
#include "decoder/rle.hpp"

namespace columnar::detail {

class DictionaryIndexDecoder {
 public:
  [[nodiscard]] crv::Status start(std::string_view data, std::size_t dictionary_size) {
    if (data.empty()) return crv::fail("dictionary-encoded page has no bit width");
    int width = static_cast<std::uint8_t>(data[0]);
    if (width > 32) return crv::fail("dictionary index bit width " + std::to_string(width) + " exceeds 32");
    rle_.start(data.substr(1), width);
    size_ = dictionary_size;
    return {};
  }

  template <class T>
  [[nodiscard]] crv::Status read(T* out, std::size_t count) {
    if (!rle_.read(out, count)) return crv::fail("dictionary indices end before the page's values");
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < count; ++i) bad |= static_cast<std::uint32_t>(static_cast<std::uint64_t>(out[i]) >= size_);
    if (bad) return crv::fail("dictionary index out of range (dictionary has " + std::to_string(size_) + " values)");
    return {};
  }

 private:
  RleDecoder rle_;
  std::size_t size_ = 0;
};

}  // namespace columnar::detail
