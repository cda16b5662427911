#pragma once
// Arrow's Schema flatbuffer (shared by the IPC reader and by the Parquet reader, which
// finds it base64-encoded under the "ARROW:schema" key) -> our Schema, keeping what the
// IPC buffer walk needs besides (dictionary ids).
#include <cstdint>
#include <string_view>
#include <vector>

#include "columnar/types.hpp"
#include "common/result.hpp"
#include "flatbuf.hpp"

namespace columnar::detail {

struct IpcField {
  Field field;                    // public view: a dictionary field has type Dictionary
  std::int64_t dictionary_id = -1;  // >= 0 when dictionary-encoded
  std::vector<IpcField> children;   // of the value type (for a dictionary: of its values)
};

struct IpcSchema {
  Schema schema;
  std::vector<IpcField> fields;
  bool big_endian = false;
};

[[nodiscard]] crv::Result<IpcSchema> parse_schema_table(const fb::Table& schema);
// An encapsulated IPC message holding a Schema (as stored under "ARROW:schema"):
// optional 0xFFFFFFFF, int32 length, then the Message flatbuffer.
[[nodiscard]] crv::Result<IpcSchema> parse_schema_message(std::string_view bytes);

// Message header kinds.
enum MessageHeader : std::uint8_t { kHeaderNone = 0, kHeaderSchema = 1, kHeaderDictionaryBatch = 2, kHeaderRecordBatch = 3 };

}  // namespace columnar::detail
