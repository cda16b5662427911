// The plug-ins that need no toolkit: shell, opener, process, fs.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "spawn.hpp"
#include "webshell/plugins.hpp"

namespace webshell {

namespace fs = std::filesystem;

namespace {

// Callers cannot tell a missing argument from one of the wrong type: both give an empty string,
// which then meets the check that follows.
std::string text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string unknown(const Invocation& call) { return "command " + call.command + " not found"; }

// Web, mail and telephone addresses: what "shell|open" hands to the desktop.
bool openable_address(std::string_view url) {
  for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"})
    if (url.size() > prefix.size() && url.substr(0, prefix.size()) == prefix) return true;
  return false;
}

// Opening hands an address to the desktop's opener program, while "execute" runs a program in a
// spawned job and answers with its exit state and output.
class ShellPlugin : public Plugin {
 public:
  explicit ShellPlugin(OpenerOptions o) : opener_(std::move(o)) {}
  std::string_view name() const override { return "shell"; }
  void invoke(Shell& shell, const Invocation& call, Reply reply) override {
    if (call.name == "open") {
      std::string url = text_arg(call.args, "path");
      // This command is held to the fixed prefixes above and does not consult a grant scope,
      // unlike "open_url" of the opener plug-in.
      if (!openable_address(url)) return reply(crv::fail("Not allowed to open url " + url));
      auto ok = detail::spawn_detached(opener_.program, {url});
      return reply(ok ? crv::Result<Json>(Json(nullptr)) : crv::wrap("open " + url, ok.error()));
    }
    if (call.name != "execute") return reply(crv::fail(unknown(call)));

    std::string program = text_arg(call.args, "program");
    const Json options = call.args.value("options", Json::object());
    bool sidecar = options.is_object() && options.value("sidecar", false);
    // Checks the name as the page gave it, before it is turned into a path; the sidecar flag has
    // no other use here.
    if (auto ok = check_shell_program(call.auth.command_scope, program, sidecar); !ok)
      return reply(tl::unexpected(ok.error()));
    std::vector<std::string> args;
    if (auto a = call.args.find("args"); a != call.args.end() && a->is_array())
      for (const auto& v : *a)
        if (v.is_string()) args.push_back(v.get<std::string>());
    std::optional<fs::path> cwd;
    if (options.is_object() && options.contains("cwd") && options["cwd"].is_string())
      cwd = fs::path(options["cwd"].get<std::string>());

    // Granted programs are looked up in this directory whether or not they are marked as sidecars,
    // so the search path plays no part.
    auto dir = shell.executable_dir();
    if (!dir) return reply(tl::unexpected(dir.error()));
    // A sidecar lies beside the executable under the last part of its name.
    fs::path path = *dir / fs::path(program).filename();
    // The job takes its own copies because call is only a reference and may be gone by the time
    // the job runs.
    shell.spawn([path, args = std::move(args), cwd, reply = std::move(reply)] {
      auto out = detail::run_program(path, args, cwd);
      if (!out) return reply(tl::unexpected(out.error()));
      Json result = Json::object();
      // Exit code and signal are both optional; the one that is not set is sent as null, so the
      // page can tell a normal exit from a killed program.
      result["code"] = out->code ? Json(*out->code) : Json(nullptr);
      result["signal"] = out->signal ? Json(*out->signal) : Json(nullptr);
      result["stdout"] = out->stdout_text;
      result["stderr"] = out->stderr_text;
      reply(result);
    });
  }

 private:
  OpenerOptions opener_;
};

// Both commands are decided by the global scope of the grant and end in the same opener program:
// "open_url" passes it the address, the other command a folder.
class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(OpenerOptions o) : options_(std::move(o)) {}
  std::string_view name() const override { return "opener"; }
  void invoke(Shell&, const Invocation& call, Reply reply) override {
    if (call.name == "open_url") {
      std::string url = text_arg(call.args, "url");
      if (auto ok = check_opener_url(call.auth.global_scope, url); !ok) return reply(tl::unexpected(ok.error()));
      auto ok = detail::spawn_detached(options_.program, {url});
      return reply(ok ? crv::Result<Json>(Json(nullptr)) : crv::wrap("open " + url, ok.error()));
    }
    if (call.name == "reveal_item_in_dir") {
      std::string path = text_arg(call.args, "path");
      // Falls back to the first entry of "paths" when "path" is empty; further entries are not
      // looked at.
      if (path.empty())
        if (auto p = call.args.find("paths"); p != call.args.end() && p->is_array() && !p->empty() &&
                                              (*p)[0].is_string())
          path = (*p)[0].get<std::string>();
      // The scope lists addresses only; no path is ever revealed.
      bool allowed = false;
      // Refused by default: a null scope, or one whose allow entries have no "path" pattern that
      // matches, leaves allowed false.
      if (const GrantScope* scope = call.auth.global_scope)
        for (const auto& e : scope->allow)
          if (e.is_object() && e.contains("path") && e["path"].is_string() &&
              glob_match(e["path"].get<std::string>(), path))
            allowed = true;
      if (!allowed) return reply(crv::fail("Not allowed to open path " + path));
      // The opener gets the containing folder, not the item: "/home/u/a.txt" opens "/home/u".
      auto ok = detail::spawn_detached(options_.program, {fs::path(path).parent_path().string()});
      return reply(ok ? crv::Result<Json>(Json(nullptr)) : crv::wrap("reveal " + path, ok.error()));
    }
    reply(crv::fail(unknown(call)));
  }

