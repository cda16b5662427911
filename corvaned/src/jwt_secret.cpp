#include "corvaned/jwt_secret.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "corvaned/config.hpp"
#include "corvaned/logging.hpp"
#include "corvaned/service_token.hpp"
#include "text.hpp"

namespace corvaned::jwt_secret {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "corvaned::jwt_secret";

crv::Error os(int err) { return crv::Error(text::os_error(err)); }

// Writes the secret to a fresh temporary sibling that only the owner can read,
// then renames it over the secret file. The temporary file is created
// exclusively and never through a symlink, so nobody can pre-plant it.
crv::Status persist(const fs::path& path, const std::string& secret) {
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return crv::wrap("failed to create " + dir.string(), os(ec.value()));
  }
  fs::path tmp = path;
  tmp.replace_extension("jwt_secret.tmp");
  std::string open_context = "failed to open " + tmp.string() + " for write";
  // A leftover from an interrupted run (or anything planted there) is removed,
  // not opened: unlink never follows a symlink.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return crv::wrap(open_context, os(errno));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return crv::wrap(open_context, os(errno));
  // From here on the temporary file is ours: every failure removes it, so an
  // unwritable disk leaves nothing behind.
  auto discard = [&](crv::Error error) -> crv::Status {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return tl::unexpected(std::move(error));
  };
  const char* data = secret.data();
  std::size_t left = secret.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return discard(os(errno).context("failed to write " + tmp.string()));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return discard(os(errno).context("failed to write " + tmp.string()));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return discard(os(errno).context("failed to stat " + tmp.string()));
  // the creation mode passed through the umask; make it exactly 0600
  if (::fchmod(fd, 0600) != 0) return discard(os(errno).context("failed to chmod " + tmp.string()));
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return discard(os(errno).context("failed to write " + tmp.string()));
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return discard(os(errno).context("failed to rename " + tmp.string() + " -> " + path.string()));
  return {};
}

}  // namespace

crv::Result<std::optional<std::string>> read_if_present(const fs::path& path) {
  std::string context = "failed to read " + path.string();
  // Whatever sits at the path is looked at before it is opened: a FIFO would
  // block the start, a device could be read forever, and a link could lead
  // anywhere. Only a regular file of a secret's size is read.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return crv::wrap(context, os(errno));
  }
  if (!S_ISREG(st.st_mode)) return crv::wrap(context, crv::Error("not a regular file"));
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // gone since the look: no secret there
    if (errno == ENOENT) return std::optional<std::string>{};
    return crv::wrap(context, os(errno));
  }
  // what was opened, which may have been swapped in since the look
  const int stat_rc = ::fstat(fd, &st);
  const int stat_err = errno;
  if (stat_rc != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return crv::wrap(context, stat_rc != 0 ? os(stat_err) : crv::Error("not a regular file"));
  }
  const auto too_large = [&] {
    ::close(fd);
    return crv::wrap(context, crv::Error("larger than " + std::to_string(kMaxFileBytes) + " bytes"));
  };
  if (st.st_size > static_cast<off_t>(kMaxFileBytes)) return too_large();
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return crv::wrap(context, os(err));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > kMaxFileBytes) return too_large();  // grew while read
  }
  ::close(fd);
  if (!text::is_valid_utf8(content)) return crv::wrap(context, crv::Error("stream did not contain valid UTF-8"));
  std::string_view trimmed = text::trim(content);
  if (trimmed.empty()) {
    logging::warn(kTarget, "JWT secret file is empty; re-minting", {{"path", path.string()}});
    return std::optional<std::string>{};
  }
  return std::optional<std::string>(std::string(trimmed));
}

crv::Result<std::string> resolve_or_mint(const fs::path& storage_dir) {
  if (auto value = config::env_text("JWT_SECRET"); value && !value->empty()) {
    std::string_view trimmed = text::trim(*value);
    if (!trimmed.empty() && trimmed != kPlaceholder) {
      logging::debug(kTarget, "JWT_SECRET resolved from env override");
      return std::string(trimmed);
    }
    logging::warn(kTarget, "ignoring weak/empty JWT_SECRET env override; using persisted secret instead");
  }

  fs::path path = storage_dir / ".jwt_secret";
  auto existing = read_if_present(path);
  if (!existing) return tl::unexpected(existing.error());
  if (*existing) {
    logging::debug(kTarget, "JWT_SECRET loaded from disk", {{"path", path.string()}});
    return std::move(**existing);
  }

  std::string secret = service_token::random_hex(32);
  if (auto persisted = persist(path, secret); !persisted) {
    return crv::wrap("failed to persist JWT secret to " + path.string() +
                         ". The daemon needs a writable storage root \xE2\x80\x94 check STORAGE_DIR permissions.",
                     persisted.error());
  }
  logging::info(kTarget, "JWT_SECRET minted for first-run install", {{"path", path.string()}});
  return secret;
}

}  // namespace corvaned::jwt_secret
