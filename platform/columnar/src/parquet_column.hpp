#pragma once
// Decoding one flat column chunk of a row group into an Array: pages v1 and v2,
// dictionary pages, every value encoding under decoder/, SNAPPY or no compression.
#include <cstdint>
#include <string>

#include "columnar/types.hpp"
#include "common/result.hpp"
#include "decoder/values.hpp"
#include "bytes.hpp"
#include "parquet_meta.hpp"
#include "source.hpp"

namespace columnar::detail::parquet {

// A top-level column of the file as the reader sees it.
struct LeafColumn {
  std::string name;
  std::size_t leaf_index = 0;  // position among the schema's leaves = chunk index in a row group
  PhysicalType physical = PhysicalType::Boolean;
  std::int32_t type_length = 0;  // FIXED_LEN_BYTE_ARRAY
  int max_def = 0;               // 0 REQUIRED, 1 OPTIONAL
  IntKind int_kind = IntKind::Int64;
  bool materializable = false;   // flat and of a type we decode
  DataType type;                 // the Arrow type the batches carry
};

// Buffers one reader keeps from chunk to chunk: a chunk's bytes and a page's
// decompressed bytes are needed only while the chunk is decoded, and fresh
// memory for every chunk would be faulted in anew each time.
struct ChunkScratch {
  RawBuffer data;
  RawBuffer page;
};

[[nodiscard]] crv::Result<Array> read_column_chunk(const Source& source, const ColumnMeta& chunk, std::int64_t num_rows,
                                                   const LeafColumn& column, ChunkScratch& scratch);

}  // namespace columnar::detail::parquet
