/*
 * Parses Thrift-encoded Parquet metadata, the file footer and the page headers, into plain
 * structs. The functions follow one pattern: begin a struct, loop over its fields, read those
 * whose id and wire type both match, skip the rest, and end the struct. They share a single Reader
 * that moves through the bytes and keeps errors, so nested readers return no status; the two
 * public parse functions check it once at the end. Fields must be consumed in full, by reading or
 * skipping, or what follows is misread.
 */
#include "parquet_meta.hpp"

#include "thrift.hpp"

namespace columnar::detail::parquet {

using thrift::Reader;

namespace {

// The reader returns integers as 64 bits; this keeps the low 32 for fields declared as i32.
std::int32_t to_i32(std::int64_t v) { return static_cast<std::int32_t>(v); }

// A union whose members are empty structs (TimeUnit): returns the member id.
std::int32_t read_empty_union(Reader& r) {
  // Stays 0 if the union is empty, which the caller maps to no unit. If several members are set,
  // the last one counts.
  std::int32_t member = 0;
  r.begin_struct();
  std::int16_t id = 0;
  std::uint8_t ft = 0;
  while (r.next_field(id, ft)) {
    member = id;
    r.skip(ft);
  }
  r.end_struct();
  return member;
}

// Serves both Time and Timestamp, whose structs have the same two fields.
void read_time_like(Reader& r, SchemaElement& el) {
  r.begin_struct();
  std::int16_t id = 0;
  std::uint8_t ft = 0;
  while (r.next_field(id, ft)) {
    // The compact protocol puts a boolean field's value into its type code, so there are two codes
    // to accept and read_bool needs the code.
    if (id == 1 && (ft == thrift::kTrue || ft == thrift::kFalse)) {
      el.adjusted_to_utc = r.read_bool(ft);
    } else if (id == 2 && ft == thrift::kStruct) {
      std::int32_t unit = read_empty_union(r);
      // The range is checked before the cast, so a unit id such as 7 becomes None and not an enum
      // value without a name.
      el.logical_unit = (unit >= 1 && unit <= 3) ? static_cast<LogicalUnit>(unit) : LogicalUnit::None;
    } else {
      r.skip(ft);
    }
  }
  r.end_struct();
}

void read_int_type(Reader& r, SchemaElement& el) {
  r.begin_struct();
  std::int16_t id = 0;
  std::uint8_t ft = 0;
  while (r.next_field(id, ft)) {
    if (id == 1 && ft == thrift::kByte) {
      el.int_bit_width = r.read_byte();
    } else if (id == 2 && (ft == thrift::kTrue || ft == thrift::kFalse)) {
      el.int_signed = r.read_bool(ft);
    } else {
      r.skip(ft);
    }
  }
  r.end_struct();
}

// The logical type is a union: the id of the field that is set is itself the answer, and its
// struct holds parameters. Only the time and integer types have their parameters read.
void read_logical_type(Reader& r, SchemaElement& el) {
  r.begin_struct();
  std::int16_t id = 0;
  std::uint8_t ft = 0;
  while (r.next_field(id, ft)) {
    if (ft != thrift::kStruct) {
      r.skip(ft);
      continue;
    }
    switch (id) {
      case 7:
        el.logical = Logical::Time;
        read_time_like(r, el);
        break;
      case 8:
        el.logical = Logical::Timestamp;
        read_time_like(r, el);
        break;
      case 10:
        el.logical = Logical::Integer;
        read_int_type(r, el);
        break;
      // For these ids the Logical enumerators have the same numbers, so the id is cast directly.
      // Their struct bodies are passed over.
      case 1: case 2: case 3: case 4: case 5: case 6: case 11: case 12: case 13: case 14: case 15:
        el.logical = static_cast<Logical>(id);
        r.skip(ft);
        break;
      // An id that is not listed, such as 9, is kept as Other, which still differs from having no
      // logical type at all.
      default:
        el.logical = Logical::Other;
        r.skip(ft);
        break;
    }
  }
  r.end_struct();
}

// A matched field is read and continues the loop; a break leads to the skip below. A known id with
// an unexpected wire type is therefore skipped, and its member keeps the default.
SchemaElement read_schema_element(Reader& r) {
  SchemaElement el;
  r.begin_struct();
  std::int16_t id = 0;
  std::uint8_t ft = 0;
  while (r.next_field(id, ft)) {
    switch (id) {
      case 1:
        if (ft == thrift::kI32) {
          auto t = r.read_int();
          // A failure is recorded in the reader and does not leave the function. The bad value is
          // still stored, but parse_file_meta then rejects the metadata as a whole.
          if (t < 0 || t > 7) r.fail("parquet: unknown physical type " + std::to_string(t));
          el.type = static_cast<PhysicalType>(t);
          continue;
        }
        break;
      case 2:
        if (ft == thrift::kI32) { el.type_length = to_i32(r.read_int()); continue; }
        break;
      case 3:
        if (ft == thrift::kI32) {
          auto rep = r.read_int();
          if (rep < 0 || rep > 2) r.fail("parquet: unknown repetition " + std::to_string(rep));
          el.repetition = static_cast<Repetition>(rep);
          continue;
        }
        break;
      case 4:
        if (ft == thrift::kBinary) { el.name = std::string(r.read_binary()); continue; }
        break;
      case 5:
        if (ft == thrift::kI32) { el.num_children = to_i32(r.read_int()); continue; }
        break;
      case 6:
        if (ft == thrift::kI32) { el.converted_type = to_i32(r.read_int()); continue; }
        break;
      case 10:
        if (ft == thrift::kStruct) { read_logical_type(r, el); continue; }
        break;
      default:
        break;
    }
    r.skip(ft);
  }
  r.end_struct();
  return el;
}

// Takes the struct filled so far and returns it completed, so that flags set by the enclosing
// column chunk, such as has_file_path, are not lost.
ColumnMeta read_column_meta(Reader& r, ColumnMeta meta) {
  r.begin_struct();
  std::int16_t id = 0;
  std::uint8_t ft = 0;
  while (r.next_field(id, ft)) {
    if (id == 1 && ft == thrift::kI32) {
      auto t = r.read_int();
      if (t < 0 || t > 7) r.fail("parquet: unknown physical type " + std::to_string(t));
      meta.type = static_cast<PhysicalType>(t);
    } else if (id == 3 && ft == thrift::kList) {
      std::uint8_t et = 0;
      std::uint32_t n = 0;
      if (!r.read_list_header(et, n)) break;
      // The count comes from the file; testing r.ok() ends the loop at the first error instead of
      // running on to the claimed number.
      for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
        if (et != thrift::kBinary) { r.skip(et); continue; }
        meta.path.emplace_back(r.read_binary());
      }
    } else if (id == 4 && ft == thrift::kI32) {
      meta.codec = to_i32(r.read_int());
    } else if (id == 5 && ft == thrift::kI64) {
      meta.num_values = r.read_int();
    } else if (id == 7 && ft == thrift::kI64) {
      meta.total_compressed_size = r.read_int();
    } else if (id == 9 && ft == thrift::kI64) {
      meta.data_page_offset = r.read_int();
    } else if (id == 11 && ft == thrift::kI64) {
      meta.dictionary_page_offset = r.read_int();
    } else {
      r.skip(ft);
    }
  }
  r.end_struct();
  meta.has_meta = true;
  return meta;
}

// Notes features that the column decoder refuses, an external file or encryption, as flags, so
// that reading the footer does not fail because of them.
ColumnMeta read_column_chunk(Reader& r) {
  ColumnMeta meta;
  r.begin_struct();
  std::int16_t id = 0;
  std::uint8_t ft = 0;
  while (r.next_field(id, ft)) {
    if (id == 1 && ft == thrift::kBinary) {
      // The path itself is dropped, but it must be read to get past it.
      r.read_binary();
      meta.has_file_path = true;
    } else if (id == 3 && ft == thrift::kStruct) {
      meta = read_column_meta(r, meta);
    } else if (id == 8 || id == 9) {
      meta.encrypted = true;
      r.skip(ft);
    } else {
      r.skip(ft);
    }
  }
  r.end_struct();
  return meta;
}

RowGroup read_row_group(Reader& r) {
  RowGroup rg;
  r.begin_struct();
  std::int16_t id = 0;
  std::uint8_t ft = 0;
  while (r.next_field(id, ft)) {
    if (id == 1 && ft == thrift::kList) {
      std::uint8_t et = 0;
      std::uint32_t n = 0;
      if (!r.read_list_header(et, n)) break;
      if (et != thrift::kStruct) {
        // Without struct elements the columns cannot be read. The failure is recorded, and the
        // break leaves the field loop.
        r.fail("parquet: row group columns are not structs");
        break;
      }
      rg.columns.reserve(n);
      for (std::uint32_t i = 0; i < n && r.ok(); ++i) rg.columns.push_back(read_column_chunk(r));
    } else if (id == 3 && ft == thrift::kI64) {
      rg.num_rows = r.read_int();
    } else {
      r.skip(ft);
    }
  }
  r.end_struct();
  return rg;
}

}  // namespace

