/*
 * Public entry points that turn a path or an in-memory buffer into a TableReader. Each one makes a
 * Source and hands its ownership to the Parquet or the Arrow IPC reader. With a path, errors
 * raised after the file is open gain the path as context; open_file also picks the format from the
 * first bytes.
 */
#include "columnar/reader.hpp"

#include "ipc_reader.hpp"
#include "parquet_reader.hpp"
#include "source.hpp"

namespace columnar {

using detail::Source;

// Goes straight to the Parquet reader. Errors from opening the source are passed on unwrapped,
// since they already name the path.
crv::Result<std::unique_ptr<TableReader>> open_parquet(const std::filesystem::path& path, const OpenOptions& options) {
  auto source = Source::open_file(path, options.shared_lock);
  if (!source) return tl::unexpected(source.error());
  auto reader = detail::open_parquet_source(std::move(*source));
  if (!reader) return crv::wrap("read " + path.string(), reader.error());
  return reader;
}

crv::Result<std::unique_ptr<TableReader>> open_arrow_ipc(const std::filesystem::path& path, const OpenOptions& options) {
  auto source = Source::open_file(path, options.shared_lock);
  if (!source) return tl::unexpected(source.error());
  auto reader = detail::open_ipc_source(std::move(*source));
  if (!reader) return crv::wrap("read " + path.string(), reader.error());
  return reader;
}

crv::Result<std::unique_ptr<TableReader>> open_file(const std::filesystem::path& path, const OpenOptions& options) {
  auto source = Source::open_file(path, options.shared_lock);
  if (!source) return tl::unexpected(source.error());
  std::string head;
  // "ARROW1" opens an IPC file; a continuation marker opens an IPC stream, which the
  // IPC reader refuses by name.
  if ((*source)->size() >= 6 && (*source)->read(0, 6, head) &&
      (head == "ARROW1" || head.compare(0, 4, "\xFF\xFF\xFF\xFF") == 0)) {
    // The source is moved only inside a chosen branch, so it is still intact for the Parquet
    // reader when the test above is false.
    auto reader = detail::open_ipc_source(std::move(*source));
    if (!reader) return crv::wrap("read " + path.string(), reader.error());
    return reader;
  }
  // Everything else lands here, including files under 6 bytes and those whose first bytes could
  // not be read; the Parquet reader then reports what is wrong.
  auto reader = detail::open_parquet_source(std::move(*source));
  if (!reader) return crv::wrap("read " + path.string(), reader.error());
  return reader;
}

// There is no path to add to an error, and from_buffer has no failure to report, so the reader's
// result is returned as it is.
crv::Result<std::unique_ptr<TableReader>> parquet_from_buffer(std::string bytes) {
  return detail::open_parquet_source(Source::from_buffer(std::move(bytes)));
}

crv::Result<std::unique_ptr<TableReader>> arrow_ipc_from_buffer(std::string bytes) {
  return detail::open_ipc_source(Source::from_buffer(std::move(bytes)));
}

}  // namespace columnar
