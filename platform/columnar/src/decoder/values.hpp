#pragma once
// What a page decoder writes into: the dense (non-null) values of one page, appended
// to the column's own buffers. Integers of every width widen to int64, floats to
// double, booleans take a byte; byte arrays append their bytes and their end offsets.
#include <cstdint>
#include <string>
#include <vector>

namespace columnar::detail {

// How a physical value becomes an int64: Int32 signed or unsigned, Int64, or Int96 as
// nanoseconds since the epoch.
enum class IntKind : std::uint8_t { Int32, UInt32, Int64, Int96 };

struct ByteArrayOut {
  std::string* bytes;
  std::vector<std::int64_t>* ends;  // one end offset (into *bytes) per value
};

}  // namespace columnar::detail
