/*
 * Installs, starts, queries and removes the background daemon as a per-user launch agent on macOS.
 * ensure_loaded renders the property list, replaces the one on disk if the text differs, has
 * launchctl load or reload the job, and then asks for the status again. The state is worked out
 * from two facts, whether the plist exists and whether launchctl can list the label. Every
 * launchctl run is a child process with a time limit.
 */
#include "desktop/connection/launch_agent.hpp"

#include <unistd.h>

#include <cstdio>

#include "desktop/process.hpp"
#include "desktop/text.hpp"

namespace crv::desktop::connection {

namespace fs = std::filesystem;

const char* status_json(HeadlessStatus s) {
  switch (s) {
    case HeadlessStatus::NotInstalled: return "notinstalled";
    case HeadlessStatus::InstalledNotLoaded: return "installednotloaded";
    case HeadlessStatus::Loaded: return "loaded";
  }
  return "notinstalled";
}

const char* status_readable(HeadlessStatus s) {
  switch (s) {
    case HeadlessStatus::NotInstalled: return "NotInstalled";
    case HeadlessStatus::InstalledNotLoaded: return "InstalledNotLoaded";
    case HeadlessStatus::Loaded: return "Loaded";
  }
  return "NotInstalled";
}

Json EnsureLoadedReport::to_json() const {
  Json j = Json::object();
  j["plist_path"] = plist_path;
  j["status"] = status_json(status);
  j["plist_rewritten"] = plist_rewritten;
  j["load_invoked"] = load_invoked;
  return j;
}

Result<PlistPaths> plist_paths(const Environment& env) {
  auto home = env.get("HOME");
  if (!home) return fail("HOME not set");
  fs::path dir = fs::path(*home) / "Library" / "LaunchAgents";
  return PlistPaths{dir, dir / (std::string(kAgentLabel) + ".plist")};
}

// This is the size in bytes, so two builds of equal length give the same number. A file whose size
// can't be read gives 0.
std::uint64_t binary_fingerprint(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

// Works one character at a time, so the ampersands it inserts are not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c". Quotes stay as they are, which suits text between tags but not attribute
// values.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The same parameters and binary sizes must give the same bytes, because ensure_loaded compares
// the text with the file on disk. A time or a random value in here would force a reload on every
// call.
std::string render_plist(const PlistParams& p) {
  auto esc = [](const fs::path& x) { return xml_escape(path_text(x)); };
  std::string backend_size = p.backend ? std::to_string(binary_fingerprint(*p.backend)) : "0";
  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  // The sizes stand in an XML comment, which has no effect on the job itself. They make the text
  // change with the binary: a daemon that grows from 1000 to 1200 bytes leads to a rewrite and
  // reload although its path is the same.
  s += "<!-- binary-fingerprint corvaned=" + std::to_string(binary_fingerprint(p.daemon_executable)) +
       " backend=" + backend_size + " -->\n";
  s += "<plist version=\"1.0\">\n<dict>\n";
  s += "  <key>Label</key>\n  <string>" + std::string(kAgentLabel) + "</string>\n\n";
  s += "  <key>ProgramArguments</key>\n  <array>\n    <string>" + esc(p.daemon_executable) +
       "</string>\n  </array>\n\n";
  s += "  <key>RunAtLoad</key>\n  <true/>\n\n";
  // launchd starts the daemon again after a crash or a non-zero exit, but leaves it down after a
  // clean exit.
  s += "  <key>KeepAlive</key>\n  <dict>\n    <key>SuccessfulExit</key>\n    <false/>\n"
       "    <key>Crashed</key>\n    <true/>\n  </dict>\n\n";
  // launchd leaves at least five seconds between two starts, which slows down a daemon that keeps
  // failing.
  s += "  <key>ThrottleInterval</key>\n  <integer>5</integer>\n\n";
  s += "  <key>EnvironmentVariables</key>\n  <dict>\n";
  // The value is written as given, so callers must escape it first.
  auto var = [&](const char* name, const std::string& value) {
    s += "    <key>" + std::string(name) + "</key>\n    <string>" + value + "</string>\n";
  };
  var("STORAGE_DIR", esc(p.storage.root));
  var("ZENTHA_PATH", esc(p.storage.store_file));
  var("CORVANED_BIND", xml_escape(p.bind));
  var("CORVANED_PORT", std::to_string(p.port));
  if (p.ontology && !esc(*p.ontology).empty()) var("ONTOLOGY_PATH", esc(*p.ontology));
  // The three variables are written together or not at all, and an empty path counts as no
  // backend.
  if (p.backend && !esc(*p.backend).empty()) {
    var("CORVANE_PYTHON", esc(*p.backend));
    var("CORVANE_BACKEND_FROZEN", "1");
    var("CORVANE_BACKEND_DIR", esc(p.storage.root));
  }
  s += "  </dict>\n\n";
  s += "  <key>StandardOutPath</key>\n  <string>" + esc(p.stdout_log) + "</string>\n";
  s += "  <key>StandardErrorPath</key>\n  <string>" + esc(p.stderr_log) + "</string>\n\n";
  s += "  <key>ProcessType</key>\n  <string>Background</string>\n</dict>\n</plist>\n";
  return s;
}

Status run_launchctl(const Launchctl& lc, const std::vector<std::string>& args) {
  auto r = run_program(lc.program, args, "", lc.limit);
  if (!r) return fail("spawn launchctl: " + r.error().full());
  // Tested before the exit code, so a run that was cut off is reported as a timeout whatever code
  // it holds.
  if (r->timed_out) {
    return fail("launchctl " + debug_list(args) + " failed: no answer within " + format_duration(lc.limit));
  }
  if (r->exit_code != 0) {
    return fail("launchctl " + debug_list(args) + " failed: " + std::string(trim(lossy_utf8(r->err))));
  }
  return {};
}

// With -w, launchctl also clears the job's disabled mark on load and sets it on unload, so the
// choice lasts beyond this login.
Status launchctl_load(const Launchctl& lc, const fs::path& plist) {
  return run_launchctl(lc, {"load", "-w", plist.native()});
}
Status launchctl_unload(const Launchctl& lc, const fs::path& plist) {
  return run_launchctl(lc, {"unload", "-w", plist.native()});
}
// With -k, a running instance is killed before the new start. For user 501 the target is gui/501/
// followed by the label.
Status launchctl_kickstart(const Launchctl& lc) {
  return run_launchctl(lc, {"kickstart", "-k", "gui/" + std::to_string(::getuid()) + "/" + kAgentLabel});
}

Result<HeadlessStatus> status(const Environment& env, const Launchctl& lc) {
  auto paths = plist_paths(env);
  if (!paths) return tl::unexpected(paths.error());
  std::error_code ec;
  // Without a plist the answer is given at once and launchctl is not asked.
  if (!fs::is_regular_file(paths->plist, ec)) return HeadlessStatus::NotInstalled;
  auto r = run_program(lc.program, {"list", kAgentLabel}, "", lc.limit);
  if (!r) return fail("run launchctl list: " + r.error().full());
  if (r->timed_out) return fail("run launchctl list: no answer within " + format_duration(lc.limit));
  // Any non-zero exit is read as not loaded; only a failed start or a timeout of launchctl is an
  // error.
  return r->exit_code == 0 ? HeadlessStatus::Loaded : HeadlessStatus::InstalledNotLoaded;
}

// A failure to create the folder is ignored, and the paths are returned either way.
std::pair<fs::path, fs::path> default_log_paths(const fs::path& ald) {
  std::error_code ec;
  fs::create_directories(ald / "logs", ec);
  return {ald / "logs" / "corvaned.out.log", ald / "logs" / "corvaned.err.log"};
}

Result<EnsureLoadedReport> ensure_loaded(const Environment& env, const Launchctl& lc, const PlistParams& p) {
  auto paths = plist_paths(env);
  if (!paths) return tl::unexpected(paths.error());
  std::string text = render_plist(p);
  bool rewritten = false;
  auto existing = read_file(paths->plist);
  // A plist that can't be read is treated like one that differs and is written anew.
  if (!existing || *existing != text) {
    std::error_code ec;
    fs::create_directories(paths->dir, ec);
    if (ec) return fail("create LaunchAgents dir: " + os_error_text(ec));
    fs::path tmp = paths->dir / (std::string(kAgentLabel) + ".plist.tmp");
    if (auto w = write_file(tmp, text); !w) return fail("write plist tmp: " + w.error().full());
    if (::rename(tmp.c_str(), paths->plist.c_str()) != 0) return fail("rename plist: " + os_error_text(errno));
    rewritten = true;
  }
  auto st = status(env, lc);
  if (!st) return tl::unexpected(st.error());
  bool load_invoked = false;
  // A job that is not loaded gets loaded even if the text is unchanged. A loaded one is reloaded
  // only after a rewrite, since launchd keeps the definition it read at load time. The result of
  // the unload is dropped, and the load after it decides.
  if (*st != HeadlessStatus::Loaded) {
    if (auto l = launchctl_load(lc, paths->plist); !l) return tl::unexpected(l.error());
    load_invoked = true;
  } else if (rewritten) {
    (void)launchctl_unload(lc, paths->plist);
    if (auto l = launchctl_load(lc, paths->plist); !l) return tl::unexpected(l.error());
    load_invoked = true;
  }
  // The first answer dates from before the load, so the report needs a fresh one.
  auto after = status(env, lc);
  if (!after) return tl::unexpected(after.error());
  return EnsureLoadedReport{path_text(paths->plist), *after, rewritten, load_invoked};
}

Result<Json> cmd_get_headless_status(const Environment& env, const Launchctl& lc) {
  auto st = status(env, lc);
  if (!st) return tl::unexpected(st.error());
  return Json(status_json(*st));
}

Result<Json> cmd_uninstall_headless_daemon(const Environment& env, const Launchctl& lc) {
  auto paths = plist_paths(env);
  if (!paths) return tl::unexpected(paths.error());
  std::error_code ec;
  // symlink_status does not follow links, so a link with a missing target is removed too. The
  // unload comes before the unlink because launchctl reads the plist at that path. With no plist
  // the command succeeds, so it can be repeated.
  if (fs::exists(fs::symlink_status(paths->plist, ec))) {
    (void)launchctl_unload(lc, paths->plist);
    if (::unlink(paths->plist.c_str()) != 0) return fail("remove plist: " + os_error_text(errno));
  }
  return Json(nullptr);
}

}  // namespace crv::desktop::connection