// Reads the footer's schema, row count, row groups and key-value pairs, in whatever order the
// fields come. An encryption field sets a flag and is not an error here.
crv::Result<FileMeta> parse_file_meta(std::string_view bytes) {
  Reader r(bytes);
  FileMeta meta;
  r.begin_struct();
  std::int16_t id = 0;
  std::uint8_t ft = 0;
  bool have_schema = false;
  while (r.next_field(id, ft)) {
    if (id == 2 && ft == thrift::kList) {
      std::uint8_t et = 0;
      std::uint32_t n = 0;
      if (!r.read_list_header(et, n)) break;
      if (et != thrift::kStruct) {
        r.fail("parquet: schema elements are not structs");
        break;
      }
      meta.schema.reserve(n);
      for (std::uint32_t i = 0; i < n && r.ok(); ++i) meta.schema.push_back(read_schema_element(r));
      have_schema = true;
    } else if (id == 3 && ft == thrift::kI64) {
      meta.num_rows = r.read_int();
    } else if (id == 4 && ft == thrift::kList) {
      std::uint8_t et = 0;
      std::uint32_t n = 0;
      if (!r.read_list_header(et, n)) break;
      if (et != thrift::kStruct) {
        r.fail("parquet: row groups are not structs");
        break;
      }
      meta.row_groups.reserve(n);
      for (std::uint32_t i = 0; i < n && r.ok(); ++i) meta.row_groups.push_back(read_row_group(r));
    } else if (id == 5 && ft == thrift::kList) {
      std::uint8_t et = 0;
      std::uint32_t n = 0;
      if (!r.read_list_header(et, n)) break;
      for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
        // Elements that are not structs are skipped, so odd key-value data does not make the file
        // unreadable. A missing key or value stays an empty string, and duplicate keys are kept in
        // file order.
        if (et != thrift::kStruct) { r.skip(et); continue; }
        std::pair<std::string, std::string> kv;
        r.begin_struct();
        std::int16_t kid = 0;
        std::uint8_t kft = 0;
        while (r.next_field(kid, kft)) {
          if (kid == 1 && kft == thrift::kBinary) kv.first = std::string(r.read_binary());
          else if (kid == 2 && kft == thrift::kBinary) kv.second = std::string(r.read_binary());
          else r.skip(kft);
        }
        r.end_struct();
        meta.key_value.push_back(std::move(kv));
      }
    } else if (id == 8) {
      meta.encrypted = true;
      r.skip(ft);
    } else {
      r.skip(ft);
    }
  }
  r.end_struct();
  // Comes before the schema test, so that damaged bytes are reported as corruption and not as a
  // missing schema.
  if (!r.ok()) return crv::fail("parquet: corrupt file metadata: " + r.error());
  // A schema list that is present but empty is refused too, so a successful result has at least
  // one element.
  if (!have_schema || meta.schema.empty()) return crv::fail("parquet: file metadata has no schema");
  return meta;
}

