#pragma once
// The web interface carried inside the executable: a fixed table from asset
// path ("/index.html", "/assets/x.js") to a Brotli stream, and the rules by
// which the app-page scheme answers a request from it.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"

namespace webshell {

struct AssetEntry {
  std::string_view key;   // leading "/", "/" separators
  std::string_view data;  // one Brotli stream
};

class EmbeddedAssetTable {
 public:
  // The spans must outlive the table (they point at read-only data of the program).
  EmbeddedAssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes);
  EmbeddedAssetTable(const EmbeddedAssetTable&) = delete;
  EmbeddedAssetTable& operator=(const EmbeddedAssetTable&) = delete;

  // Compressed bytes of the exact key, or nullptr.
  const std::string_view* find(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }
  // "'sha256-<base64>'" of every .js/.mjs asset, in table order.
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

struct AssetResponse {
  std::string key;           // the table key that answered
  std::string body;          // uncompressed bytes
  std::string content_type;
};

// The request path as a table key: percent escapes decoded, query and fragment
// dropped, "" and "/" mean "/index.html", a leading "/" added when missing.
std::string asset_key_for_path(std::string_view path);

// The key that answers `path`: the key itself, then key + ".html", then
// key + "/index.html", then "/index.html". Empty when even the entry document is
// missing from the table.
std::string resolve_asset_key(const EmbeddedAssetTable& table, std::string_view path);

// Looks the request up and decompresses its entry into a fresh buffer.
[[nodiscard]] crv::Result<AssetResponse> serve_asset(const EmbeddedAssetTable& table, std::string_view path);

// Content type from the bytes' own signature where they have one, else from the
// extension of `key`; ".svg" is always image/svg+xml; else application/octet-stream.
std::string_view content_type_for(std::string_view key, std::string_view bytes);

// "'sha256-" + base64(SHA-256(bytes)) + "'".
std::string script_digest(std::string_view bytes);

}  // namespace webshell
