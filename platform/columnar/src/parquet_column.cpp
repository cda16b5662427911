/*
 * Turns the bytes of a column chunk into an Array, page by page. read_column_chunk checks the
 * metadata, reads the chunk into scratch memory and hands it to a ChunkDecoder, whose run loop
 * parses a page header, decompresses the body, reads definition levels and passes the values to
 * data_page. That decodes the non-null values densely and then moves them to their rows. The pages
 * share out_, dict_ and rows_, so they must be handled in file order, with the dictionary page
 * ahead of the data pages that use it. Byte arrays may stay as dictionary indices until the end.
 */
#include "parquet_column.hpp"

#include <snappy.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "decoder/byte_stream_split.hpp"
#include "decoder/delta_binary_packed.hpp"
#include "decoder/delta_byte_array.hpp"
#include "decoder/dictionary.hpp"
#include "decoder/plain.hpp"
#include "decoder/rle.hpp"
#include "utf8.hpp"

namespace columnar::detail::parquet {

namespace {

// Run-length coding lets a few bytes stand for many rows, but no writer puts more than
// a million values in a page that small; a larger claim is corruption, refused before
// it allocates.
bool plausible_count(std::size_t values, std::size_t page_bytes) {
  // Up to 1,048,576 values pass whatever the page size. Above that the claim needs about a byte
  // per 2048 values: 4,194,304 values require a page of at least 2048 bytes.
  return values <= (std::size_t{1} << 20) || values / 2048 <= page_bytes;
}

// The same bound over a whole chunk, so that many small pages cannot add up to more.
bool plausible_rows(std::size_t rows, std::size_t chunk_bytes) {
  // Up to 4,194,304 rows pass outright; beyond that 8,388,608 rows, for example, need a chunk of
  // at least 8192 bytes.
  return rows <= (std::size_t{1} << 22) || rows / 1024 <= chunk_bytes;
}

// The most bytes one text or binary column of a batch may hold, as for an Arrow array
// with 32-bit offsets; a dictionary repeated over many rows could otherwise expand
// without bound.
constexpr std::size_t kMaxColumnBytes = (std::size_t{1} << 31) - 1;

// Reserve no more than this many rows ahead: the row count comes from the file.
constexpr std::int64_t kReserveLimit = std::int64_t{1} << 22;

// Says which vector holds the decoded values, in both the output array and the dictionary. Several
// physical types share a kind, so code that depends on width or exact type must look at the
// physical type as well.
enum class ValueKind : std::uint8_t { Bool, Int, Double, Bytes };

// Int96 is stored as a 64-bit integer like the other integers, and Float is widened to double. The
// return after the switch covers an enum value outside the named ones.
ValueKind kind_of(PhysicalType t) {
  switch (t) {
    case PhysicalType::Boolean: return ValueKind::Bool;
    case PhysicalType::Int32:
    case PhysicalType::Int64:
    case PhysicalType::Int96: return ValueKind::Int;
    case PhysicalType::Float:
    case PhysicalType::Double: return ValueKind::Double;
    case PhysicalType::ByteArray:
    case PhysicalType::FixedLenByteArray: return ValueKind::Bytes;
  }
  return ValueKind::Bytes;
}

// Bytes per stored value, or 0 where the type has no fixed byte width (booleans and
// variable-length byte arrays).
std::size_t fixed_width_of(const LeafColumn& col) {
  switch (col.physical) {
    case PhysicalType::Int32:
    case PhysicalType::Float: return 4;
    case PhysicalType::Int64:
    case PhysicalType::Double: return 8;
    case PhysicalType::Int96: return 12;
    // A negative length becomes 0 here; cast directly, -1 would turn into the largest size_t.
    case PhysicalType::FixedLenByteArray: return static_cast<std::size_t>(std::max(col.type_length, 0));
    default: return 0;
  }
}

// Decoded values of the chunk's dictionary page.
struct Dictionary {
  // Set after the page has decoded in full, so a data page cannot use a half-read dictionary.
  bool present = false;
  // Number of entries, and the bound handed to the index decoder.
  std::size_t size = 0;
  std::vector<std::uint8_t> bools;
  std::vector<std::int64_t> ints;
  std::vector<double> doubles;
  std::string bytes;
  // End position of each entry in bytes, without a leading 0: entry i spans ends[i - 1] to
  // ends[i], and entry 0 starts at 0. The entries "ab" and "c" give ends 2 and 3.
  std::vector<std::int64_t> ends;
};

// Decodes a single chunk and is then spent, because run moves the result out. Between pages, out_
// holds exactly rows_ rows, nulls included; within data_page the vectors grow first and rows_
// follows last.
class ChunkDecoder {
 public:
  // Keeps references to the chunk metadata, the column and the page buffer, so they must outlive
  // the decoder.
  ChunkDecoder(const ColumnMeta& chunk, std::int64_t num_rows, const LeafColumn& col, RawBuffer& page_buf)
      : chunk_(chunk), num_rows_(num_rows), col_(col), kind_(kind_of(col.physical)), page_buf_(page_buf) {
    out_.type = col.type;
    out_.length = 0;
    // The row count is known: size the outputs once instead of growing them page by page
    // (no further than the chunk's bytes can plausibly hold).
    const auto rows = static_cast<std::size_t>(
        std::min<std::int64_t>({num_rows, kReserveLimit, chunk.total_compressed_size * 64 + 4096}));
    // The reservation is a hint and the vectors can still grow past it. A chunk of 1000 bytes
    // reserves at most 1000 * 64 + 4096 = 68,096 rows, however many the metadata claims.
    switch (kind_) {
      case ValueKind::Bool: out_.bools.reserve(rows); break;
      case ValueKind::Int: out_.ints.reserve(rows); break;
      case ValueKind::Double: out_.doubles.reserve(rows); break;
      case ValueKind::Bytes:
        out_.offsets.reserve(rows + 1);
        // Offsets carry one entry more than there are rows: row i spans offsets[i] to offsets[i +
        // 1]. This leading 0 also gives a null in the first row a previous offset to repeat.
        out_.offsets.push_back(0);
        break;
    }
  }

