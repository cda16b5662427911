/*
 * Checks the grants of the main window and the gates that apply them. A call is judged in two
 * steps: CommandAuthority::check decides by command name and origin and hands back the scopes,
 * then check_shell_program or check_opener_url judges the argument against the matching scope.
 * File access works differently: FsScope starts without any path and gains them at run time
 * through allow_file and allow_directory. The glob matcher is tested by itself at the end.
 */
#include "webshell/grants.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace webshell {
namespace {

TEST(MainWindowGrants, HoldsTheGrantedCommandsAndScopes) {
  ResolvedGrants g = main_window_grants();
  EXPECT_EQ(g.allowed.size(), 108u);
  EXPECT_TRUE(g.denied.empty());
  ASSERT_EQ(g.command_scopes.size(), 1u);
  // The 1 is a scope id used as a map key, not a position; the shell scope test below reads its
  // programs from the same id.
  EXPECT_EQ(g.command_scopes.at(1).allow.size(), 2u);
  EXPECT_EQ(g.global_scopes.size(), 2u);
  EXPECT_EQ(g.global_scopes.at("opener").allow.size(), 4u);
  // The "fs" entry has to exist even though it allows nothing, because FsScope is built from it.
  EXPECT_TRUE(g.global_scopes.at("fs").allow.empty());
  // Each command has a single grant, bound to the window "main". Shell execution is the one
  // command whose grant points to a scope of its own.
  for (const auto& [name, list] : g.allowed) {
    ASSERT_EQ(list.size(), 1u) << name;
    EXPECT_EQ(list[0].windows, std::vector<std::string>{"main"});
    EXPECT_EQ(list[0].scope_id.has_value(), name == "plugin:shell|execute") << name;
  }
}

// (command, window, local page, argument) -> allowed, or the exact refusal text.
TEST(CommandAuthority, CheckTable) {
  CommandAuthority authority(main_window_grants());
  // Rows change one thing at a time. The same event command is refused for another window and for
  // a page that is not local. "mainly" shows that a window name must match as a whole and not by
  // its beginning. The shell scope knows "backend" by its bare name, so "binaries/backend" is
  // refused, and an upper-case URL scheme is accepted like a lower-case one.
  struct Case {
    const char* command;
    const char* window;
    bool local;
    const char* argument;  // program, URL or nothing
    const char* refusal;   // nullptr: allowed
  } cases[] = {
      {"plugin:app|version", "main", true, nullptr, nullptr},
      {"plugin:event|listen", "main", true, nullptr, nullptr},
      {"plugin:event|listen", "second", true, nullptr, "Command plugin:event|listen not allowed by ACL"},
      {"plugin:event|emit", "main", false, nullptr, "Command plugin:event|emit not allowed by ACL"},
      {"plugin:fs|write_text_file", "main", true, nullptr, "Command plugin:fs|write_text_file not allowed by ACL"},
      {"plugin:fs|remove", "main", true, nullptr, "Command plugin:fs|remove not allowed by ACL"},
      {"plugin:window|set_fullscreen", "main", true, nullptr,
       "Command plugin:window|set_fullscreen not allowed by ACL"},
      {"plugin:window|close", "main", true, nullptr, "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|internal_toggle_maximize", "main", true, nullptr, nullptr},
      {"plugin:shell|spawn", "main", true, nullptr, "Command plugin:shell|spawn not allowed by ACL"},
      {"plugin:app|app_show", "main", true, nullptr, "Command plugin:app|app_show not allowed by ACL"},
      {"plugin:updater|download_and_install", "main", true, nullptr, nullptr},
      {"plugin:process|restart", "main", true, nullptr, nullptr},
      {"plugin:resources|close", "main", true, nullptr, nullptr},
      {"plugin:dialog|save", "main", true, nullptr, nullptr},
      {"plugin:shell|execute", "main", true, "backend", nullptr},
      {"plugin:shell|execute", "main", true, "corvaned", nullptr},
      {"plugin:shell|execute", "main", true, "sh", "program not allowed on the configured shell scope: sh"},
      {"plugin:shell|execute", "main", true, "binaries/backend",
       "program not allowed on the configured shell scope: binaries/backend"},
      {"plugin:shell|execute", "mainly", true, "backend", "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:opener|open_url", "main", true, "https://example.com/a?b=c", nullptr},
      {"plugin:opener|open_url", "main", true, "http://127.0.0.1:9370/x", nullptr},
      {"plugin:opener|open_url", "main", true, "HTTPS://example.com", nullptr},
      {"plugin:opener|open_url", "main", true, "mailto:someone@example.com", nullptr},
      {"plugin:opener|open_url", "main", true, "tel:+4912345", nullptr},
      {"plugin:opener|open_url", "main", true, "file:///etc/passwd", "Not allowed to open url file:///etc/passwd"},
      {"plugin:opener|open_url", "main", true, "ftp://example.com/f", "Not allowed to open url ftp://example.com/f"},
      {"plugin:opener|open_url", "main", true, "javascript:alert(1)", "Not allowed to open url javascript:alert(1)"},
      {"plugin:opener|open_url", "other", true, "https://example.com",
       "Command plugin:opener|open_url not allowed by ACL"},
  };
  for (const auto& c : cases) {
    // Adds the row to any failure message, since the comparison below is shared by the whole
    // table.
    SCOPED_TRACE(std::string(c.command) + " " + c.window + " " + (c.argument ? c.argument : ""));
    auto auth = authority.check(c.command, CallOrigin{c.window, c.window, c.local});
    // Stays empty when the call is allowed; otherwise it takes the text of whichever step refused.
    // "sh" passes the command check and gets its text from the program check, while window
    // "mainly" is already stopped by the command check.
    std::string outcome;
    if (!auth) {
      outcome = auth.error().full();
    } else if (std::string_view(c.command) == "plugin:shell|execute") {
      // Programs are judged by the scope tied to the command's own grant, URLs by the scope that
      // the whole plugin shares.
      auto ok = check_shell_program(auth->command_scope, c.argument, true);
      if (!ok) outcome = ok.error().full();
    } else if (std::string_view(c.command) == "plugin:opener|open_url") {
      auto ok = check_opener_url(auth->global_scope, c.argument);
      if (!ok) outcome = ok.error().full();
    }
    // An empty outcome stands for "allowed", matching a null refusal in the table.
    EXPECT_EQ(outcome, c.refusal ? c.refusal : "");
  }
}

TEST(ShellScope, SidecarFlagMustMatch) {
  auto g = main_window_grants();
  const GrantScope* scope = &g.command_scopes.at(1);
  EXPECT_TRUE(check_shell_program(scope, "backend", true));
  EXPECT_FALSE(check_shell_program(scope, "backend", false));
  // Without a scope no program is allowed; null does not mean unrestricted.
  EXPECT_FALSE(check_shell_program(nullptr, "backend", true));
}

TEST(FsScope, StartsEmptyAndGrowsByPicks) {
  namespace fs = std::filesystem;
  // The process id keeps test runs that happen at the same time out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("webshell-fs-" + std::to_string(::getpid()));
  fs::create_directories(root / "picked" / "sub");
  std::ofstream(root / "file.txt") << "x";
  std::ofstream(root / "other.txt") << "y";
  auto g = main_window_grants();
  // The scope receives a pointer into g, so g is kept in a local for the whole test.
  FsScope scope(&g.global_scopes.at("fs"));

  // Before any pick even an existing file is refused, and the message carries the path as it was
  // asked for.
  auto forbidden = scope.check((root / "file.txt").string());
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().full(), "forbidden path: " + (root / "file.txt").string());

