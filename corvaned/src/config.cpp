/*
 * Builds the daemon's configuration from environment variables and returns the first error it
 * meets. The helpers read a variable as raw bytes or as UTF-8 text, parse it, and give back a
 * Result whose error quotes the bad value. Config::from_env calls them in an order that matters:
 * the storage directory is needed to find the backend directory and the secret, and the daemon's
 * own port must be known before a free port is picked for the backend, so that the two differ.
 */
#include "corvaned/config.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "corvaned/jwt_secret.hpp"
#include "corvaned/logging.hpp"
#include "text.hpp"

#ifndef CORVANED_BUILD_BACKEND_PARENT
// With this empty default resolve_backend_dir has no build-time candidate and skips that step.
#define CORVANED_BUILD_BACKEND_PARENT ""
#endif

namespace corvaned {
namespace fs = std::filesystem;

namespace config {

// The value is copied because getenv points into the environment, which a later change could
// overwrite. A variable that is set but empty gives an empty string, not nullopt.
std::optional<std::string> env_raw(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// A value that is not valid UTF-8 counts as unset, so callers use their default instead of
// failing. Paths are read with env_raw, since a file name may hold other bytes.
std::optional<std::string> env_text(const char* name) {
  auto value = env_raw(name);
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// Takes decimal digits with optional blanks around them and one leading plus. A lone "+", "-1" and
// "1 2" are errors, as is an empty text. The limit `max` must be at least 9, because a digit is
// subtracted from it below.
crv::Result<std::uint64_t> parse_unsigned(std::string_view raw, std::uint64_t max) {
  std::string_view digits = text::trim(raw);
  if (digits.empty()) return crv::fail("cannot parse integer from empty string");
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return crv::fail("invalid digit found in string");
  std::uint64_t value = 0;
  // The digits are checked in a pass of their own, so a long number with a stray letter is
  // reported as an invalid digit and not as too large.
  for (char c : digits) {
    if (c < '0' || c > '9') return crv::fail("invalid digit found in string");
  }
  for (char c : digits) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so `value` cannot wrap. With max 65535 and value 6553,
    // digit 5 gives a bound of 6553 and passes, while digit 6 gives (65535 - 6) / 10 = 6552 and is
    // refused.
    if (value > (max - digit) / 10) return crv::fail("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

std::string invalid_text(const char* name, std::string_view raw) {
  return "invalid " + std::string(name) + "=" + logging::debug_quote(raw);
}

// Three outcomes: unset gives the default, malformed text gives an error, and a number that fits
// 64 bits but is too long a time is cut down.
crv::Result<std::chrono::seconds> parse_duration_env(const char* name, std::uint64_t default_secs) {
  auto raw = env_text(name);
  if (!raw) return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(default_secs));
  auto value = parse_unsigned(*raw, UINT64_MAX);
  if (!value) return crv::wrap(invalid_text(name, *raw), value.error());
  // whole seconds beyond what the clock can hold are clamped rather than wrapped
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX / 1000000000);
  // kMax is 9223372036, the whole seconds that still fit a signed 64-bit count of nanoseconds.
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(*value > kMax ? kMax : *value));
}

}  // namespace config

namespace {

// Accepts 0 to 65535. Only an unset variable takes the fallback; one that is set but empty is a
// parse error.
crv::Result<std::uint16_t> port_env(const char* name, std::uint16_t fallback) {
  auto raw = config::env_text(name);
  if (!raw) return fallback;
  auto value = config::parse_unsigned(*raw, 65535);
  if (!value) return crv::wrap(config::invalid_text(name, *raw), value.error());
  return static_cast<std::uint16_t>(*value);
}

// Unknown words count as off and raise no error, so a misspelt value behaves like an unset one.
bool switch_env(const char* name) {
  auto raw = config::env_text(name);
  if (!raw) return false;
  std::string value = text::ascii_lower(text::trim(*raw));
  return value == "1" || value == "on" || value == "yes" || value == "true";
}

bool has_backend_package(const fs::path& dir) {
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  std::error_code ec;
  return fs::is_directory(dir / "backend", ec);
}

crv::Result<fs::path> current_exe() {
#ifdef __APPLE__
  uint32_t size = 0;
  // The call with a null buffer only stores the needed size, which the second call then uses.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return crv::wrap("current_exe failed", crv::Error("path too long"));
  // Cuts the string at the terminator, which the buffer had to make room for but the path must not
  // contain.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return fs::path(buffer);
#else
  std::error_code ec;
  // This link points to the running binary, so the result does not depend on the working directory
  // or on how the daemon was started.
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return crv::wrap("current_exe failed", crv::Error(text::os_error(ec.value())));
  return path;
#endif
}

std::string missing_backend_text(const std::string& dir) {
  return "CORVANE_BACKEND_DIR=" + logging::debug_quote(dir) +
         " does not contain a `backend/` package. Point it at the directory with backend/main.py (usually "
         "`<install-root>/crv`), or set CORVANE_BACKEND_FROZEN=1 if you're running a self-contained backend binary.";
}

// Tries the explicit variable, then for a frozen backend the storage directory, then `crv` beside
// the executable, then the build-time path. An explicit directory without the package is an error
// and does not fall through to the later candidates.
crv::Result<fs::path> resolve_backend_dir(bool frozen, const fs::path& storage_dir) {
  if (auto given = config::env_raw("CORVANE_BACKEND_DIR")) {
    // A frozen backend brings its own code, so the path is taken without looking for a `backend/`
    // package.
    if (frozen) return fs::path(*given);
    if (!has_backend_package(*given)) return crv::fail(missing_backend_text(*given));
    return fs::path(*given);
  }
  if (frozen) return storage_dir;
  auto exe = current_exe();
  if (!exe) return tl::unexpected(exe.error());
  if (exe->has_parent_path()) {
    fs::path candidate = exe->parent_path() / "crv";
    if (has_backend_package(candidate)) return candidate;
  }
  fs::path built = CORVANED_BUILD_BACKEND_PARENT;
  if (!built.empty() && has_backend_package(built)) return built;
  return crv::fail(
      "Could not locate the backend directory. Set CORVANE_BACKEND_DIR to the path that contains `backend/main.py`.");
}

// Binds a loopback socket to a port the kernel picks; -1 on failure (errno set).
int bind_ephemeral_loopback(std::uint16_t& port) {
  // SOCK_CLOEXEC keeps the descriptor from leaking into a program started by another thread
  // meanwhile.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to choose; getsockname then reads back which port it chose.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // close may change errno, which the caller turns into its message, so it is saved and put
    // back.
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// A free loopback port other than `avoid`: the daemon's own port may have been
// freed a moment ago (a caller probing for a free one), and the kernel would
// then hand it out again.
crv::Result<std::uint16_t> reserve_loopback_port(std::uint16_t avoid) {
  // The socket is closed before the return, so that the port can be bound by whoever receives the
  // number.
  std::uint16_t port = 0;
  int fd = bind_ephemeral_loopback(port);
  if (fd < 0) return crv::wrap("failed to reserve ephemeral loopback port", crv::Error(text::os_error(errno)));
  if (port == avoid) {
    // Held while asking again, so the second answer differs.
    int second = bind_ephemeral_loopback(port);
    // Read before the close below, which could overwrite it; it matters only if the second attempt
    // failed.
    int err = errno;
    ::close(fd);
    if (second < 0) return crv::wrap("failed to reserve ephemeral loopback port", crv::Error(text::os_error(err)));
    fd = second;
  }
  ::close(fd);
  return port;
}

crv::Result<boost::asio::ip::address> bind_env() {
  auto raw = config::env_text("CORVANED_BIND");
  if (!raw) return boost::asio::ip::make_address_v4("127.0.0.1");
  std::string value(text::trim(*raw));
  boost::system::error_code ec;
  // The parser accepts a zone, as in "fe80::1%eth0", so the percent sign needs its own test
  // afterwards.
  auto address = boost::asio::ip::make_address(value, ec);
  // no zone ids, no host names: plain dotted IPv4 or standard IPv6 text only
  if (ec || value.find('%') != std::string::npos)
    return crv::wrap(config::invalid_text("CORVANED_BIND", *raw), crv::Error("invalid IP address syntax"));
  return address;
}

}  // namespace

crv::Result<Config> Config::from_env() {
  Config cfg;
  auto python = config::env_raw("CORVANE_PYTHON");
  cfg.python_cmd = python ? fs::path(*python) : fs::path("python3");
  cfg.frozen_backend = switch_env("CORVANE_BACKEND_FROZEN");

  auto storage = config::env_raw("STORAGE_DIR");
  if (!storage)
    return crv::fail(
        "STORAGE_DIR is required. Point it at the zentha storage root (the directory that holds `fragments/`, "
        "`ipc/`, `wal/`, etc).");
  cfg.storage_dir = *storage;

  // Both arguments must be filled in by now: the frozen flag decides whether a package is looked
  // for, and the storage directory is the frozen fallback.
  auto backend_dir = resolve_backend_dir(cfg.frozen_backend, cfg.storage_dir);
  if (!backend_dir) return tl::unexpected(backend_dir.error());
  cfg.backend_dir = *backend_dir;

  if (auto zentha = config::env_raw("ZENTHA_PATH")) cfg.zentha_path = fs::path(*zentha);
  if (auto ontology = config::env_raw("ONTOLOGY_PATH")) cfg.ontology_path = fs::path(*ontology);

  // Uses the same reader as port_env, so both agree on what counts as given and the fallback of 0
  // below is never taken.
  const bool backend_port_given = config::env_text("CORVANE_BACKEND_PORT").has_value();
  if (backend_port_given) {
    auto port = port_env("CORVANE_BACKEND_PORT", 0);
    if (!port) return tl::unexpected(port.error());
    cfg.backend_port = *port;
  }

  auto secret = jwt_secret::resolve_or_mint(cfg.storage_dir);
  if (!secret) return tl::unexpected(secret.error());
  cfg.jwt_secret = std::move(*secret);

  // An empty variable is treated like an unset one and leaves the member as it was.
  if (auto origins = config::env_text("CORS_ORIGINS"); origins && !origins->empty()) cfg.cors_origins = *origins;

  auto bind = bind_env();
  if (!bind) return tl::unexpected(bind.error());
  cfg.bind = *bind;

  auto port = port_env("CORVANED_PORT", 9370);
  if (!port) return tl::unexpected(port.error());
  cfg.port = *port;

  // Has to wait until cfg.port is set, because that is the port to avoid.
  if (!backend_port_given) {
    auto reserved = reserve_loopback_port(cfg.port);
    if (!reserved) return tl::unexpected(reserved.error());
    cfg.backend_port = *reserved;
  }

  // A reserved port differs already, so this catches a backend port given by hand that equals the
  // daemon's.
  if (cfg.port == cfg.backend_port)
    return crv::fail("CORVANED_PORT (" + std::to_string(cfg.port) + ") must differ from CORVANE_BACKEND_PORT (" +
                     std::to_string(cfg.backend_port) + ") \xE2\x80\x94 they run side by side.");

  // Ties a variable to its default and to the member it fills; a further duration needs only a row
  // in the table.
  struct DurationSetting {
    const char* name;
    std::uint64_t fallback;
    std::chrono::seconds Config::*field;
  };
  static constexpr DurationSetting kDurations[] = {
      {"CORVANED_CHILD_READY_TIMEOUT_SECS", 60, &Config::child_ready_timeout},
      {"CORVANED_RESTART_INITIAL_BACKOFF_SECS", 1, &Config::restart_initial_backoff},
      {"CORVANED_RESTART_MAX_BACKOFF_SECS", 30, &Config::restart_max_backoff},
      {"CORVANED_RESTART_WINDOW_SECS", 60, &Config::restart_window},
  };
  for (const auto& setting : kDurations) {
    auto value = config::parse_duration_env(setting.name, setting.fallback);
    if (!value) return tl::unexpected(value.error());
    // The dot in setting.field binds tighter than `.*`, so this writes the member of cfg that the
    // row points to.
    cfg.*setting.field = *value;
  }

  // When unset, the member keeps the default it was constructed with.
  if (auto raw = config::env_text("CORVANED_RESTART_MAX_CONSECUTIVE")) {
    auto value = config::parse_unsigned(*raw, UINT32_MAX);
    if (!value) return crv::wrap(config::invalid_text("CORVANED_RESTART_MAX_CONSECUTIVE", *raw), value.error());
    cfg.restart_max_consecutive = static_cast<std::uint32_t>(*value);
  }
  return cfg;
}

std::string Config::public_url() const {
  std::string host;
  if (bind.is_v4() && bind.to_v4().is_unspecified()) {
    host = "0.0.0.0";
  } else if (bind.is_v6() && bind.to_v6().is_unspecified()) {
    host = "[::]";
  } else {
    host = bind.to_string();
  }
  return "http://" + host + ":" + std::to_string(port);
}

}  // namespace corvaned
