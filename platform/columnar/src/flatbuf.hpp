/*
 * Turns a raw byte range into tables, vectors, strings and scalars on demand, without building a
 * parsed copy. A walk starts at Table::root, which follows the first offset and checks the table's
 * vtable once; later lookups use field_pos to find a field, then at_uoffset or vector_at to follow
 * an offset stored there. Tables, vectors and string views borrow from the Buffer, so it must
 * outlive them and stay at the same address.
 */
#pragma once
// Read-only FlatBuffers access with every offset checked against the buffer, for the
// Arrow IPC metadata (Footer, Message, Schema, RecordBatch). A bad offset marks the
// buffer `bad` and reads as absent; callers check `bad` once they are done.
#include <cstdint>
#include <optional>
#include <string_view>

#include "bytes.hpp"

namespace columnar::detail::fb {

struct Buffer {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  // Mutable so that const accessors can set it; no accessor clears it, so one check after a series
  // of reads covers them all.
  mutable bool bad = false;
};

// vector_at has already checked that length elements of the requested size fit after pos, so a
// caller that keeps to that size can index without further checks.
struct Vector {
  const Buffer* buf = nullptr;
  std::size_t pos = 0;  // first element
  std::uint32_t length = 0;
};

class Table {
 public:
  Table() = default;

  // The root table of a buffer (a uoffset at its start).
  static std::optional<Table> root(const Buffer& buf) {
    if (buf.size < 4) return invalid(buf);
    return at_uoffset(buf, 0);
  }

  bool present(int field) const { return field_pos(field) != 0; }

  template <class T>
  T scalar(int field, T fallback) const {
    std::size_t p = field_pos(field);
    if (p == 0) return fallback;
    if (p > buf_->size || buf_->size - p < sizeof(T)) {
      buf_->bad = true;
      return fallback;
    }
    return load_le<T>(buf_->data + p);
  }

  std::optional<Table> table(int field) const {
    std::size_t p = field_pos(field);
    if (p == 0) return std::nullopt;
    return at_uoffset(*buf_, p);
  }

  std::optional<std::string_view> string(int field) const {
    auto v = vector(field, 1);
    if (!v) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(buf_->data + v->pos), v->length);
  }

  std::optional<Vector> vector(int field, std::size_t elem_size) const {
    std::size_t p = field_pos(field);
    if (p == 0) return std::nullopt;
    return vector_at(*buf_, p, elem_size);
  }

  // Element i of a vector of tables.
  static std::optional<Table> table_at(const Vector& v, std::uint32_t i) {
    if (i >= v.length) return std::nullopt;
    return at_uoffset(*v.buf, v.pos + 4 * static_cast<std::size_t>(i));
  }
  static std::optional<std::string_view> string_at(const Vector& v, std::uint32_t i) {
    if (i >= v.length) return std::nullopt;
    auto s = vector_at(*v.buf, v.pos + 4 * static_cast<std::size_t>(i), 1);
    if (!s) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(v.buf->data + s->pos), s->length);
  }

  const Buffer* buffer() const { return buf_; }

 private:
  Table(const Buffer* buf, std::size_t pos) : buf_(buf), pos_(pos) {}

  static std::optional<Table> invalid(const Buffer& buf) {
    buf.bad = true;
    return std::nullopt;
  }

  // Offsets count from where they are stored: the value 20 at position 8 leads to 28. The sum is
  // taken in 64 bits so that it cannot wrap.
  static std::optional<Table> at_uoffset(const Buffer& buf, std::size_t p) {
    if (p > buf.size || buf.size - p < 4) return invalid(buf);
    std::uint64_t target = p + static_cast<std::uint64_t>(load_le<std::uint32_t>(buf.data + p));
    if (target > buf.size || buf.size - target < 4) return invalid(buf);
    Table t(&buf, static_cast<std::size_t>(target));
    if (!t.check_vtable()) return invalid(buf);
    return t;
  }

  static std::optional<Vector> vector_at(const Buffer& buf, std::size_t p, std::size_t elem_size) {
    if (p > buf.size || buf.size - p < 4) { buf.bad = true; return std::nullopt; }
    std::uint64_t target = p + static_cast<std::uint64_t>(load_le<std::uint32_t>(buf.data + p));
    if (target > buf.size || buf.size - target < 4) { buf.bad = true; return std::nullopt; }
    std::uint32_t len = load_le<std::uint32_t>(buf.data + target);
    std::uint64_t bytes = static_cast<std::uint64_t>(len) * elem_size;
    if (bytes > buf.size - target - 4) { buf.bad = true; return std::nullopt; }
    return Vector{&buf, static_cast<std::size_t>(target + 4), len};
  }

  // The signed offset is subtracted: a table at 28 holding 12 has its vtable at 16. Checking the
  // vtable's whole size here lets field_pos read its slots unchecked.
  bool check_vtable() {
    auto soff = load_le<std::int32_t>(buf_->data + pos_);
    std::int64_t vt = static_cast<std::int64_t>(pos_) - soff;
    if (vt < 0 || static_cast<std::uint64_t>(vt) > buf_->size || buf_->size - static_cast<std::uint64_t>(vt) < 4) return false;
    vt_ = static_cast<std::size_t>(vt);
    vt_size_ = load_le<std::uint16_t>(buf_->data + vt_);
    if (vt_size_ < 4 || (vt_size_ & 1) || buf_->size - vt_ < vt_size_) return false;
    return true;
  }

  // Absolute position of a field, or 0 when the field is absent.
  std::size_t field_pos(int field) const {
    if (!buf_) return 0;
    // Two 16-bit sizes come before the slots, so field 2 sits at byte 8 and needs a vtable of at
    // least 10 bytes; a shorter one means the field is absent. The position returned is not
    // bounds-checked, which is left to the accessors.
    std::size_t slot = 4 + 2 * static_cast<std::size_t>(field);
    if (slot + 2 > vt_size_) return 0;
    std::uint16_t off = load_le<std::uint16_t>(buf_->data + vt_ + slot);
    if (off == 0) return 0;
    return pos_ + off;
  }

  const Buffer* buf_ = nullptr;
  std::size_t pos_ = 0;
  std::size_t vt_ = 0;
  std::size_t vt_size_ = 0;
};

}  // namespace columnar::detail::fb