  scope.allow_file((root / "file.txt").string());
  scope.allow_directory((root / "picked").string());
  // "new.txt" does not exist yet but lies below the picked folder, so it can be created there. Dot
  // segments are resolved before comparing: picked/../other.txt becomes other.txt and is refused,
  // picked/sub/../x becomes picked/x and is allowed. "pickedness" shares the folder's leading
  // letters but is not inside it. Relative and empty paths are refused.
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {(root / "file.txt").string(), true},
      {(root / "other.txt").string(), false},
      {(root / "picked").string(), true},
      {(root / "picked" / "sub" / "new.txt").string(), true},
      {(root / "picked" / ".." / "other.txt").string(), false},
      {(root / "picked" / "sub" / ".." / "x").string(), true},
      {(root / "pickedness").string(), false},
      {"relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.check(c.path).has_value(), c.allowed) << c.path;

  // A symbolic link inside the picked folder does not lead out of it.
  fs::create_symlink(root / "other.txt", root / "picked" / "link");
  // The link's own path lies in the picked folder, so the refusal shows that the target,
  // other.txt, is what counts.
  EXPECT_FALSE(scope.check((root / "picked" / "link").string()));
  fs::remove_all(root);
}

// A pattern has to cover the whole text, so "main" does not match "main2". "*" may match nothing
// and also runs across slashes, and "?" stands for one character. "a*b*c" fails on "aXXbYY"
// because no final c is left to match.
TEST(Glob, Wildcards) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("https://*", "https://a/b/c"));
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
  EXPECT_TRUE(glob_match("w?n", "win"));
  EXPECT_TRUE(glob_match("*", ""));
}

}  // namespace
}  // namespace webshell