// The input may run on far beyond the header; parsing stops at the end of the struct. header_size
// is written only on success.
crv::Result<PageHeader> parse_page_header(std::string_view bytes, std::size_t& header_size) {
  Reader r(bytes);
  PageHeader ph;
  bool have_type = false;
  r.begin_struct();
  std::int16_t id = 0;
  std::uint8_t ft = 0;
  while (r.next_field(id, ft)) {
    if (id == 1 && ft == thrift::kI32) {
      ph.type = to_i32(r.read_int());
      have_type = true;
    } else if (id == 2 && ft == thrift::kI32) {
      ph.uncompressed_page_size = to_i32(r.read_int());
    } else if (id == 3 && ft == thrift::kI32) {
      ph.compressed_page_size = to_i32(r.read_int());
    } else if (id == 5 && ft == thrift::kStruct) {
      // The header for a page kind is stored if it is present, whatever the page type says, so the
      // caller has to test for the one it needs.
      DataPageHeader h;
      r.begin_struct();
      std::int16_t hid = 0;
      std::uint8_t hft = 0;
      while (r.next_field(hid, hft)) {
        // The fields wanted here are i32, so other types, such as nested structs, are skipped
        // before the id is looked at.
        if (hft != thrift::kI32) { r.skip(hft); continue; }
        auto v = to_i32(r.read_int());
        if (hid == 1) h.num_values = v;
        else if (hid == 2) h.encoding = v;
        else if (hid == 3) h.def_level_encoding = v;
        else if (hid == 4) h.rep_level_encoding = v;
      }
      r.end_struct();
      ph.v1 = h;
    } else if (id == 7 && ft == thrift::kStruct) {
      DictionaryPageHeader h;
      r.begin_struct();
      std::int16_t hid = 0;
      std::uint8_t hft = 0;
      while (r.next_field(hid, hft)) {
        if (hft != thrift::kI32) { r.skip(hft); continue; }
        auto v = to_i32(r.read_int());
        if (hid == 1) h.num_values = v;
        else if (hid == 2) h.encoding = v;
      }
      r.end_struct();
      ph.dictionary = h;
    } else if (id == 8 && ft == thrift::kStruct) {
      DataPageHeaderV2 h;
      r.begin_struct();
      std::int16_t hid = 0;
      std::uint8_t hft = 0;
      while (r.next_field(hid, hft)) {
        // The one boolean among the v2 fields, so it is handled before the i32 filter, which would
        // skip it. If it is absent, the struct's default stands.
        if (hid == 7 && (hft == thrift::kTrue || hft == thrift::kFalse)) {
          h.is_compressed = r.read_bool(hft);
          continue;
        }
        if (hft != thrift::kI32) { r.skip(hft); continue; }
        auto v = to_i32(r.read_int());
        switch (hid) {
          case 1: h.num_values = v; break;
          case 2: h.num_nulls = v; break;
          case 3: h.num_rows = v; break;
          case 4: h.encoding = v; break;
          case 5: h.def_levels_byte_length = v; break;
          case 6: h.rep_levels_byte_length = v; break;
          default: break;
        }
      }
      r.end_struct();
      ph.v2 = h;
    } else {
      r.skip(ft);
    }
  }
  r.end_struct();
  if (!r.ok()) return crv::fail("parquet: corrupt page header: " + r.error());
  if (!have_type) return crv::fail("parquet: page header has no page type");
  // Callers turn both sizes into unsigned values, where a negative number would become a huge one.
  if (ph.compressed_page_size < 0 || ph.uncompressed_page_size < 0) {
    return crv::fail("parquet: page header has a negative page size");
  }
  // The bytes consumed so far are exactly the header, so the page body starts at this position.
  header_size = r.position();
  return ph;
}