  crv::Result<Array> run(std::string_view data);

 private:
  // The resulting view points either at the input or into buf, so it must be used up before the
  // next page reuses the buffer.
  crv::Status decompress(std::string_view in, std::size_t uncompressed_size, RawBuffer& buf, std::string_view& out);
  crv::Status dictionary_page(const PageHeader& ph, std::string_view body);
  crv::Status data_page(std::int32_t encoding, std::size_t num_values, std::string_view values,
                        const std::uint8_t* defs);
  crv::Status decode_dense(std::int32_t encoding, std::string_view values, std::size_t n_valid);
  crv::Status gather_dictionary(const std::uint32_t* idx, std::size_t n_valid);
  crv::Status densify();
  // Call once, after the last page: it moves the dictionary's text away.
  void finish_dictionary_mode();

  const ColumnMeta& chunk_;
  std::int64_t num_rows_;
  const LeafColumn& col_;
  ValueKind kind_;
  Array out_;
  Dictionary dict_;
  std::vector<std::int64_t> ends_;      // dense byte-array ends of the current page
  std::vector<std::uint8_t> defs_;      // definition levels of the current page
  std::vector<std::uint32_t> indices_;  // dictionary indices of the current page
  RawBuffer& page_buf_;
  // Rows finished before the current page, nulls included.
  std::size_t rows_ = 0;
  // Byte-array chunks whose pages are dictionary-encoded come out as a Dictionary array
  // (indices in out_.ints), sparing a copy of every value; a writer that falls back to
  // another encoding mid-chunk turns the chunk dense again (densify).
  bool dict_mode_ = false;
};

crv::Status ChunkDecoder::decompress(std::string_view in, std::size_t uncompressed_size, RawBuffer& buf,
                                     std::string_view& out) {
  if (chunk_.codec == kUncompressed) {
    out = in;
    return {};
  }
  // Only SNAPPY reaches here (the codec was checked for the whole row group).
  std::size_t claimed = 0;
  // Reads just the length prefix of the block, which lets the size be checked before memory is set
  // aside for it.
  if (!snappy::GetUncompressedLength(in.data(), in.size(), &claimed)) {
    return crv::fail("corrupt SNAPPY page (bad length header)");
  }
  // The length inside the block and the one in the page header must agree, since the callers'
  // limits on value counts were worked out from the header's figure.
  if (claimed != uncompressed_size) {
    return crv::fail("corrupt SNAPPY page: it holds " + std::to_string(claimed) + " bytes, its header says " +
                     std::to_string(uncompressed_size));
  }
  // Snappy cannot expand a byte into more than a few dozen: a larger claim is corrupt,
  // and refusing it keeps a tiny page from allocating gigabytes.
  if (claimed > in.size() * 64 + 64) return crv::fail("corrupt SNAPPY page (implausible length)");
  // RawUncompress writes as many bytes as the block's prefix states, so the buffer has to be sized
  // from that same number first.
  char* dst = buf.reset(claimed);
  if (!snappy::RawUncompress(in.data(), in.size(), dst)) return crv::fail("corrupt SNAPPY page");
  out = buf.view();
  return {};
}

// Decodes the dictionary into dict_'s own vectors, which leaves page_buf_ free for the data pages
// that follow. A second dictionary is refused because indices already kept in out_ would change
// their meaning.
crv::Status ChunkDecoder::dictionary_page(const PageHeader& ph, std::string_view body) {
  if (dict_.present) return crv::fail("column chunk has a second dictionary page");
  if (rows_ > 0) return crv::fail("dictionary page after data pages");
  const auto& h = *ph.dictionary;
  // PLAIN_DICTIONARY is the older label for a dictionary page whose entries are in fact PLAIN, so
  // both labels go to the same decoder.
  if (h.encoding != kPlain && h.encoding != kPlainDictionary) {
    return crv::fail("dictionary page encoding " + std::string(encoding_name(h.encoding)) + " is not supported");
  }
  if (h.num_values < 0) return crv::fail("dictionary page has a negative value count");
  auto n = static_cast<std::size_t>(h.num_values);
  // Every dictionary value takes at least one bit of the page, except booleans' bits.
  if (n > body.size() * 8 + 8) return crv::fail("dictionary page is shorter than its " + std::to_string(n) + " values");
  PlainDecoder dec;
  dec.start(body);
  crv::Status st;
  switch (kind_) {
    case ValueKind::Bool:
      dict_.bools.resize(n);
      st = dec.read_bools(dict_.bools.data(), n);
      break;
    case ValueKind::Int:
      dict_.ints.resize(n);
      st = dec.read_ints(col_.int_kind, dict_.ints.data(), n);
      break;
    case ValueKind::Double:
      dict_.doubles.resize(n);
      st = dec.read_doubles(col_.physical == PhysicalType::Float, dict_.doubles.data(), n);
      break;
    case ValueKind::Bytes:
      if (col_.physical == PhysicalType::FixedLenByteArray) {
        st = dec.read_fixed_bytes(fixed_width_of(col_), {&dict_.bytes, &dict_.ends}, n);
      } else {
        st = dec.read_byte_arrays({&dict_.bytes, &dict_.ends}, n);
      }
      break;
  }
  if (!st) return crv::wrap("dictionary page", st.error());
  dict_.present = true;
  dict_.size = n;
  return {};
}

// Replaces indices by their values and appends them to the output. The indices must be below
// dict_.size, the bound given to the index decoder when it starts. Nulls have no index here;
// data_page makes room for them afterwards.
crv::Status ChunkDecoder::gather_dictionary(const std::uint32_t* idx, std::size_t n_valid) {
  switch (kind_) {
    case ValueKind::Bool: {
      std::size_t base = out_.bools.size();
      out_.bools.resize(base + n_valid);
      for (std::size_t i = 0; i < n_valid; ++i) out_.bools[base + i] = dict_.bools[idx[i]];
      break;
    }
    case ValueKind::Int: {
      std::size_t base = out_.ints.size();
      out_.ints.resize(base + n_valid);
      for (std::size_t i = 0; i < n_valid; ++i) out_.ints[base + i] = dict_.ints[idx[i]];
      break;
    }
    case ValueKind::Double: {
      std::size_t base = out_.doubles.size();
      out_.doubles.resize(base + n_valid);
      for (std::size_t i = 0; i < n_valid; ++i) out_.doubles[base + i] = dict_.doubles[idx[i]];
      break;
    }
    case ValueKind::Bytes: {
      // A first pass adds up the lengths, so the size limit is tested and the memory reserved
      // before text is copied. Short indices can name a long entry many times, which the page size
      // does not reveal.
      std::size_t total = 0;
      for (std::size_t i = 0; i < n_valid; ++i) {
        std::int64_t begin = idx[i] == 0 ? 0 : dict_.ends[idx[i] - 1];
        total += static_cast<std::size_t>(dict_.ends[idx[i]] - begin);
      }
      std::size_t base = out_.bytes.size();
      if (total > kMaxColumnBytes - base) return crv::fail("column values exceed 2 GiB in one batch");
      // Appended rather than resized and overwritten: zero-filling the
      // text first would touch every byte twice.
      out_.bytes.reserve(base + total);
      // Ends are positions in the whole output, not in the page. With dictionary ends 2 and 3,
      // indices 1, 0, 1 and 10 bytes already written, the total is 4 and the new ends are 11, 13
      // and 14.
      std::int64_t end = static_cast<std::int64_t>(base);
      ends_.reserve(ends_.size() + n_valid);
      for (std::size_t i = 0; i < n_valid; ++i) {
        std::int64_t begin = idx[i] == 0 ? 0 : dict_.ends[idx[i] - 1];
        auto len = static_cast<std::size_t>(dict_.ends[idx[i]] - begin);
        out_.bytes.append(dict_.bytes.data() + begin, len);
        end += static_cast<std::int64_t>(len);
        ends_.push_back(end);
      }
      break;
    }
  }
  return {};
}

// Appends n_valid dense values: to out_'s vectors (fixed width) or out_.bytes + ends_.
crv::Status ChunkDecoder::decode_dense(std::int32_t encoding, std::string_view values, std::size_t n_valid) {
  // Nulls take no space among the stored values, hence n_valid and not the page's value count.
  // Fixed-width branches note the old size, grow the vector and decode in place behind it. After a
  // failure the output may hold a partly filled tail, which is harmless because run gives up on
  // the chunk.
  switch (encoding) {
    case kPlain: {
      PlainDecoder dec;
      dec.start(values);
      switch (kind_) {
        case ValueKind::Bool: {
          std::size_t base = out_.bools.size();
          out_.bools.resize(base + n_valid);
          return dec.read_bools(out_.bools.data() + base, n_valid);
        }
        case ValueKind::Int: {
          std::size_t base = out_.ints.size();
          out_.ints.resize(base + n_valid);
          return dec.read_ints(col_.int_kind, out_.ints.data() + base, n_valid);
        }
        case ValueKind::Double: {
          std::size_t base = out_.doubles.size();
          out_.doubles.resize(base + n_valid);
          return dec.read_doubles(col_.physical == PhysicalType::Float, out_.doubles.data() + base, n_valid);
        }
        case ValueKind::Bytes:
          if (col_.physical == PhysicalType::FixedLenByteArray) {
            return dec.read_fixed_bytes(fixed_width_of(col_), {&out_.bytes, &ends_}, n_valid);
          }
          return dec.read_byte_arrays({&out_.bytes, &ends_}, n_valid);
      }
      break;
    }
    // Data pages use either label for the same layout, so both share this branch.
    case kPlainDictionary:
    case kRleDictionary: {
      if (!dict_.present) return crv::fail("dictionary-encoded page without a dictionary page");
      DictionaryIndexDecoder dec;
      auto st = dec.start(values, dict_.size);
      if (!st) return st;
      // In dictionary mode the indices themselves are the output. Otherwise they go through the
      // scratch vector and are replaced by values: this serves fixed-width types and byte-array
      // chunks that are, or have become, dense.
      if (dict_mode_) {
        std::size_t base = out_.indices.size();
        out_.indices.resize(base + n_valid);
        return dec.read(out_.indices.data() + base, n_valid);
      }
      indices_.resize(n_valid);
      st = dec.read(indices_.data(), n_valid);
      if (!st) return st;
      return gather_dictionary(indices_.data(), n_valid);
    }
    case kRle: {
      if (kind_ != ValueKind::Bool) return crv::fail("RLE encoding is only for booleans");
      // The runs are preceded by their length in 4 bytes; what follows is decoded at a bit width
      // of 1.
      Cursor cur(values);
      auto len = cur.le<std::uint32_t>();
      if (cur.failed || len > cur.remaining()) return crv::fail("RLE boolean data is truncated");
      RleDecoder dec(std::string_view(reinterpret_cast<const char*>(cur.here()), len), 1);
      std::size_t base = out_.bools.size();
      out_.bools.resize(base + n_valid);
      if (!dec.read(out_.bools.data() + base, n_valid)) return crv::fail("RLE boolean data ends before the page's values");
      return {};
    }
    case kDeltaBinaryPacked: {
      // Int96 shares the Int kind, so the kind alone would let it through.
      if (kind_ != ValueKind::Int || col_.physical == PhysicalType::Int96) {
        return crv::fail("DELTA_BINARY_PACKED is only for INT32 and INT64");
      }
      DeltaBinaryPackedDecoder dec;
      auto st = dec.start(values);
      if (!st) return st;
      std::size_t base = out_.ints.size();
      out_.ints.resize(base + n_valid);
      std::int64_t* dst = out_.ints.data() + base;
      st = dec.read(dst, n_valid);
      if (!st) return st;
      // The deltas are summed in 64 bits, while 32-bit columns wrap at 32. Cutting to the low half
      // restores the value: 2147483648 becomes -2147483648 for Int32, and -1 becomes 4294967295
      // for UInt32.
      if (col_.int_kind == IntKind::Int32) {
        for (std::size_t i = 0; i < n_valid; ++i) dst[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(dst[i]));
      } else if (col_.int_kind == IntKind::UInt32) {
        for (std::size_t i = 0; i < n_valid; ++i) dst[i] = static_cast<std::uint32_t>(dst[i]);
      }
      return {};
    }
    case kDeltaLengthByteArray: {
      // Tests the physical type and not the kind, because fixed-length arrays are of kind Bytes
      // too but may not use this encoding. DELTA_BYTE_ARRAY below accepts both.
      if (col_.physical != PhysicalType::ByteArray) return crv::fail("DELTA_LENGTH_BYTE_ARRAY is only for BYTE_ARRAY");
      DeltaLengthByteArrayDecoder dec;
      auto st = dec.start(values, n_valid);
      if (!st) return st;
      return dec.read({&out_.bytes, &ends_}, n_valid);
    }
    case kDeltaByteArray: {
      if (kind_ != ValueKind::Bytes) return crv::fail("DELTA_BYTE_ARRAY is only for byte arrays");
      DeltaByteArrayDecoder dec;
      auto st = dec.start(values, n_valid);
      if (!st) return st;
      return dec.read({&out_.bytes, &ends_}, n_valid);
    }
    case kByteStreamSplit: {
      std::size_t width = fixed_width_of(col_);
      if (kind_ == ValueKind::Bytes && col_.physical == PhysicalType::FixedLenByteArray) {
        // This encoding stores the first byte of each value, then the second bytes, and so on. Two
        // 4-byte values a and b lie as a0 b0 a1 b1 a2 b2 a3 b3; they are put back together as a0
        // a1 a2 a3 b0 b1 b2 b3, which is PLAIN layout, so the plain decoder can finish the job.
        std::string tmp(width * n_valid, '\0');
        auto st = byte_stream_split(values, width, n_valid, reinterpret_cast<std::uint8_t*>(tmp.data()));
        if (!st) return st;
        PlainDecoder dec;
        dec.start(tmp);
        return dec.read_fixed_bytes(width, {&out_.bytes, &ends_}, n_valid);
      }
      // Booleans and variable-length byte arrays have no byte width to split by.
      if (kind_ != ValueKind::Int && kind_ != ValueKind::Double) return crv::fail("BYTE_STREAM_SPLIT on an unsupported type");
      std::string tmp(width * n_valid, '\0');
      auto st = byte_stream_split(values, width, n_valid, reinterpret_cast<std::uint8_t*>(tmp.data()));
      if (!st) return st;
      PlainDecoder dec;
      dec.start(tmp);
      if (kind_ == ValueKind::Int) {
        std::size_t base = out_.ints.size();
        out_.ints.resize(base + n_valid);
        return dec.read_ints(col_.int_kind, out_.ints.data() + base, n_valid);
      }
      std::size_t base = out_.doubles.size();
      out_.doubles.resize(base + n_valid);
      return dec.read_doubles(col_.physical == PhysicalType::Float, out_.doubles.data() + base, n_valid);
    }
    default:
      break;
  }
  // The number is added to the message because unknown encodings share one name.
  return crv::fail("encoding " + std::string(encoding_name(encoding)) + " (" + std::to_string(encoding) +
                   ") is not supported");
}

// Opens gaps for nulls in a vector that was filled densely. The levels must be 0 or 1 and add up
// to n_valid, or the read position would leave the dense range.
template <class Vec>
void spread(Vec& values, std::size_t base, std::size_t num_values, std::size_t n_valid,
            const std::uint8_t* defs) {
  // Dense values sit at [base, base + n_valid); move them to their rows, back to front.
  values.resize(base + num_values);
  std::size_t j = n_valid;
  // Going backwards, the read position is at or before the write position, so no value is
  // overwritten before it has moved. Dense 7, 9 with levels 1, 0, 1 becomes 7, 9, 9, then 7, 0, 9.
  // The test before the decrement lets the unsigned counter stop at 0.
  for (std::size_t r = num_values; r-- > 0;) {
    if (defs[r]) {
      values[base + r] = values[base + --j];
    } else {
      values[base + r] = typename Vec::value_type{};
    }
  }
}

// Runs when a byte-array chunk leaves dictionary encoding partway. It must finish before the new
// page is decoded, because that page appends its text behind the bytes written here.
crv::Status ChunkDecoder::densify() {
  // Rows so far hold dictionary indices (0 where null): write their values out.
  std::size_t total = 0;
  for (std::size_t row_idx = 0; row_idx < out_.indices.size(); ++row_idx) {
    // Rows past the end of validity count as valid, and a column without nulls may have no
    // validity at all. A null row's index 0 is a filler; without this test the length of entry 0
    // would be counted for it.
    if (row_idx < out_.validity.size() && !out_.validity[row_idx]) continue;
    auto key = static_cast<std::size_t>(out_.indices[row_idx]);
    total += static_cast<std::size_t>(dict_.ends[key] - (key == 0 ? 0 : dict_.ends[key - 1]));
    if (total > kMaxColumnBytes) return crv::fail("column values exceed 2 GiB in one batch");
  }
  out_.bytes.reserve(total);
  decltype(out_.indices) indices;
  // Takes the indices out of the array, leaving it without any, as a dense array should be.
  indices.swap(out_.indices);
  out_.offsets.assign(1, 0);
  out_.offsets.reserve(indices.size() + 1);
  for (std::size_t row_idx = 0; row_idx < indices.size(); ++row_idx) {
    const bool valid = row_idx >= out_.validity.size() || out_.validity[row_idx];
    if (valid) {
      auto key = static_cast<std::size_t>(indices[row_idx]);
      std::int64_t begin = key == 0 ? 0 : dict_.ends[key - 1];
      out_.bytes.append(dict_.bytes, static_cast<std::size_t>(begin), static_cast<std::size_t>(dict_.ends[key] - begin));
    }
    // A null adds no bytes and so repeats the previous offset. With entries "ab" and "c" and rows
    // 1, null, 0, the bytes are "cab" and the offsets 0, 1, 1, 3.
    out_.offsets.push_back(static_cast<std::int64_t>(out_.bytes.size()));
  }
  // Once rows exist, data_page does not turn the mode on again, so later dictionary pages are
  // expanded by gather_dictionary.
  dict_mode_ = false;
  return {};
}

// Makes out_ a Dictionary array: the indices stay in out_.indices, and the entries become a dense
// Array of their own that out_ points to.
void ChunkDecoder::finish_dictionary_mode() {
  auto values = std::make_shared<Array>();
  values->type = col_.type;
  values->length = static_cast<std::int64_t>(dict_.size);
  values->offsets.reserve(dict_.size + 1);
  values->offsets.push_back(0);
  // Behind the leading 0 the ends serve as offsets: ends 2 and 3 become 0, 2, 3.
  values->offsets.insert(values->offsets.end(), dict_.ends.begin(), dict_.ends.end());
  values->bytes = std::move(dict_.bytes);
  // The array's own offsets hold just the constructor's leading 0 here and mean nothing beside
  // indices.
  out_.offsets.clear();
  out_.offsets.shrink_to_fit();
  DataType type;
  type.id = TypeId::Dictionary;
  type.index_type = TypeId::Int32;
  type.children.push_back(Field{"", col_.type, true});
  out_.type = std::move(type);
  out_.dictionary = std::move(values);
}

// Adds one page to out_. The order matters: settle the mode, count the valid values, note where
// the output ends, decode, and then spread the values over their rows. A null defs means that the
// page has no nulls.
crv::Status ChunkDecoder::data_page(std::int32_t encoding, std::size_t num_values, std::string_view values,
                                    const std::uint8_t* defs) {
  const bool dictionary_page_encoding = encoding == kPlainDictionary || encoding == kRleDictionary;
  if (kind_ == ValueKind::Bytes) {
    // The mode can start only while there are no rows; later the rows before this page might
    // already be dense text.
    if (rows_ == 0 && dictionary_page_encoding && dict_.present) dict_mode_ = true;
    if (dict_mode_ && !dictionary_page_encoding) {
      auto st = densify();
      if (!st) return st;
    }
  }
  // The levels have been reduced to 0 or 1, so their sum is the number of stored values: 1, 0, 1
  // gives 2.
  std::size_t n_valid = num_values;
  if (defs) {
    n_valid = 0;
    for (std::size_t i = 0; i < num_values; ++i) n_valid += defs[i];
  }
  // Must be taken before decoding makes the vectors longer. Dense byte arrays get 0, as they build
  // offsets from ends_ and do not use it.
  std::size_t base_fixed = kind_ == ValueKind::Bool                ? out_.bools.size()
                           : dict_mode_                 ? out_.indices.size()
                           : kind_ == ValueKind::Int    ? out_.ints.size()
                           : kind_ == ValueKind::Double ? out_.doubles.size()
                                                        : 0;
  // The byte-array decoders append to ends_, so the previous page's ends have to go first.
  ends_.clear();
  auto st = decode_dense(encoding, values, n_valid);
  if (!st) return crv::wrap("page of " + std::string(encoding_name(encoding)), st.error());

  if (defs) {
    // If validity is shorter than the rows so far, the missing rows were valid. They are filled in
    // before this page's levels are added, or the levels would land on the wrong rows.
    if (out_.validity.size() < rows_) out_.validity.resize(rows_, 1);
    out_.validity.insert(out_.validity.end(), defs, defs + num_values);
    out_.null_count += static_cast<std::int64_t>(num_values - n_valid);
  }
  switch (kind_) {
    case ValueKind::Bool:
      // The counts can differ only when defs is present, so spread does not meet a null pointer.
      // Without nulls the values already sit at their rows.
      if (n_valid != num_values) spread(out_.bools, base_fixed, num_values, n_valid, defs);
      break;
    case ValueKind::Int:
      if (n_valid != num_values) spread(out_.ints, base_fixed, num_values, n_valid, defs);
      break;
    case ValueKind::Double:
      if (n_valid != num_values) spread(out_.doubles, base_fixed, num_values, n_valid, defs);
      break;
    case ValueKind::Bytes: {
      if (dict_mode_) {
        if (n_valid != num_values) spread(out_.indices, base_fixed, num_values, n_valid, defs);
        break;
      }
      if (n_valid == num_values) {
        // The ends count from the start of out_.bytes, so they can be appended as offsets
        // unchanged.
        out_.offsets.insert(out_.offsets.end(), ends_.begin(), ends_.end());
      } else {
        std::size_t j = 0;
        for (std::size_t r = 0; r < num_values; ++r) {
          // After an offset of 3, ends 5 and 9 with levels 1, 0, 1 add 5, 5, 9: the null row is
          // empty.
          out_.offsets.push_back(defs[r] ? ends_[j++] : out_.offsets.back());
        }
      }
      break;
    }
  }
  rows_ += num_values;
  return {};
}

// Walks the pages until the row group's row count is reached; bytes after that are not looked at.
// Zero rows give an empty array without reading a page. The row count must not be negative, which
// read_column_chunk has checked.
crv::Result<Array> ChunkDecoder::run(std::string_view data) {
  const std::size_t want = static_cast<std::size_t>(num_rows_);
  std::size_t pos = 0;
  while (rows_ < want) {
    if (pos >= data.size()) {
      return crv::fail("column chunk ends after " + std::to_string(rows_) + " of " + std::to_string(want) + " rows");
    }
    std::size_t header_size = 0;
    // A header has no length prefix, so its size is known only once it is parsed; the page body
    // starts right behind it.
    auto ph = parse_page_header(data.substr(pos), header_size);
    if (!ph) return tl::unexpected(ph.error());
    pos += header_size;
    // parse_page_header has refused negative sizes, so this cast and the one for the uncompressed
    // size keep their values.
    auto page_size = static_cast<std::size_t>(ph->compressed_page_size);
    if (page_size > data.size() - pos) {
      return crv::fail("page of " + std::to_string(page_size) + " bytes overruns its column chunk (" +
                       std::to_string(data.size() - pos) + " bytes left)");
    }
    std::string_view raw = data.substr(pos, page_size);
    pos += page_size;
    auto uncompressed = static_cast<std::size_t>(ph->uncompressed_page_size);

    if (ph->type == kDictionaryPage) {
      if (!ph->dictionary) return crv::fail("dictionary page without its header");
      std::string_view body;
      auto st = decompress(raw, uncompressed, page_buf_, body);
      if (!st) return crv::wrap("dictionary page", st.error());
      st = dictionary_page(*ph, body);
      if (!st) return tl::unexpected(st.error());
      continue;
    }
    // In a v1 page the levels and values are compressed together, so decompression comes before
    // the levels are read.
    if (ph->type == kDataPage) {
      if (!ph->v1) return crv::fail("data page without its header");
      const auto& h = *ph->v1;
      if (h.num_values < 0) return crv::fail("data page has a negative value count");
      auto n = static_cast<std::size_t>(h.num_values);
      // The loop runs only while rows_ is below want, so the subtraction cannot wrap.
      if (n > want - rows_) return crv::fail("data pages hold more values than the row group's rows");
      if (!plausible_count(n, uncompressed) || !plausible_rows(rows_ + n, data.size())) {
        return crv::fail("data page claims an implausible value count");
      }
      std::string_view body;
      auto st = decompress(raw, uncompressed, page_buf_, body);
      if (!st) return crv::wrap("data page", st.error());
      const std::uint8_t* defs = nullptr;
      // A required column stores no definition levels, so its page body begins with the values.
      if (col_.max_def > 0) {
        if (h.def_level_encoding != kRle) {
          return crv::fail("definition levels in " + std::string(encoding_name(h.def_level_encoding)) +
                           " encoding are not supported");
        }
        Cursor cur(body);
        auto len = cur.le<std::uint32_t>();
        if (cur.failed || len > cur.remaining()) return crv::fail("definition levels run past the data page");
        RleDecoder levels(std::string_view(reinterpret_cast<const char*>(cur.here()), len), 1);
        defs_.resize(n);
        if (!levels.read(defs_.data(), n)) return crv::fail("definition levels end before the page's values");
        for (std::size_t i = 0; i < n; ++i) defs_[i] = defs_[i] == 1;  // 0 or 1 only: max level is 1
        defs = defs_.data();
        // Skips the 4-byte length and the levels: with len 6 the values begin at byte 10.
        body = body.substr(4 + len);
      }
      st = data_page(h.encoding, n, body, defs);
      if (!st) return tl::unexpected(st.error());
      continue;
    }
    // A v2 page keeps its levels uncompressed in front of the values and gives their length in the
    // header, so they are read from the raw bytes.
    if (ph->type == kDataPageV2) {
      if (!ph->v2) return crv::fail("data page v2 without its header");
      const auto& h = *ph->v2;
      if (h.num_values < 0 || h.def_levels_byte_length < 0 || h.rep_levels_byte_length < 0 || h.num_nulls < 0) {
        return crv::fail("data page v2 has a negative count or length");
      }
      if (h.rep_levels_byte_length != 0) return crv::fail("repetition levels in a flat column");
      auto n = static_cast<std::size_t>(h.num_values);
      if (n > want - rows_) return crv::fail("data pages hold more values than the row group's rows");
      if (!plausible_count(n, uncompressed) || !plausible_rows(rows_ + n, data.size())) {
        return crv::fail("data page claims an implausible value count");
      }
      auto def_len = static_cast<std::size_t>(h.def_levels_byte_length);
      if (def_len > raw.size()) return crv::fail("definition levels run past the data page");
      // Keeps the subtraction below from wrapping. The header's uncompressed size includes the
      // levels: with 100 bytes in total and 10 of levels, the values must unpack to 90.
      if (def_len > uncompressed) return crv::fail("data page v2 levels are larger than the page");
      const std::uint8_t* defs = nullptr;
      if (col_.max_def > 0) {
        RleDecoder levels(raw.substr(0, def_len), 1);
        defs_.resize(n);
        if (!levels.read(defs_.data(), n)) return crv::fail("definition levels end before the page's values");
        for (std::size_t i = 0; i < n; ++i) defs_[i] = defs_[i] == 1;
        defs = defs_.data();
      }
      std::string_view body = raw.substr(def_len);
      // A v2 page can opt out of the chunk's codec. The input view is passed by value, so body can
      // be both input and result.
      if (h.is_compressed) {
        auto st = decompress(body, uncompressed - def_len, page_buf_, body);
        if (!st) return crv::wrap("data page v2", st.error());
      }
      auto st = data_page(h.encoding, n, body, defs);
      if (!st) return tl::unexpected(st.error());
      continue;
    }
    // Index pages and page kinds we don't know carry no rows: pass over them.
  }
  out_.length = static_cast<std::int64_t>(rows_);
  // An empty validity stands for no nulls, so levels that turned out to be 1 throughout are
  // dropped.
  if (out_.null_count == 0) {
    out_.validity.clear();
  } else if (out_.validity.size() < rows_) {
    out_.validity.resize(rows_, 1);
  }
  // Must come before the text check, which looks for the values in out_.dictionary if there is
  // one.
  if (dict_mode_) finish_dictionary_mode();
  // Asks the column's type, since out_.type may be Dictionary by now. The text of a dictionary is
  // checked once per entry, not per row, and entries that no row uses are checked as well.
  if (col_.type.is_text() || col_.type.id == TypeId::Utf8View) {
    const Array& text = out_.dictionary ? *out_.dictionary : out_;
    if (!valid_utf8_values(text.bytes, text.offsets)) return crv::fail("invalid UTF-8 in a string value");
  }
  // out_ is a member, so without the move the whole array would be copied.
  return std::move(out_);
}

}  // namespace

// Refuses what the decoder does not handle before it reads from the source. The scratch buffers
// are overwritten, so two calls running at once must not share them.
crv::Result<Array> read_column_chunk(const Source& source, const ColumnMeta& chunk, std::int64_t num_rows,
                                     const LeafColumn& column, ChunkScratch& scratch) {
  if (!chunk.has_meta) return crv::fail("column chunk has no metadata");
  if (chunk.has_file_path) return crv::fail("column chunk stored in another file is not supported");
  if (chunk.encrypted) return crv::fail("encrypted column chunks are not supported");
  if (chunk.codec != kUncompressed && chunk.codec != kSnappy) {
    return crv::fail("compression codec " + std::string(codec_name(chunk.codec)) + " is not supported");
  }
  // The decoder takes the value kind and width from the schema's column, so a chunk of another
  // type would be misread.
  if (chunk.type != column.physical) return crv::fail("column chunk's physical type differs from the schema's");
  if (num_rows < 0) return crv::fail("row group has a negative row count");
  std::int64_t start = chunk.data_page_offset;
  // A dictionary page lies ahead of the data pages, and the chunk's size counts from the first of
  // them. Offsets 4 and 900 give a start of 4; a dictionary offset of 0 or less means there is
  // none.
  if (chunk.dictionary_page_offset > 0 && chunk.dictionary_page_offset < start) start = chunk.dictionary_page_offset;
  if (start < 0 || chunk.total_compressed_size < 0) return crv::fail("column chunk has a negative offset or size");
  auto st = source.read(static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(chunk.total_compressed_size),
                        scratch.data);
  if (!st) return crv::wrap("column chunk", st.error());
  // A row costs at least one bit in some page (levels or values) unless the values are
  // all equal and run-length coded; guard allocations by the rows the metadata claims.
  ChunkDecoder dec(chunk, num_rows, column, scratch.page);
  // Decoded values are stored in the Array itself, so the scratch memory is free again when this
  // returns.
  return dec.run(scratch.data.view());
}

}  // namespace columnar::detail::parquet
