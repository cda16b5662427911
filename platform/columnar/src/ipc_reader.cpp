/*
 * Opens an Arrow IPC file through its footer and decodes record batches into Arrays on request.
 * IpcReader::create reads both ends of the file, then keeps the schema and the block lists;
 * read_batch loads one message and lets a BatchWalker step through its columns. The walker's
 * cursors only move forward, so columns must be visited in schema order and skipped ones still use
 * up their share. Dictionary columns call back into the reader, which builds the values from the
 * dictionary blocks and caches them by id. Row counts are also cached after the first request.
 */
#include "ipc_reader.hpp"

#include <cstring>
#include <map>
#include <unordered_set>

#include "arrow_schema.hpp"
#include "flatbuf.hpp"
#include "utf8.hpp"

namespace columnar::detail {

namespace {

constexpr std::string_view kMagic = "ARROW1";
// The format's enum counts from zero, so V4 is stored as 3.
constexpr std::int16_t kMetadataV4 = 3;
constexpr std::int16_t kMetadataV5 = 4;
// Bounds the recursion in decode; top-level columns are depth 0 and a child at depth 33 is
// refused.
constexpr int kMaxDepth = 32;

struct Block {
  std::int64_t offset = 0;
  std::int32_t meta_length = 0;
  std::int64_t body_length = 0;
};

// Each entry takes 24 bytes: offset at 0, metadata length at 8, four bytes of padding, body length
// at 16. A corrupt vector also comes back as an empty list, so the caller has to look at the
// buffer's bad flag to tell it from a file without blocks.
std::vector<Block> read_blocks(const fb::Table& footer, int field) {
  std::vector<Block> out;
  auto v = footer.vector(field, 24);
  if (!v) return out;
  out.reserve(v->length);
  for (std::uint32_t i = 0; i < v->length; ++i) {
    const std::uint8_t* p = v->buf->data + v->pos + 24 * static_cast<std::size_t>(i);
    out.push_back(Block{load_le<std::int64_t>(p), load_le<std::int32_t>(p + 8), load_le<std::int64_t>(p + 16)});
  }
  return out;
}

// One message of the file: its flatbuffer and body, held in memory.
struct Message {
  std::string meta_bytes;
  std::string body;
  // root and header point at this member, and it points into meta_bytes, so a loaded Message must
  // not be moved or copied while they are in use.
  fb::Buffer buf;
  std::optional<fb::Table> root;
  std::int16_t version = 0;
  std::uint8_t header_type = 0;
  std::optional<fb::Table> header;
};

crv::Status load_message(const Source& source, const Block& block, bool want_body, Message& msg) {
  if (block.offset < 0 || block.meta_length < 8 || block.body_length < 0) {
    return crv::fail("block has a negative offset or length");
  }
  auto st = source.read(static_cast<std::uint64_t>(block.offset), static_cast<std::uint64_t>(block.meta_length), msg.meta_bytes);
  if (!st) return st;
  Cursor cur(msg.meta_bytes);
  auto len = cur.le<std::uint32_t>();
  // Newer files put the marker 0xFFFFFFFF before the length, older ones start with the length
  // itself, so a second word is read only when the first is the marker.
  if (len == 0xFFFFFFFFu) len = cur.le<std::uint32_t>();
  if (cur.failed || len > cur.remaining() || len == 0) return crv::fail("message metadata is truncated");
  msg.buf = fb::Buffer{cur.here(), len};
  msg.root = fb::Table::root(msg.buf);
  if (!msg.root) return crv::fail("message metadata: corrupt flatbuffer");
  // Message { version: short; header_type: ubyte; header; bodyLength: long; custom_metadata }
  msg.version = msg.root->scalar<std::int16_t>(0, 0);
  msg.header_type = msg.root->scalar<std::uint8_t>(1, 0);
  msg.header = msg.root->table(2);
  if (msg.buf.bad || !msg.header) return crv::fail("message metadata: corrupt flatbuffer");
  if (msg.version < kMetadataV4) return crv::fail("metadata version older than V4 is not supported");
  if (want_body) {
    std::uint64_t body_at = static_cast<std::uint64_t>(block.offset) + static_cast<std::uint64_t>(block.meta_length);
    st = source.read(body_at, static_cast<std::uint64_t>(block.body_length), msg.body);
    if (!st) return crv::wrap("message body", st.error());
  }
  return {};
}

class IpcReader;

// Walks a RecordBatch's field nodes and buffers in schema pre-order.
class BatchWalker {
 public:
  // Nodes and buffers are both structs of 16 bytes, a pair of int64 each. The walker keeps
  // references to the reader and the message, so both must outlive it, and it serves one pass over
  // one message.
  BatchWalker(IpcReader& reader, const Message& msg, const fb::Table& batch) : reader_(reader), msg_(msg) {
    nodes_ = batch.vector(1, 16);
    buffers_ = batch.vector(2, 16);
    variadic_ = batch.vector(4, 8);
    v4_ = msg.version == kMetadataV4;
  }

