/*
 * Copies plainly stored page values into the caller's buffers, widening integers to 64 bits and
 * floats to double. Each read first checks that the page holds the requested count, then moves the
 * position so that the next call carries on from there; a failed check leaves output and position
 * as they were. Booleans advance only bit_ while the other reads advance cur_, so a page is to be
 * read as one kind after start.
 */
#include "decoder/plain.hpp"

#include <string>

namespace columnar::detail {

namespace {
crv::Status short_page(std::string_view what, std::size_t count) {
  return crv::fail("PLAIN " + std::string(what) + " data ends before its " + std::to_string(count) + " values");
}

// Julian day of the Unix epoch, for INT96 timestamps (nanoseconds of the day, then the day).
constexpr std::int64_t kJulianEpochDay = 2440588;
// The LL suffix makes the product 64-bit; 86,400,000,000,000 would overflow a 32-bit int.
constexpr std::int64_t kNanosPerDay = 86400LL * 1000 * 1000 * 1000;
}  // namespace

crv::Status PlainDecoder::read_ints(IntKind kind, std::int64_t* out, std::size_t count) {
  std::size_t width = kind == IntKind::Int64 ? 8 : kind == IntKind::Int96 ? 12 : 4;
  // Dividing the remaining bytes avoids the overflow that count * width could meet with a huge
  // count.
  if (count > cur_.remaining() / width) return short_page("integer", count);
  const std::uint8_t* p = cur_.here();
  switch (kind) {
    case IntKind::Int32:
      for (std::size_t i = 0; i < count; ++i) out[i] = load_le<std::int32_t>(p + 4 * i);
      break;
    case IntKind::UInt32:
      // Loading as unsigned zero-extends: four 0xFF bytes give 4294967295 here, but -1 as Int32.
      for (std::size_t i = 0; i < count; ++i) out[i] = load_le<std::uint32_t>(p + 4 * i);
      break;
    case IntKind::Int64:
      // An empty read may come with null pointers, which memcpy does not allow even for zero
      // bytes.
      if (count) std::memcpy(out, p, count * 8);
      break;
    case IntKind::Int96:
      for (std::size_t i = 0; i < count; ++i) {
        // Day 2440589 with 5 nanoseconds gives 86400000000005, one day and 5 ns after the epoch.
        auto nanos = load_le<std::int64_t>(p + 12 * i);
        auto day = static_cast<std::int64_t>(load_le<std::uint32_t>(p + 12 * i + 8));
        // Wrapping arithmetic: corrupt values give garbage, never undefined behaviour.
        out[i] = static_cast<std::int64_t>(static_cast<std::uint64_t>(day - kJulianEpochDay) *
                                               static_cast<std::uint64_t>(kNanosPerDay) +
                                           static_cast<std::uint64_t>(nanos));
      }
      break;
  }
  cur_.pos += count * width;
  return {};
}

crv::Status PlainDecoder::read_doubles(bool is_float, double* out, std::size_t count) {
  std::size_t width = is_float ? 4 : 8;
  if (count > cur_.remaining() / width) return short_page("floating-point", count);
  const std::uint8_t* p = cur_.here();
  if (is_float) {
    for (std::size_t i = 0; i < count; ++i) out[i] = load_le<float>(p + 4 * i);
  } else {
    if (count) std::memcpy(out, p, count * 8);
  }
  cur_.pos += count * width;
  return {};
}

crv::Status PlainDecoder::read_bools(std::uint8_t* out, std::size_t count) {
  std::uint64_t available_bits = static_cast<std::uint64_t>(cur_.remaining()) * 8;
  // bit_ counts bits consumed inside the bytes from cur_.pos on.
  if (count > available_bits - bit_) return short_page("boolean", count);
  const std::uint8_t* p = cur_.here();
  for (std::size_t i = 0; i < count; ++i) {
    // Bit 10 is bit 2 of byte 1, counted from the least significant end.
    std::uint64_t b = bit_ + i;
    out[i] = static_cast<std::uint8_t>((p[b >> 3] >> (b & 7)) & 1);
  }
  bit_ += count;
  return {};
}

crv::Status PlainDecoder::read_byte_arrays(ByteArrayOut out, std::size_t count) {
  // Two passes: check every length first, then copy in one go.
  std::size_t pos = cur_.pos;
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // pos never passes the size, so this subtraction cannot wrap.
    if (cur_.size - pos < 4) return short_page("byte array", count);
    std::uint32_t len = load_le<std::uint32_t>(cur_.data + pos);
    pos += 4;
    if (len > cur_.size - pos) return crv::fail("PLAIN byte array of " + std::to_string(len) + " bytes runs past the page");
    pos += len;
    total += len;
  }
  std::string& bytes = *out.bytes;
  std::size_t base = bytes.size();
  // Growing once for all values avoids repeated reallocation, and since it follows the checks, a
  // bad length leaves the output untouched.
  bytes.resize(base + total);
  char* dst = bytes.data() + base;
  out.ends->reserve(out.ends->size() + count);
  pos = cur_.pos;
  std::int64_t end = static_cast<std::int64_t>(base);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t len = load_le<std::uint32_t>(cur_.data + pos);
    pos += 4;
    std::memcpy(dst, cur_.data + pos, len);
    dst += len;
    pos += len;
    end += len;
    out.ends->push_back(end);
  }
  cur_.pos = pos;
  return {};
}

crv::Status PlainDecoder::read_fixed_bytes(std::size_t width, ByteArrayOut out, std::size_t count) {
  // A width of 0 would divide by zero in the next check.
  if (width == 0) return crv::fail("PLAIN fixed-length byte array of width 0");
  if (count > cur_.remaining() / width) return short_page("fixed-length byte array", count);
  std::string& bytes = *out.bytes;
  std::size_t base = bytes.size();
  bytes.append(reinterpret_cast<const char*>(cur_.here()), count * width);
  // With 10 bytes already present and width 4, the ends are 14, 18 and so on.
  for (std::size_t i = 0; i < count; ++i) out.ends->push_back(static_cast<std::int64_t>(base + (i + 1) * width));
  cur_.pos += count * width;
  return {};
}

}  // namespace columnar::detail