 private:
  OpenerOptions options_;
};

class ProcessPlugin : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  void invoke(Shell& shell, const Invocation& call, Reply reply) override {
    if (call.name == "exit") {
      int code = 0;
      // A missing or non-integer code counts as 0.
      if (auto c = call.args.find("code"); c != call.args.end() && c->is_number_integer()) code = c->get<int>();
      // The reply goes out first, while the shell is still running; after the exit there may be no
      // page left to answer.
      reply(Json(nullptr));
      shell.exit(code);
    } else if (call.name == "restart") {
      reply(Json(nullptr));
      shell.restart();
    } else {
      reply(crv::fail(unknown(call)));
    }
  }
};

// Keeps the open stream between calls, so its read position is what tells the next call where to
// go on.
class LinesResource : public Resource {
 public:
  explicit LinesResource(const std::string& path) : in(path) {}
  std::ifstream in;
  std::mutex mutex;
};

class FsPlugin : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  void invoke(Shell& shell, const Invocation& call, Reply reply) override {
    // Handled before the path check because it carries a resource id and no path; the path was
    // checked when the stream was opened.
    if (call.name == "read_text_file_lines_next") return next_line(shell, call, reply);
    auto checked = shell.fs_scope().check(text_arg(call.args, "path"));
    if (!checked) return reply(tl::unexpected(checked.error()));
    // From here on the path that the scope returned is used, not the page's argument, so that what
    // was checked is what gets opened.
    const std::string path = *checked;
    const Json options = call.args.value("options", Json::object());
    std::error_code ec;

    // An error during the lookup also reads as false.
    if (call.name == "exists") return reply(Json(fs::exists(path, ec)));
    if (call.name == "mkdir") {
      bool recursive = options.is_object() && options.value("recursive", false);
      // The recursive form succeeds if the directory is already there. The plain form then returns
      // false without setting ec, which the next line turns into a "file exists" error.
      bool ok = recursive ? (fs::create_directories(path, ec), !ec) : fs::create_directory(path, ec);
      if (!ok && !ec) ec = std::make_error_code(std::errc::file_exists);
      if (ec) return reply(crv::fail("failed to create directory at path: " + path + " with error: " + ec.message()));
      return reply(Json(nullptr));
    }
    if (call.name == "read_dir") {
      Json entries = Json::array();
      // A failure to open or to advance sets ec and ends the loop; the entries gathered so far are
      // then discarded for an error.
      for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        Json e;
        e["name"] = it->path().filename().string();
        // These two tests follow links while isSymlink does not, so a link to a folder reports
        // both isDirectory and isSymlink as true.
        e["isDirectory"] = it->is_directory();
        e["isFile"] = it->is_regular_file();
        e["isSymlink"] = it->is_symlink();
        entries.push_back(std::move(e));
      }
      if (ec) return reply(crv::fail("failed to read directory at path: " + path + " with error: " + ec.message()));
      return reply(entries);
    }
    if (call.name == "read_file" || call.name == "read_text_file") {
      std::ifstream in(path, std::ios::binary);
      if (!in) return reply(crv::fail("failed to open file at path: " + path));
      std::ostringstream ss;
      ss << in.rdbuf();
      std::string bytes = ss.str();
      if (call.name == "read_text_file") return reply(Json(bytes));
      Json array = Json::array();
      // Going through unsigned char gives numbers from 0 to 255; with a signed char, the byte 0xFF
      // would arrive as -1.
      for (unsigned char c : bytes) array.push_back(int(c));
      return reply(array);
    }
    if (call.name == "read_text_file_lines") {
      auto res = std::make_shared<LinesResource>(path);
      // Tested before the resource is added, so a file that cannot be opened leaves no entry
      // behind. The returned id is what the page later sends as "rid".
      if (!res->in) return reply(crv::fail("failed to open file at path: " + path));
      return reply(Json(shell.add_resource(res)));
    }
    reply(crv::fail(unknown(call)));
  }

 private:
  // Answers [line, done]: the next line, or [null, true] at the end.
  static void next_line(Shell& shell, const Invocation& call, const Reply& reply) {
    uint64_t rid = call.args.value("rid", uint64_t(0));
    auto res = std::dynamic_pointer_cast<LinesResource>(shell.resource(rid));
    if (!res) return reply(crv::fail("resource id " + std::to_string(rid) + " is invalid"));
    // Calls on the same id take turns, so each gets a whole line. The lock is declared after res
    // and is released first, which keeps the mutex alive even once the resource has been closed
    // below.
    std::lock_guard lock(res->mutex);
    std::string line;
    if (std::getline(res->in, line)) {
      // getline removes only the newline, so a line ending in "\r\n" still has its carriage return
      // here.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return reply(Json::array({line, false}));
    }
    // Reaching the end closes the resource by itself, so the page need not do so after it has seen
    // [null, true].
    shell.close_resource(rid);
    reply(Json::array({nullptr, true}));
  }
};

}  // namespace

std::unique_ptr<Plugin> make_shell_plugin(OpenerOptions options) { return std::make_unique<ShellPlugin>(options); }
std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options) { return std::make_unique<OpenerPlugin>(options); }
std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }
std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

// The opener options are copied because two plug-ins need them; the updater options have one user
// and are moved.
std::vector<std::unique_ptr<Plugin>> default_plugins(UpdaterOptions updater, OpenerOptions opener) {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(make_shell_plugin(opener));
  out.push_back(make_opener_plugin(opener));
  out.push_back(make_updater_plugin(std::move(updater)));
  out.push_back(make_process_plugin());
  out.push_back(make_fs_plugin());
  out.push_back(make_dialog_plugin());
  return out;
}

}  // namespace webshell