  crv::Result<Array> decode(const IpcField& field, bool want, int depth);

 private:
  struct Node {
    std::int64_t length;
    std::int64_t null_count;
  };
  crv::Result<Node> next_node();
  crv::Result<std::string_view> next_buffer();
  crv::Status validity(const Node& node, std::string_view buf, Array& out);
  crv::Status decode_fixed(const DataType& type, const Node& node, std::string_view data, Array& out);
  crv::Status decode_binary(bool large, bool is_text, const Node& node, std::string_view offsets, std::string_view data,
                            Array& out);

  IpcReader& reader_;
  const Message& msg_;
  std::optional<fb::Vector> nodes_, buffers_, variadic_;
  std::uint32_t node_idx_ = 0, buffer_idx_ = 0, variadic_idx_ = 0;
  bool v4_ = false;
};

class IpcReader final : public TableReader {
 public:
  static crv::Result<std::unique_ptr<TableReader>> create(std::unique_ptr<Source> source);

  FileFormat format() const override { return FileFormat::ArrowIpc; }
  const Schema& schema() const override { return schema_.schema; }
  std::size_t num_batches() const override { return batches_.size(); }
  std::int64_t batch_num_rows(std::size_t batch_idx) const override;
  std::int64_t num_rows() const override;
  crv::Result<RecordBatch> read_batch(std::size_t batch_idx, const Projection& columns) override;

  crv::Result<std::shared_ptr<const Array>> dictionary(std::int64_t id, const IpcField& field);

 private:
  IpcReader() = default;

