#pragma once
// Where a reader's bytes come from: an open, shared-locked file read with pread,
// or a buffer already in memory. Reads are bounds-checked against the size.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bytes.hpp"
#include "common/result.hpp"

namespace columnar::detail {

class Source {
 public:
  static crv::Result<std::unique_ptr<Source>> open_file(const std::filesystem::path& path, bool shared_lock);
  static std::unique_ptr<Source> from_buffer(std::string bytes);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  std::uint64_t size() const { return size_; }
  // Reads exactly `length` bytes at `offset` into `out` (replacing its contents).
  [[nodiscard]] crv::Status read(std::uint64_t offset, std::uint64_t length, std::string& out) const;
  [[nodiscard]] crv::Status read(std::uint64_t offset, std::uint64_t length, RawBuffer& out) const;

 private:
  Source() = default;
  crv::Status check_range(std::uint64_t offset, std::uint64_t length) const;
  crv::Status pread_all(std::uint64_t offset, std::uint64_t length, char* out) const;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string buffer_;
};

}  // namespace columnar::detail
