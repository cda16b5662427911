/*
 * Gives random access to a fixed range of bytes, held either in an open file or in an owned
 * string. The size is recorded once at creation, and both read overloads check against it before
 * pread_all fetches the bytes. A negative fd_ marks the in-memory case.
 */
#include "source.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace columnar::detail {

namespace {
std::string errno_text(int err) { return std::strerror(err); }
}  // namespace

crv::Result<std::unique_ptr<Source>> Source::open_file(const std::filesystem::path& path, bool shared_lock) {
  std::unique_ptr<Source> src(new Source());
  src->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Returning early is enough on each failure path here, as the destructor closes the descriptor
  // if one was opened.
  if (src->fd_ < 0) return crv::fail("open " + path.string() + ": " + errno_text(errno));
  if (shared_lock) {
    // Waits while a writer holds the exclusive lock; a signal only restarts the wait.
    while (::flock(src->fd_, LOCK_SH) != 0) {
      if (errno != EINTR) return crv::fail("lock " + path.string() + ": " + errno_text(errno));
    }
  }
  // The size is taken after the lock is held, so it includes what a writer finished while this
  // call was waiting.
  struct stat st {};
  if (::fstat(src->fd_, &st) != 0) return crv::fail("stat " + path.string() + ": " + errno_text(errno));
  // Reads need a fixed size and positioned access, which a pipe or a directory does not offer.
  if (!S_ISREG(st.st_mode)) return crv::fail("open " + path.string() + ": not a regular file");
  src->size_ = static_cast<std::uint64_t>(st.st_size);
  return src;
}

std::unique_ptr<Source> Source::from_buffer(std::string bytes) {
  std::unique_ptr<Source> src(new Source());
  src->size_ = bytes.size();
  src->buffer_ = std::move(bytes);
  return src;
}

Source::~Source() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the flock
}

crv::Status Source::check_range(std::uint64_t offset, std::uint64_t length) const {
  // Written as a subtraction because offset + length could wrap around. With 100 bytes, offset 90
  // and length 20, 20 exceeds the remaining 10 and the read is refused.
  if (offset > size_ || length > size_ - offset) {
    return crv::fail("read of " + std::to_string(length) + " bytes at offset " + std::to_string(offset) +
                     " runs past the end of the file (" + std::to_string(size_) + " bytes)");
  }
  return {};
}

// Relies on the caller having checked the range; the memory branch copies without looking at the
// size.
crv::Status Source::pread_all(std::uint64_t offset, std::uint64_t length, char* out) const {
  if (length == 0) return {};
  if (fd_ < 0) {
    std::memcpy(out, buffer_.data() + offset, static_cast<std::size_t>(length));
    return {};
  }
  std::size_t done = 0;
  while (done < length) {
    // pread may return fewer bytes than asked, so the loop continues from done. It takes an
    // explicit offset and leaves the descriptor's file position alone.
    ssize_t got = ::pread(fd_, out + done, static_cast<std::size_t>(length) - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return crv::fail("read: " + errno_text(errno));
    }
    // The range was valid when the file was opened, so reaching the end now means the file shrank;
    // without this test the loop would never finish.
    if (got == 0) return crv::fail("read: file ended early (was it truncated while open?)");
    done += static_cast<std::size_t>(got);
  }
  return {};
}

crv::Status Source::read(std::uint64_t offset, std::uint64_t length, std::string& out) const {
  auto st = check_range(offset, length);
  if (!st) return st;
  // Resized only after the range check, so an absurd length from a damaged file fails before any
  // memory is requested.
  out.resize(static_cast<std::size_t>(length));
  return pread_all(offset, length, out.data());
}

crv::Status Source::read(std::uint64_t offset, std::uint64_t length, RawBuffer& out) const {
  auto st = check_range(offset, length);
  if (!st) return st;
  return pread_all(offset, length, out.reset(static_cast<std::size_t>(length)));
}

}  // namespace columnar::detail
