/*
 * Answers requests for embedded, Brotli-compressed assets. serve_asset turns the request path into
 * a table key, falls back to related keys and finally to the entry document, decompresses the
 * bytes and then picks the content type from both the key and the decompressed content.
 * EmbeddedAssetTable is the lookup underneath, an index from key to entry position. script_digest
 * stands apart from that path and formats a script's hash as a Content-Security-Policy source.
 */
#include "webshell/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <openssl/sha.h>

#include "base64.hpp"
#include "webshell/brotli.hpp"

namespace webshell {

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const AssetEntry> entries,
                                       std::span<const std::string_view> script_hashes)
    : entries_(entries), script_hashes_(script_hashes) {
  index_.reserve(entries.size());
  // emplace keeps the first entry when a key occurs twice; later duplicates are unreachable
  // through find.
  for (std::size_t i = 0; i < entries.size(); ++i) index_.emplace(entries[i].key, i);
}

const std::string_view* EmbeddedAssetTable::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].data;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  // The casts to unsigned char matter: std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  return std::equal(suffix.begin(), suffix.end(), s.end() - suffix.size(),
                    [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); });
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool looks_like_html(std::string_view bytes) {
  std::size_t i = 0;
  if (starts_with(bytes, "\xEF\xBB\xBF")) i = 3;
  while (i < bytes.size() && std::isspace((unsigned char)bytes[i])) ++i;
  std::string head;
  // 14 is the length of "<!doctype html", the longer of the two prefixes, so large bodies are not
  // lowered in full.
  for (std::size_t j = i; j < bytes.size() && head.size() < 14; ++j) head += char(std::tolower((unsigned char)bytes[j]));
  return starts_with(head, "<!doctype html") || starts_with(head, "<html");
}

}  // namespace

std::string asset_key_for_path(std::string_view path) {
  // The query and fragment are cut before decoding, so an encoded "%3F" becomes a "?" inside the
  // key instead of ending it.
  path = path.substr(0, path.find_first_of("?#"));
  std::string key;
  key.reserve(path.size() + 1);
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Decodes once, left to right: "%41" gives 4 * 16 + 1 = 65, "A", and "%2520" gives "%20". An
    // incomplete or non-hex escape is copied as it stands.
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        key += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    key += path[i];
  }
  if (key.empty() || key == "/") return "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  return key;
}

std::string resolve_asset_key(const EmbeddedAssetTable& table, std::string_view path) {
  std::string key = asset_key_for_path(path);
  std::string dir = key;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The order sets the priority. "/docs/" tries "/docs/", "/docs/.html", "/docs/index.html" and
  // then "/index.html", so an unknown path yields the entry document, and the result is empty only
  // when that is absent too.
  for (std::string candidate : {key, key + ".html", dir + "/index.html", std::string("/index.html")})
    if (table.find(candidate)) return candidate;
  return {};
}

crv::Result<AssetResponse> serve_asset(const EmbeddedAssetTable& table, std::string_view path) {
  std::string key = resolve_asset_key(table, path);
  if (key.empty()) return crv::fail("asset table has no entry document /index.html");
  // Dereferencing is valid because resolve_asset_key returns a non-empty key only after find
  // succeeded for it.
  auto body = brotli_decompress(*table.find(key));
  if (!body) return crv::wrap("decompress " + key, body.error());
  AssetResponse out;
  // Must precede the moves below, which empty key and body.
  out.content_type = std::string(content_type_for(key, *body));
  out.key = std::move(key);
  out.body = std::move(*body);
  return out;
}

std::string_view content_type_for(std::string_view key, std::string_view bytes) {
  // Decided by name, as SVG is text and has no signature among the tests below.
  if (ends_with_ci(key, ".svg")) return "image/svg+xml";
  // Signatures first: a hashed asset name may carry any extension.
  if (starts_with(bytes, std::string_view("\0asm", 4))) return "application/wasm";
  if (starts_with(bytes, "wOFF") || starts_with(bytes, "wOF2")) return "application/font-woff";
  // The explicit length 4 is needed because the literal starts with a NUL byte, where a plain C
  // string would end.
  if (starts_with(bytes, std::string_view("\0\x01\0\0", 4)) || starts_with(bytes, "true") ||
      starts_with(bytes, "OTTO"))
    return "application/font-sfnt";
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  // Tested before the script and style extensions, so an HTML body under a ".js" key is reported
  // as HTML.
  if (looks_like_html(bytes)) return "text/html";
  if (ends_with_ci(key, ".js") || ends_with_ci(key, ".mjs")) return "text/javascript";
  if (ends_with_ci(key, ".css")) return "text/css";
  if (ends_with_ci(key, ".html") || ends_with_ci(key, ".htm")) return "text/html";
  return "application/octet-stream";
}

std::string script_digest(std::string_view bytes) {
  // The digest covers the exact bytes, so a change of whitespace alone gives another source. The
  // 32 bytes become 44 base64 characters inside the single quotes.
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return "'sha256-" + detail::base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) +
         "'";
}

}  // namespace webshell
