#pragma once
// What the window lets a page do with addresses: which documents are the
// app's own, where a request for a new window goes, and how a page download
// is named on disk. Pure functions; the GTK backend applies them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "webshell/grants.hpp"

namespace webshell {

// The lower-cased scheme of an absolute URL ("https" of "HTTPS://a"), or
// nothing when `url` is not one (no scheme, blanks or control characters).
std::optional<std::string> url_scheme(std::string_view url);

// A document of the app itself: the origin `app_origin` ("corvane://localhost")
// followed by nothing, "/", "?" or "#".
bool is_app_url(std::string_view url, std::string_view app_origin);

// A page's request for a new window never opens one: the address goes to the
// desktop's handler when the opener scope allows it. The refusal text is the
// opener's own ("Not allowed to open url <address>").
crv::Status check_new_window_address(const GrantScope* opener_scope, std::string_view url);

// The page's suggested name cut to one plain file name: the last path part,
// control characters and separators dropped, never "." or ".."; "download"
// when nothing is left.
std::string safe_download_name(std::string_view suggested);

// "name.ext" -> "name (n).ext"; "name" -> "name (n)"; n == 0 leaves it as is.
std::string numbered_download_name(const std::string& name, unsigned n);

// Moves the finished download `temp` into `dir` under `name`, or under the
// first numbered name that is free; an existing file is never replaced.
// Answers the final path.
[[nodiscard]] crv::Result<std::filesystem::path> place_download(const std::filesystem::path& temp,
                                                                const std::filesystem::path& dir,
                                                                const std::string& name);

}  // namespace webshell