// Names codecs for error messages, including those the decoder refuses; other numbers share one
// text.
std::string_view codec_name(std::int32_t codec) {
  switch (codec) {
    case kUncompressed: return "UNCOMPRESSED";
    case kSnappy: return "SNAPPY";
    case kGzip: return "GZIP";
    case kLzo: return "LZO";
    case kBrotli: return "BROTLI";
    case kLz4: return "LZ4";
    case kZstd: return "ZSTD";
    case kLz4Raw: return "LZ4_RAW";
    default: return "unknown codec";
  }
}

// The texts are literals, so the returned view stays valid. Callers that need to tell unknown
// encodings apart must add the number.
std::string_view encoding_name(std::int32_t encoding) {
  switch (encoding) {
    case kPlain: return "PLAIN";
    case kPlainDictionary: return "PLAIN_DICTIONARY";
    case kRle: return "RLE";
    case kBitPacked: return "BIT_PACKED";
    case kDeltaBinaryPacked: return "DELTA_BINARY_PACKED";
    case kDeltaLengthByteArray: return "DELTA_LENGTH_BYTE_ARRAY";
    case kDeltaByteArray: return "DELTA_BYTE_ARRAY";
    case kRleDictionary: return "RLE_DICTIONARY";
    case kByteStreamSplit: return "BYTE_STREAM_SPLIT";
    default: return "unknown encoding";
  }
}

}  // namespace columnar::detail::parquet
