/*
 * Hands files to the desktop through configured external programs: one opens a folder, the other
 * receives a file URI on its input for the clipboard.
 */
#include "desktop/desktop_tools.hpp"

#include "desktop/process.hpp"

namespace crv::desktop {

std::string file_uri(const std::filesystem::path& p) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  // Bytes, not characters, are encoded: a space (0x20) becomes %20 and a UTF-8 é becomes %C3%A9.
  // The unsigned type keeps bytes above 127 from giving a negative index.
  for (unsigned char c : p.native()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Status ProgramDesktopTools::reveal(const std::filesystem::path& entry) {
  // File managers open folders; the entry's own folder is what "reveal" shows.
  std::filesystem::path folder = entry.has_parent_path() ? entry.parent_path() : entry;
  return start_detached(p_.opener, {folder.native()});
}

tl::expected<void, ClipboardFailure> ProgramDesktopTools::copy_file_to_clipboard(const std::filesystem::path& file) {
  auto r = run_program(p_.clipboard, p_.clipboard_args, file_uri(file) + "\r\n", p_.clipboard_limit);
  // The flag is true only when running the program itself failed. A timeout is checked before the
  // exit code, which means nothing for an unfinished run.
  if (!r) return tl::unexpected(ClipboardFailure{true, r.error().full()});
  if (r->timed_out) return tl::unexpected(ClipboardFailure{false, "timed out"});
  if (r->exit_code != 0) return tl::unexpected(ClipboardFailure{false, r->err});
  return {};
}

}  // namespace crv::desktop
