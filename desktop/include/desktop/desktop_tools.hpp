#pragma once
// The two desktop actions of the vault: reveal a file in the file manager and
// put a file on the clipboard. The window shell may supply its own (the GTK
// clipboard); the default runs programs, with the file's path passed as an
// argument or as data, never inside a script or a shell command.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace crv::desktop {

struct ClipboardFailure {
  bool could_not_run;  // true: the tool could not be started
  std::string text;    // its cause, or the tool's standard error
};

class DesktopTools {
 public:
  virtual ~DesktopTools() = default;
  // Starts revealing the entry; does not wait. Error: the cause.
  virtual Status reveal(const std::filesystem::path& entry) = 0;
  virtual tl::expected<void, ClipboardFailure> copy_file_to_clipboard(const std::filesystem::path& file) = 0;
};

// Program-based tools: `opener` is started with the entry's folder as its one
// argument (default xdg-open); `clipboard` gets its arguments and the file's
// URI list (text/uri-list) on standard input (default xclip).
class ProgramDesktopTools final : public DesktopTools {
 public:
  struct Programs {
    std::string opener = "xdg-open";
    std::string clipboard = "xclip";
    std::vector<std::string> clipboard_args = {"-selection", "clipboard", "-t", "text/uri-list", "-i"};
    std::chrono::milliseconds clipboard_limit{10000};
  };
  explicit ProgramDesktopTools(Programs p) : p_(std::move(p)) {}
  Status reveal(const std::filesystem::path& entry) override;
  tl::expected<void, ClipboardFailure> copy_file_to_clipboard(const std::filesystem::path& file) override;

 private:
  Programs p_;
};

// "file:///a%20b" for an absolute path.
std::string file_uri(const std::filesystem::path& p);

}  // namespace crv::desktop
