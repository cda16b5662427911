#pragma once
// Readers of Parquet and Arrow IPC files into record batches.
//
//   auto reader = columnar::open_parquet(path);          // or open_arrow_ipc(path)
//   if (!reader) return crv::wrap("read fragments", reader.error());
//   const columnar::Schema& schema = (*reader)->schema();
//   for (std::size_t batch_idx = 0; batch_idx < (*reader)->num_batches(); ++batch_idx) {
//     auto batch = (*reader)->read_batch(batch_idx, {"object_key", "version"});
//     if (!batch) continue;   // a batch that fails to decode does not spoil the others
//     ...
//   }
//
// Parquet columns come back with the Arrow type the embedded Arrow schema (or, without
// one, the Parquet annotations) gives them, except that a text or binary chunk whose
// pages are dictionary-encoded comes back as a Dictionary<int32, that type> array;
// Array::value_bytes reads either form. A reader serves one thread at a time.
//
// Opening a path opens the file read-only and takes a shared advisory whole-file lock
// (flock LOCK_SH), waiting until it is granted; the lock is held until the reader is
// destroyed. Every failure (bad magic, truncated footer, corrupt metadata or pages, an
// unsupported codec, encoding or type) is an error value with a text naming it; no
// input makes the readers crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "columnar/types.hpp"
#include "common/result.hpp"

namespace columnar {

enum class FileFormat : std::uint8_t { Parquet, ArrowIpc };

struct OpenOptions {
  // Take flock(LOCK_SH) on the open file and wait for it. Only file paths lock.
  bool shared_lock = true;
};

// Names of top-level columns to decode; names the file lacks are left out of the batch.
using Projection = std::vector<std::string>;

class TableReader {
 public:
  virtual ~TableReader() = default;
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;

  virtual FileFormat format() const = 0;
  // Top-level fields of the file, with Arrow types.
  virtual const Schema& schema() const = 0;
  // Parquet: one batch per row group. Arrow IPC: one per record batch.
  virtual std::size_t num_batches() const = 0;
  virtual std::int64_t batch_num_rows(std::size_t batch_idx) const = 0;
  virtual std::int64_t num_rows() const = 0;
  // Decodes the projected columns of one batch. batch_idx must be < num_batches()
  // (an out-of-range index is an error, not undefined).
  [[nodiscard]] virtual crv::Result<RecordBatch> read_batch(std::size_t batch_idx,
                                                            const Projection& columns) = 0;

 protected:
  TableReader() = default;
};

[[nodiscard]] crv::Result<std::unique_ptr<TableReader>> open_parquet(const std::filesystem::path& path,
                                                                     const OpenOptions& options = {});
[[nodiscard]] crv::Result<std::unique_ptr<TableReader>> open_arrow_ipc(const std::filesystem::path& path,
                                                                       const OpenOptions& options = {});
// Either format, told apart by the file's leading magic bytes.
[[nodiscard]] crv::Result<std::unique_ptr<TableReader>> open_file(const std::filesystem::path& path,
                                                                  const OpenOptions& options = {});

// The same readers over bytes already in memory (no file, no lock).
[[nodiscard]] crv::Result<std::unique_ptr<TableReader>> parquet_from_buffer(std::string bytes);
[[nodiscard]] crv::Result<std::unique_ptr<TableReader>> arrow_ipc_from_buffer(std::string bytes);

}  // namespace columnar
