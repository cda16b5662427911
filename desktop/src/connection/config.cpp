/*
 * Loads, checks and stores the choice between a local, a headless and a remote connection in
 * connection.json. Setting a choice reads the stored one, lays the given parts over it, validates
 * the section that the mode uses and only then saves. Decoding is strict and goes field by field,
 * and the first error travels up as a Result with the failed step in front of its text.
 */
#include "desktop/connection/config.hpp"

#include <arpa/inet.h>

#include <cstdio>

#include "desktop/process.hpp"
#include "desktop/storage.hpp"
#include "desktop/text.hpp"

namespace crv::desktop::connection {

namespace fs = std::filesystem;

// These spellings end up in connection.json and must match those in parse_mode, or a saved file
// could not be loaded again. The last return covers a value outside the enum.
const char* mode_name(Mode m) {
  switch (m) {
    case Mode::Local: return "local";
    case Mode::Headless: return "headless";
    case Mode::Remote: return "remote";
  }
  return "local";
}

// The match is exact and case-sensitive, so "Remote" gives nullopt.
std::optional<Mode> parse_mode(std::string_view t) {
  if (t == "local") return Mode::Local;
  if (t == "headless") return Mode::Headless;
  if (t == "remote") return Mode::Remote;
  return std::nullopt;
}

Json ConnectionConfig::to_json() const {
  Json j = Json::object();
  j["mode"] = mode_name(mode);
  Json h = Json::object();
  h["bind"] = headless.bind;
  h["port"] = headless.port;
  j["headless"] = std::move(h);
  Json r = Json::object();
  r["url"] = remote.url;
  j["remote"] = std::move(r);
  return j;
}

Result<HeadlessConfig> headless_from_json(const Json& v) {
  // The position in this list is the index used below: 0 is bind, 1 is port.
  static constexpr FieldSpec kFields[] = {{"bind", true}, {"port", true}};
  auto f = record_fields(v, "struct HeadlessConfig", kFields);
  if (!f) return tl::unexpected(f.error());
  auto bind = read_string((*f)[0]);
  if (!bind) return tl::unexpected(bind.error());
  auto port = read_u16((*f)[1]);
  if (!port) return tl::unexpected(port.error());
  return HeadlessConfig{std::move(*bind), *port};
}

Result<RemoteConfig> remote_from_json(const Json& v) {
  static constexpr FieldSpec kFields[] = {{"url", true}};
  auto f = record_fields(v, "struct RemoteConfig", kFields);
  if (!f) return tl::unexpected(f.error());
  auto url = read_string((*f)[0]);
  if (!url) return tl::unexpected(url.error());
  return RemoteConfig{std::move(*url)};
}

Result<ConnectionConfig> ConnectionConfig::from_json(const Json& v) {
  static constexpr FieldSpec kFields[] = {{"mode", true}, {"headless", true}, {"remote", true}};
  auto f = record_fields(v, "struct ConnectionConfig", kFields);
  if (!f) return tl::unexpected(f.error());
  const Json& m = *(*f)[0];
  // This test has to come before get_ref, which throws when the value is not a string.
  if (!m.is_string()) return fail(invalid_type(m, "variant identifier"));
  auto mode = parse_mode(m.get_ref<const std::string&>());
  if (!mode) {
    return fail("unknown variant `" + m.get<std::string>() + "`, expected one of `local`, `headless`, `remote`");
  }
  auto h = headless_from_json(*(*f)[1]);
  if (!h) return tl::unexpected(h.error());
  auto r = remote_from_json(*(*f)[2]);
  if (!r) return tl::unexpected(r.error());
  return ConnectionConfig{*mode, std::move(*h), std::move(*r)};
}

Result<fs::path> app_local_data(const AppDirs& dirs) {
  auto ald = dirs.app_local_data();
  if (!ald) return fail("app_local_data_dir: " + ald.error().full());
  return *ald;
}

// There are three outcomes: an error, an empty optional when nothing is stored, or the parsed
// configuration. Callers have to test both layers.
Result<std::optional<ConnectionConfig>> load(const fs::path& ald) {
  fs::path file = ald / "connection.json";
  std::error_code ec;
  auto st = fs::status(file, ec);
  // A failed status query counts the same as a missing file: nothing is stored yet.
  if (ec || !fs::exists(st)) return std::optional<ConnectionConfig>{};
  auto text = read_file(file);
  if (!text) return fail("read connection.json: " + text.error().full());
  if (!is_valid_utf8(*text)) return fail("read connection.json: stream did not contain valid UTF-8");
  auto parsed = parse_json(*text);
  if (!parsed) return fail("parse connection.json: " + parsed.error().full());
  // A key that appears twice is refused, so neither of its values silently wins.
  if (parsed->first_duplicate) return fail("parse connection.json: " + *parsed->first_duplicate);
  auto cfg = ConnectionConfig::from_json(parsed->value);
  if (!cfg) return fail("parse connection.json: " + cfg.error().full());
  return std::optional<ConnectionConfig>(std::move(*cfg));
}

Status save(const fs::path& ald, const ConnectionConfig& cfg) {
  std::error_code ec;
  fs::create_directories(ald, ec);
  if (ec) return fail("create app-local-data dir: " + os_error_text(ec));
  std::string text;
  // A throw while serializing becomes an ordinary error here, before the temporary file is
  // written.
  try {
    text = to_pretty(cfg.to_json());
  } catch (const std::exception& e) {
    return fail(std::string("serialize connection.json: ") + e.what());
  }
  // The text is written beside the target and then renamed over it, so a reader finds either the
  // old file or the complete new one. Staying in one directory keeps the rename within one
  // filesystem.
  fs::path tmp = ald / "connection.json.tmp";
  if (auto w = write_file(tmp, text); !w) return fail("write connection.json.tmp: " + w.error().full());
  if (::rename(tmp.c_str(), (ald / "connection.json").c_str()) != 0)
    return fail("rename connection.json.tmp: " + os_error_text(errno));
  return {};
}

// "host/api/ " turns into "host/api/", then "host/api", then "host". The suffix is taken off once,
// so "host/api/api" ends as "host/api", and a bare "/api" ends empty.
std::string normalize_remote_url(std::string_view url) {
  std::string_view s = trim_trailing_slashes(trim(url));
  if (s.ends_with("/api")) s.remove_suffix(4);
  return std::string(trim_trailing_slashes(s));
}

bool is_ip_literal(std::string_view text) {
  std::string t(trim(text));
  unsigned char buf[16];
  return ::inet_pton(AF_INET, t.c_str(), buf) == 1 || ::inet_pton(AF_INET6, t.c_str(), buf) == 1;
}

Result<Json> cmd_get_connection_config(const AppDirs& dirs) {
  auto ald = app_local_data(dirs);
  if (!ald) return tl::unexpected(ald.error());
  auto cfg = load(*ald);
  if (!cfg) return tl::unexpected(cfg.error());
  if (!*cfg) return Json(nullptr);
  return (*cfg)->to_json();
}

Result<Json> cmd_set_connection_config(const AppDirs& dirs, const std::string& mode_text,
                                       const std::optional<HeadlessConfig>& headless,
                                       const std::optional<RemoteConfig>& remote) {
  auto mode = parse_mode(mode_text);
  if (!mode) return fail("unknown mode: " + mode_text);
  auto ald = app_local_data(dirs);
  if (!ald) return tl::unexpected(ald.error());
  auto stored = load(*ald);
  // A stored file that can't be read or parsed ends the command here, so it is not overwritten
  // with defaults.
  if (!stored) return tl::unexpected(stored.error());
  ConnectionConfig cfg = stored->value_or(ConnectionConfig{});
  cfg.mode = *mode;
  // A section that was not passed keeps its stored value, so a change of mode does not lose the
  // other mode's settings.
  if (headless) cfg.headless = *headless;
  if (remote) cfg.remote.url = normalize_remote_url(remote->url);
  // Only the section of the chosen mode is checked: port 0 passes while the mode is remote and is
  // refused once it is headless.
  switch (cfg.mode) {
    case Mode::Headless:
      if (trim(cfg.headless.bind).empty()) return fail("headless.bind is required");
      // The daemon refuses anything but an address literal at start, and the
      // launch agent would restart it in a loop.
      if (!is_ip_literal(cfg.headless.bind)) return fail("headless.bind must be an IP address");
      if (cfg.headless.port == 0) return fail("headless.port must be non-zero");
      break;
    case Mode::Remote:
      // A newly given address is already normalized at this point, so "/api" alone is refused as
      // empty.
      if (trim(cfg.remote.url).empty()) return fail("remote.url is required");
      break;
    case Mode::Local:
      break;
  }
  if (auto s = save(*ald, cfg); !s) return tl::unexpected(s.error());
  return cfg.to_json();
}

}  // namespace crv::desktop::connection
