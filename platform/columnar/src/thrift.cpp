/*
 * Decodes Thrift compact-protocol values from a byte cursor, for callers that walk a struct field
 * by field. A caller brackets each struct with begin_struct and end_struct, loops on next_field,
 * and reads or skips each value before asking for the next field. The first failure sticks in the
 * reader, so such loops end by themselves and the error can be checked once afterwards.
 */
#include "thrift.hpp"

namespace columnar::detail::thrift {

namespace {
constexpr int kMaxDepth = 60;
}

void Reader::begin_struct() {
  // Depth stays at 59 or less, which keeps the index inside the 64 slots of last_id_. The new slot
  // starts at zero because field ids count afresh in each struct.
  if (depth_ + 1 >= kMaxDepth) {
    fail("thrift: metadata nested too deeply");
    return;
  }
  last_id_[++depth_] = 0;
}

void Reader::end_struct() {
  if (depth_ > 0) --depth_;
}

bool Reader::next_field(std::int16_t& id, std::uint8_t& type) {
  if (!ok()) return false;
  std::uint8_t header = cur_.byte();
  check_cursor();
  if (!ok()) return false;
  // The low four bits hold the type, the high four the step from the previous field id: 0x15 after
  // id 0 gives type 5 (i32) and id 1. A step of zero means the full id follows as a zigzag varint.
  type = header & 0x0f;
  if (type == kStop) return false;
  std::uint8_t delta = header >> 4;
  if (delta != 0) {
    id = static_cast<std::int16_t>(last_id_[depth_] + delta);
  } else {
    id = static_cast<std::int16_t>(cur_.zigzag());
    check_cursor();
  }
  if (type > kStruct) {
    fail("thrift: unknown field type " + std::to_string(type));
    return false;
  }
  last_id_[depth_] = id;
  return ok();
}

bool Reader::read_bool(std::uint8_t field_type) { return field_type == kTrue; }

std::int64_t Reader::read_int() {
  std::int64_t v = cur_.zigzag();
  check_cursor();
  return ok() ? v : 0;
}

std::int8_t Reader::read_byte() {
  auto v = static_cast<std::int8_t>(cur_.byte());
  check_cursor();
  return ok() ? v : 0;
}

std::string_view Reader::read_binary() {
  std::uint64_t len = cur_.uvarint();
  check_cursor();
  if (!ok()) return {};
  if (len > cur_.remaining()) {
    fail("thrift: string of " + std::to_string(len) + " bytes runs past the metadata");
    return {};
  }
  return cur_.take(static_cast<std::size_t>(len));
}

bool Reader::read_list_header(std::uint8_t& elem_type, std::uint32_t& size) {
  std::uint8_t header = cur_.byte();
  check_cursor();
  if (!ok()) return false;
  elem_type = header & 0x0f;
  std::uint64_t n = header >> 4;
  // Sizes up to 14 sit in the header's high bits; 15 says the real size follows as a varint.
  if (n == 15) {
    n = cur_.uvarint();
    check_cursor();
    if (!ok()) return false;
  }
  if (n > cur_.remaining()) {
    fail("thrift: list of " + std::to_string(n) + " elements runs past the metadata");
    return false;
  }
  size = static_cast<std::uint32_t>(n);
  return true;
}

bool Reader::read_list_bool() { return read_byte() == kTrue; }

void Reader::skip(std::uint8_t type, int depth) {
  if (!ok()) return;
  if (depth > kMaxDepth) {
    fail("thrift: metadata nested too deeply");
    return;
  }
  switch (type) {
    case kTrue:
    case kFalse:
      return;  // a struct field's bool lives in its header
    case kByte:
      read_byte();
      return;
    case kI16:
    case kI32:
    case kI64:
      read_int();
      return;
    case kDouble:
      cur_.take(8);
      check_cursor();
      return;
    case kBinary:
      read_binary();
      return;
    case kList:
    case kSet: {
      std::uint8_t elem = 0;
      std::uint32_t n = 0;
      if (!read_list_header(elem, n)) return;
      for (std::uint32_t i = 0; i < n && ok(); ++i) {
        if (elem == kTrue || elem == kFalse) {
          read_byte();  // list booleans take a byte each
        } else {
          skip(elem, depth + 1);
        }
      }
      return;
    }
    case kMap: {
      std::uint64_t n = cur_.uvarint();
      check_cursor();
      // An empty map is a lone zero count with no type byte after it, so reading on would eat the
      // next field's header.
      if (!ok() || n == 0) return;
      if (n > cur_.remaining()) {
        fail("thrift: map of " + std::to_string(n) + " entries runs past the metadata");
        return;
      }
      std::uint8_t kv = cur_.byte();
      check_cursor();
      std::uint8_t key_type = kv >> 4, value_type = kv & 0x0f;
      for (std::uint64_t i = 0; i < n && ok(); ++i) {
        if (key_type == kTrue || key_type == kFalse) read_byte(); else skip(key_type, depth + 1);
        if (value_type == kTrue || value_type == kFalse) read_byte(); else skip(value_type, depth + 1);
      }
      return;
    }
    case kStruct: {
      // The nested struct gets its own id slot, so the enclosing struct's next delta still counts
      // from its own last field.
      begin_struct();
      std::int16_t id = 0;
      std::uint8_t ft = 0;
      while (next_field(id, ft)) skip(ft, depth + 1);
      end_struct();
      return;
    }
    default:
      fail("thrift: unknown value type " + std::to_string(type));
      return;
  }
}

}  // namespace columnar::detail::thrift