  std::unique_ptr<Source> source_;
  std::string footer_bytes_;
  IpcSchema schema_;
  std::vector<Block> dictionaries_;
  std::vector<Block> batches_;
  mutable std::vector<std::int64_t> row_counts_;  // -1 until read
  std::map<std::int64_t, crv::Result<std::shared_ptr<const Array>>> dict_cache_;
};

crv::Result<BatchWalker::Node> BatchWalker::next_node() {
  if (!nodes_ || node_idx_ >= nodes_->length) return crv::fail("record batch has fewer field nodes than its schema");
  const std::uint8_t* p = nodes_->buf->data + nodes_->pos + 16 * static_cast<std::size_t>(node_idx_++);
  Node n{load_le<std::int64_t>(p), load_le<std::int64_t>(p + 8)};
  if (n.length < 0 || n.null_count < 0 || n.null_count > n.length) return crv::fail("field node has a bad length or null count");
  return n;
}

crv::Result<std::string_view> BatchWalker::next_buffer() {
  if (!buffers_ || buffer_idx_ >= buffers_->length) return crv::fail("record batch has fewer buffers than its schema");
  const std::uint8_t* p = buffers_->buf->data + buffers_->pos + 16 * static_cast<std::size_t>(buffer_idx_++);
  auto offset = load_le<std::int64_t>(p);
  auto length = load_le<std::int64_t>(p + 8);
  // The length is compared with what is left after offset, not added to it, so huge values cannot
  // overflow. With a 100-byte body and offset 96, a length of 4 passes and 5 fails.
  if (offset < 0 || length < 0 || static_cast<std::uint64_t>(offset) > msg_.body.size() ||
      static_cast<std::uint64_t>(length) > msg_.body.size() - static_cast<std::uint64_t>(offset)) {
    return crv::fail("buffer lies outside the message body");
  }
  return std::string_view(msg_.body).substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// Expands the bitmap into one entry per row, 1 for valid. An empty out.validity stands for no
// nulls, so with a null count of 0 the bitmap is not looked at and may be missing.
crv::Status BatchWalker::validity(const Node& node, std::string_view buf, Array& out) {
  out.length = node.length;
  out.null_count = node.null_count;
  if (node.null_count == 0) return {};
  auto len = static_cast<std::size_t>(node.length);
  if (buf.size() < (len + 7) / 8) return crv::fail("validity bitmap is shorter than the column");
  out.validity.resize(len);
  const auto* bits = reinterpret_cast<const std::uint8_t*>(buf.data());
  std::int64_t nulls = 0;
  for (std::size_t i = 0; i < len; ++i) {
    // Bits run from the lowest up: row 10 is bit 2 of byte 1.
    out.validity[i] = (bits[i >> 3] >> (i & 7)) & 1;
    nulls += out.validity[i] == 0;
  }
  // The count taken from the bitmap replaces the one the node declared, so null_count and validity
  // agree.
  out.null_count = nulls;
  return {};
}

// Each case compares the node's length with the buffer before it resizes, so a length the buffer
// cannot back fails before memory is allocated.
crv::Status BatchWalker::decode_fixed(const DataType& type, const Node& node, std::string_view data, Array& out) {
  auto len = static_cast<std::size_t>(node.length);
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  // Dividing avoids the overflow that len * width could run into: 10 bytes at width 4 give room
  // for 2 values.
  auto need = [&](std::size_t width) -> bool { return len <= data.size() / width; };
  auto short_buf = [&]() { return crv::fail("data buffer is shorter than the column"); };
  switch (type.id) {
    case TypeId::Bool:
      if (data.size() < (len + 7) / 8) return short_buf();
      out.bools.resize(len);
      for (std::size_t i = 0; i < len; ++i) out.bools[i] = (p[i >> 3] >> (i & 7)) & 1;
      return {};
    case TypeId::Int8:
      if (!need(1)) return short_buf();
      out.ints.resize(len);
      for (std::size_t i = 0; i < len; ++i) out.ints[i] = static_cast<std::int8_t>(p[i]);
      return {};
    case TypeId::UInt8:
      if (!need(1)) return short_buf();
      out.ints.assign(p, p + len);
      return {};
    case TypeId::Int16:
    case TypeId::UInt16:
      if (!need(2)) return short_buf();
      out.ints.resize(len);
      for (std::size_t i = 0; i < len; ++i) {
        out.ints[i] = type.id == TypeId::Int16 ? load_le<std::int16_t>(p + 2 * i) : load_le<std::uint16_t>(p + 2 * i);
      }
      return {};
    case TypeId::Int32:
    case TypeId::Date32:
    case TypeId::Time32:
      if (!need(4)) return short_buf();
      out.ints.resize(len);
      for (std::size_t i = 0; i < len; ++i) out.ints[i] = load_le<std::int32_t>(p + 4 * i);
      return {};
    case TypeId::UInt32:
      if (!need(4)) return short_buf();
      out.ints.resize(len);
      for (std::size_t i = 0; i < len; ++i) out.ints[i] = load_le<std::uint32_t>(p + 4 * i);
      return {};
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Date64:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration:
      if (!need(8)) return short_buf();
      out.ints.resize(len);
      // UInt64 shares this path and keeps its bit pattern, so values from 2^63 up show as negative
      // int64. The test on len keeps memcpy away from the null pointers an empty view or vector
      // may hand out.
      if (len) std::memcpy(out.ints.data(), p, len * 8);
      return {};
    case TypeId::Float32:
      if (!need(4)) return short_buf();
      out.doubles.resize(len);
      for (std::size_t i = 0; i < len; ++i) out.doubles[i] = load_le<float>(p + 4 * i);
      return {};
    case TypeId::Float64:
      if (!need(8)) return short_buf();
      out.doubles.resize(len);
      if (len) std::memcpy(out.doubles.data(), p, len * 8);
      return {};
    case TypeId::FixedSizeBinary: {
      auto width = static_cast<std::size_t>(type.fixed_width);
      // Width 0 has to be refused before need divides by it.
      if (width == 0 || !need(width)) return short_buf();
      out.bytes.assign(data.data(), len * width);
      out.offsets.resize(len + 1);
      // Offsets are made up so that fixed-width values look like binary ones: three values of
      // width 4 get 0, 4, 8, 12.
      for (std::size_t i = 0; i <= len; ++i) out.offsets[i] = static_cast<std::int64_t>(i * width);
      return {};
    }
    default:
      return crv::fail("type " + type.to_string() + " has no fixed-width decoder");
  }
}

crv::Status BatchWalker::decode_binary(bool large, bool is_text, const Node& node, std::string_view offsets,
                                       std::string_view data, Array& out) {
  auto len = static_cast<std::size_t>(node.length);
  std::size_t width = large ? 8 : 4;
  // An empty column may come without any offsets, yet out.offsets still gets its one entry, which
  // the delta merge in dictionary relies on.
  if (len == 0) {
    out.offsets.assign(1, 0);
    return {};
  }
  if (offsets.size() / width < len + 1) return crv::fail("offsets buffer is shorter than the column");
  const auto* p = reinterpret_cast<const std::uint8_t*>(offsets.data());
  out.offsets.resize(len + 1);
  for (std::size_t i = 0; i <= len; ++i) {
    out.offsets[i] = large ? load_le<std::int64_t>(p + 8 * i) : load_le<std::int32_t>(p + 4 * i);
  }
  std::int64_t first = out.offsets[0];
  // Ascending order, a first offset of at least 0 and a last one within data together put every
  // offset in range, so only the two ends are compared with the buffer.
  for (std::size_t i = 0; i < len; ++i) {
    if (out.offsets[i] > out.offsets[i + 1]) return crv::fail("offsets are not ascending");
  }
  if (first < 0 || static_cast<std::uint64_t>(out.offsets[len]) > data.size()) {
    return crv::fail("offsets point outside the data buffer");
  }
  out.bytes.assign(data.data() + first, static_cast<std::size_t>(out.offsets[len] - first));
  // Offsets 5, 8, 12 copy 7 bytes from position 5 and become 0, 3, 7.
  if (first != 0) {
    for (auto& o : out.offsets) o -= first;
  }
  // Runs after the shift because it pairs the offsets with out.bytes. It is given no validity, so
  // bytes under null rows are passed in too.
  if (is_text && !valid_utf8_values(out.bytes, out.offsets)) return crv::fail("invalid UTF-8 in a string value");
  return {};
}

// Decodes one field and, by recursion, its children. Each branch must take exactly the nodes and
// buffers its type has in the format, even when want is false, because a wrong count would shift
// later columns onto their neighbours' data. With want false the result has the node's length but
// no values.
crv::Result<Array> BatchWalker::decode(const IpcField& field, bool want, int depth) {
  if (depth > kMaxDepth) return crv::fail("columns nested too deeply");
  const DataType& type = field.field.type;
  Array out;
  out.type = type;
  auto node = next_node();
  if (!node) return tl::unexpected(node.error());
  out.length = node->length;
  out.null_count = node->null_count;

  auto take = [&](int n) -> crv::Result<std::vector<std::string_view>> {
    std::vector<std::string_view> bufs;
    for (int i = 0; i < n; ++i) {
      auto b = next_buffer();
      if (!b) return tl::unexpected(b.error());
      bufs.push_back(*b);
    }
    return bufs;
  };
  auto walk_children = [&](bool materialise) -> crv::Status {
    for (const auto& child : field.children) {
      auto c = decode(child, materialise, depth + 1);
      if (!c) return tl::unexpected(c.error());
      if (materialise) out.children.push_back(std::move(*c));
    }
    return {};
  };
  // For types the reader can step over but not represent: the length stays, and null_count is
  // reset because no validity is filled in.
  auto unmaterialised = [&]() {
    out.materialized = false;
    out.null_count = 0;
    return std::move(out);
  };

  // In a record batch a dictionary column is just validity and indices; its values, and any
  // children they have, are in the dictionary batches. This test comes before the type switch for
  // that reason.
  if (field.dictionary_id >= 0) {
    auto bufs = take(2);
    if (!bufs) return tl::unexpected(bufs.error());
    if (!want) return out;
    DataType index_type;
    index_type.id = type.index_type;
    auto st = validity(*node, (*bufs)[0], out);
    if (st) st = decode_fixed(index_type, *node, (*bufs)[1], out);
    if (!st) return crv::wrap("column '" + field.field.name + "' indices", st.error());
    auto dict = reader_.dictionary(field.dictionary_id, field);
    if (!dict) return crv::wrap("column '" + field.field.name + "' dictionary", dict.error());
    if ((*dict)->length > INT32_MAX) return crv::fail("column '" + field.field.name + "': dictionary is too large");
    out.indices.resize(out.ints.size());
    for (std::size_t row_idx = 0; row_idx < out.ints.size(); ++row_idx) {
      const bool valid = out.is_valid(static_cast<std::int64_t>(row_idx));
      // A null row may hold any index, so it is exempt from the range check and stored as 0; users
      // must test validity first, since an empty dictionary has no entry 0. UInt64 indices from
      // 2^63 up arrive negative and are refused.
      if (valid && (out.ints[row_idx] < 0 || out.ints[row_idx] >= (*dict)->length)) {
        return crv::fail("column '" + field.field.name + "': dictionary index out of range");
      }
      out.indices[row_idx] = valid ? static_cast<std::int32_t>(out.ints[row_idx]) : 0;
    }
    out.ints = {};
    out.dictionary = *dict;
    return out;
  }

  switch (type.id) {
    case TypeId::Null:
      // A null column has no buffers to measure its length against, so this cap of 16,777,216 rows
      // limits the allocation below.
      if (node->length > (std::int64_t{1} << 24)) return crv::fail("column '" + field.field.name + "': implausible length");
      if (want) {
        out.validity.assign(static_cast<std::size_t>(node->length), 0);
        out.null_count = node->length;
      }
      return out;
    case TypeId::Bool:
    case TypeId::Int8: case TypeId::Int16: case TypeId::Int32: case TypeId::Int64:
    case TypeId::UInt8: case TypeId::UInt16: case TypeId::UInt32: case TypeId::UInt64:
    case TypeId::Float32: case TypeId::Float64:
    case TypeId::Date32: case TypeId::Date64: case TypeId::Time32: case TypeId::Time64:
    case TypeId::Timestamp: case TypeId::Duration: case TypeId::FixedSizeBinary: {
      auto bufs = take(2);
      if (!bufs) return tl::unexpected(bufs.error());
      if (!want) return out;
      auto st = validity(*node, (*bufs)[0], out);
      if (st) st = decode_fixed(type, *node, (*bufs)[1], out);
      if (!st) return crv::wrap("column '" + field.field.name + "'", st.error());
      return out;
    }
    case TypeId::Float16: case TypeId::Decimal: case TypeId::Interval: {
      auto bufs = take(2);
      if (!bufs) return tl::unexpected(bufs.error());
      return unmaterialised();
    }
    case TypeId::Utf8: case TypeId::LargeUtf8: case TypeId::Binary: case TypeId::LargeBinary: {
      auto bufs = take(3);
      if (!bufs) return tl::unexpected(bufs.error());
      if (!want) return out;
      bool large = type.id == TypeId::LargeUtf8 || type.id == TypeId::LargeBinary;
      auto st = validity(*node, (*bufs)[0], out);
      if (st) st = decode_binary(large, type.is_text(), *node, (*bufs)[1], (*bufs)[2], out);
      if (!st) return crv::wrap("column '" + field.field.name + "'", st.error());
      return out;
    }
    case TypeId::Utf8View: case TypeId::BinaryView: {
      // View columns have validity, views and a varying number of data buffers. The message lists
      // that number once per view column, in walking order, hence a cursor of its own. A count of
      // 3 means 5 buffers to take.
      std::int64_t extra = 0;
      if (variadic_ && variadic_idx_ < variadic_->length) {
        extra = load_le<std::int64_t>(variadic_->buf->data + variadic_->pos + 8 * static_cast<std::size_t>(variadic_idx_++));
      }
      // The upper bound also keeps the cast to int below exact.
      if (extra < 0 || extra > 1 << 20) return crv::fail("bad variadic buffer count");
      auto bufs = take(2 + static_cast<int>(extra));
      if (!bufs) return tl::unexpected(bufs.error());
      return unmaterialised();
    }
    // Validity and offsets here; the list view forms add a sizes buffer, while fixed-size lists
    // and structs have validity alone.
    case TypeId::List: case TypeId::LargeList: case TypeId::Map: {
      auto bufs = take(2);
      if (!bufs) return tl::unexpected(bufs.error());
      auto st = walk_children(false);
      if (!st) return tl::unexpected(st.error());
      return unmaterialised();
    }
    case TypeId::ListView: case TypeId::LargeListView: {
      auto bufs = take(3);
      if (!bufs) return tl::unexpected(bufs.error());
      auto st = walk_children(false);
      if (!st) return tl::unexpected(st.error());
      return unmaterialised();
    }
    case TypeId::FixedSizeList: case TypeId::Struct: {
      auto bufs = take(1);
      if (!bufs) return tl::unexpected(bufs.error());
      auto st = walk_children(false);
      if (!st) return tl::unexpected(st.error());
      return unmaterialised();
    }
    // No buffers of its own, not even validity: the run ends and the values are both children.
    case TypeId::RunEndEncoded: {
      auto st = walk_children(false);
      if (!st) return tl::unexpected(st.error());
      return unmaterialised();
    }
    case TypeId::SparseUnion: case TypeId::DenseUnion: {
      const bool dense = type.id == TypeId::DenseUnion;
      // Before V5 a union carried a validity buffer of its own; it is always all-valid.
      auto bufs = take((dense ? 2 : 1) + (v4_ ? 1 : 0));
      if (!bufs) return tl::unexpected(bufs.error());
      // V4 dense gives validity, ids, offsets, so ids are at 1 and offsets at 2; from V5 they move
      // to 0 and 1.
      std::string_view ids = (*bufs)[v4_ ? 1 : 0];
      // Unlike the other nested types, a union passes want on, since its rows are read from the
      // child their type code picks.
      auto st = walk_children(want);
      if (!st) return tl::unexpected(st.error());
      if (!want) return out;
      out.null_count = 0;
      auto len = static_cast<std::size_t>(node->length);
      if (ids.size() < len) return crv::fail("column '" + field.field.name + "': type id buffer is shorter than the column");
      out.type_codes.assign(reinterpret_cast<const std::int8_t*>(ids.data()),
                            reinterpret_cast<const std::int8_t*>(ids.data()) + len);
      if (dense) {
        std::string_view offs = (*bufs)[v4_ ? 2 : 1];
        if (offs.size() / 4 < len) return crv::fail("column '" + field.field.name + "': offsets buffer is shorter than the column");
        out.union_offsets.resize(len);
        for (std::size_t i = 0; i < len; ++i) {
          out.union_offsets[i] = load_le<std::int32_t>(reinterpret_cast<const std::uint8_t*>(offs.data()) + 4 * i);
        }
      } else {
        for (const auto& child : out.children) {
          // In a sparse union row i is read from row i of the chosen child, so each child needs at
          // least as many rows; longer ones are accepted.
          if (child.length < node->length) {
            return crv::fail("column '" + field.field.name + "': sparse union child is shorter than the union");
          }
        }
      }
      return out;
    }
    // A Dictionary type lands here when its field has a negative dictionary id. With no known
    // buffer count to take, the walk has to stop, or later columns would be misread.
    case TypeId::Dictionary:
    case TypeId::Other:
      break;
  }
  return crv::fail("column '" + field.field.name + "' has a type (" + type.to_string() + ") the reader cannot walk past");
}

// Checks the leading magic, then the last 10 bytes, then the footer they locate. The reader gets
// the source only after every check has passed; on a failure the source is destroyed along with
// the argument.
crv::Result<std::unique_ptr<TableReader>> IpcReader::create(std::unique_ptr<Source> source) {
  const std::uint64_t size = source->size();
  std::string head;
  if (size >= 8) {
    auto st = source->read(0, 8, head);
    if (!st) return crv::wrap("arrow ipc: read header", st.error());
    if (head.compare(0, 4, "\xFF\xFF\xFF\xFF") == 0) {
      return crv::fail("arrow ipc: this is an Arrow IPC stream, not an IPC file (the stream format is not supported)");
    }
  }
  if (size < 8 + 4 + kMagic.size()) return crv::fail("arrow ipc: file of " + std::to_string(size) + " bytes is too small to be an Arrow IPC file");
  if (head.compare(0, kMagic.size(), kMagic) != 0) return crv::fail("arrow ipc: bad magic (not an Arrow IPC file)");
  // The tail is an int32 footer length followed by the magic. In a file of 1000 bytes with a
  // 200-byte footer, it starts at 990 and the footer at 790.
  std::string tail;
  auto st = source->read(size - 10, 10, tail);
  if (!st) return crv::wrap("arrow ipc: read footer", st.error());
  if (std::string_view(tail).substr(4) != kMagic) return crv::fail("arrow ipc: bad magic at the end of the file (truncated file?)");
  auto footer_len = load_le<std::int32_t>(reinterpret_cast<const std::uint8_t*>(tail.data()));
  // The 18 fixed bytes are taken off first, so the footer cannot start before byte 8.
  if (footer_len <= 0 || static_cast<std::uint64_t>(footer_len) > size - 8 - 10) {
    return crv::fail("arrow ipc: footer length " + std::to_string(footer_len) + " does not fit the file (truncated file?)");
  }
  std::unique_ptr<IpcReader> reader(new IpcReader());
  st = source->read(size - 10 - static_cast<std::uint64_t>(footer_len), static_cast<std::uint64_t>(footer_len),
                    reader->footer_bytes_);
  if (!st) return crv::wrap("arrow ipc: read footer", st.error());
  fb::Buffer buf{reinterpret_cast<const std::uint8_t*>(reader->footer_bytes_.data()), reader->footer_bytes_.size()};
  auto footer = fb::Table::root(buf);
  if (!footer) return crv::fail("arrow ipc: corrupt footer");
  // Footer { version: short; schema: Schema; dictionaries: [Block]; recordBatches: [Block]; custom_metadata }
  auto schema_table = footer->table(1);
  if (!schema_table) return crv::fail("arrow ipc: footer has no schema");
  auto schema = parse_schema_table(*schema_table);
  if (!schema) return crv::wrap("arrow ipc", schema.error());
  if (schema->big_endian) return crv::fail("arrow ipc: big-endian files are not supported");
  reader->schema_ = std::move(*schema);
  reader->dictionaries_ = read_blocks(*footer, 2);
  reader->batches_ = read_blocks(*footer, 3);
  // read_blocks turns a corrupt vector into an empty list, so the flag has to be tested after both
  // calls; otherwise a broken footer would pass as a file with no batches.
  if (buf.bad) return crv::fail("arrow ipc: corrupt footer");
  reader->row_counts_.assign(reader->batches_.size(), -1);
  reader->source_ = std::move(source);
  return std::unique_ptr<TableReader>(std::move(reader));
}

// Reads the batch's metadata, without its body, on the first call and answers from row_counts_
// afterwards. The return type has no room for an error: an index past the end, a failed read or
// another kind of message gives 0, and for the last two that 0 is cached.
std::int64_t IpcReader::batch_num_rows(std::size_t batch_idx) const {
  if (batch_idx >= batches_.size()) return 0;
  if (row_counts_[batch_idx] < 0) {
    Message msg;
    std::int64_t rows = 0;
    if (load_message(*source_, batches_[batch_idx], false, msg) && msg.header_type == kHeaderRecordBatch) {
      rows = std::max<std::int64_t>(0, msg.header->scalar<std::int64_t>(0, 0));
    }
    row_counts_[batch_idx] = rows;
  }
  return row_counts_[batch_idx];
}

std::int64_t IpcReader::num_rows() const {
  std::int64_t total = 0;
  for (std::size_t i = 0; i < batches_.size(); ++i) total += batch_num_rows(i);
  return total;
}

// Scans the dictionary blocks for the id, loading each with its body, which is why the outcome,
// failure included, is cached. Columns with the same id share one Array, const because it is
// handed out more than once.
crv::Result<std::shared_ptr<const Array>> IpcReader::dictionary(std::int64_t id, const IpcField& field) {
  if (auto it = dict_cache_.find(id); it != dict_cache_.end()) return it->second;
  // The dictionary's values have the field's value type (children[0] of its Dictionary type).
  IpcField value_field;
  value_field.field = field.field.type.children.empty() ? Field{} : field.field.type.children[0];
  value_field.field.name = field.field.name;
  value_field.children = field.children;
  auto result = [&]() -> crv::Result<std::shared_ptr<const Array>> {
    if (value_field.field.type.id == TypeId::Dictionary) return crv::fail("nested dictionaries are not supported");
    std::shared_ptr<Array> values;
    for (const auto& block : dictionaries_) {
      Message msg;
      auto st = load_message(*source_, block, true, msg);
      if (!st) return crv::wrap("dictionary batch", st.error());
      if (msg.header_type != kHeaderDictionaryBatch) return crv::fail("dictionary block holds another kind of message");
      // DictionaryBatch { id: long; data: RecordBatch; isDelta: bool }
      if (msg.header->scalar<std::int64_t>(0, 0) != id) continue;
      auto data = msg.header->table(1);
      if (!data || msg.buf.bad) return crv::fail("dictionary batch: corrupt flatbuffer");
      if (data->present(3)) return crv::fail("compressed IPC bodies are not supported");
      bool delta = msg.header->scalar<std::uint8_t>(2, 0) != 0;
      BatchWalker walker(*this, msg, *data);
      auto decoded = walker.decode(value_field, true, 0);
      if (!decoded) return crv::wrap("dictionary batch", decoded.error());
      if (!decoded->materialized) return crv::fail("dictionary values of type " + value_field.field.type.to_string() + " are not supported");
      // File order matters: a full batch replaces what was collected, a delta extends it, and a
      // delta with nothing before it serves as the base.
      if (!delta || !values) {
        values = std::make_shared<Array>(std::move(*decoded));
        continue;
      }
      // The merge joins bytes and offsets only, so both sides need offsets; fixed-width binary has
      // them as well, integers do not.
      if (values->offsets.empty() || decoded->offsets.empty()) return crv::fail("delta dictionaries are supported for text and binary values only");
      // Append the delta's values.
      std::int64_t base = static_cast<std::int64_t>(values->bytes.size());
      // Empty validity means all valid. Once either side has nulls, the missing side is written
      // out as ones so that entries stay lined up with rows; this uses values->length before it
      // grows.
      if (values->validity.empty() && !decoded->validity.empty()) values->validity.assign(static_cast<std::size_t>(values->length), 1);
      if (!values->validity.empty()) {
        if (decoded->validity.empty()) values->validity.resize(values->validity.size() + static_cast<std::size_t>(decoded->length), 1);
        else values->validity.insert(values->validity.end(), decoded->validity.begin(), decoded->validity.end());
      }
      values->bytes += decoded->bytes;
      // base was taken before the bytes were appended. With 4 bytes present, delta offsets 0, 2, 5
      // add 6 and 9; the 0 is skipped because the existing last offset already marks that point.
      for (std::size_t i = 1; i < decoded->offsets.size(); ++i) values->offsets.push_back(base + decoded->offsets[i]);
      values->length += decoded->length;
      values->null_count += decoded->null_count;
    }
    if (!values) return crv::fail("dictionary " + std::to_string(id) + " is missing from the file");
    return std::shared_ptr<const Array>(std::move(values));
  }();
  dict_cache_.emplace(id, result);
  return result;
}

// Returns the named columns in the order of names; repeats are dropped and names the schema lacks
// are ignored. With no match the batch still carries its row count.
crv::Result<RecordBatch> IpcReader::read_batch(std::size_t batch_idx, const Projection& names) {
  if (batch_idx >= batches_.size()) {
    return crv::fail("arrow ipc: batch " + std::to_string(batch_idx) + " does not exist (the file has " +
                     std::to_string(batches_.size()) + ")");
  }
  const std::string context = "arrow ipc: record batch " + std::to_string(batch_idx);
  Message msg;
  auto st = load_message(*source_, batches_[batch_idx], true, msg);
  if (!st) return crv::wrap(context, st.error());
  if (msg.header_type != kHeaderRecordBatch) return crv::fail(context + ": block holds another kind of message");
  // RecordBatch { length: long; nodes: [FieldNode]; buffers: [Buffer]; compression; variadicBufferCounts }
  const fb::Table& rb = *msg.header;
  if (rb.present(3)) return crv::fail(context + ": compressed IPC bodies are not supported");
  std::int64_t length = rb.scalar<std::int64_t>(0, 0);
  if (msg.buf.bad) return crv::fail(context + ": corrupt flatbuffer");
  if (length < 0) return crv::fail(context + ": negative row count");

  std::vector<bool> wanted(schema_.fields.size(), false);
  std::vector<std::size_t> order;
  std::unordered_set<std::string> seen;
  for (const auto& name : names) {
    if (!seen.insert(name).second) continue;
    if (auto idx = schema_.schema.index_of(name)) {
      wanted[*idx] = true;
      order.push_back(*idx);
    }
  }
  std::vector<std::optional<Array>> decoded(schema_.fields.size());
  BatchWalker walker(*this, msg, rb);
  // One past the last requested column, since nothing after it needs walking. With columns 1 and 3
  // of five requested, 0 and 2 are stepped over and 4 is not touched.
  std::size_t last_wanted = 0;
  for (std::size_t i = 0; i < wanted.size(); ++i) if (wanted[i]) last_wanted = i + 1;
  for (std::size_t column_idx = 0; column_idx < last_wanted; ++column_idx) {
    auto col = walker.decode(schema_.fields[column_idx], wanted[column_idx], 0);
    if (!col) return crv::wrap(context, col.error());
    if (wanted[column_idx]) {
      if (col->length != length) {
        return crv::fail(context + ": column '" + schema_.fields[column_idx].field.name + "' has " +
                         std::to_string(col->length) + " rows, the batch " + std::to_string(length));
      }
      decoded[column_idx] = std::move(*col);
    }
  }
  RecordBatch batch;
  batch.num_rows = length;
  for (auto idx : order) {
    batch.schema.fields.push_back(schema_.schema.fields[idx]);
    // order holds only wanted columns, and the loop above has filled each of those, so the
    // optional has a value here.
    batch.columns.push_back(std::move(*decoded[idx]));
  }
  return batch;
}

}  // namespace

// The source is consumed whether opening succeeds or not.
crv::Result<std::unique_ptr<TableReader>> open_ipc_source(std::unique_ptr<Source> source) {
  return IpcReader::create(std::move(source));
}

}  // namespace columnar::detail
