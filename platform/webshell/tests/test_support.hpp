/*
 * Gives tests an asset table made from plain text in memory, keeping the names and compressed
 * bytes alive for as long as the table.
 */
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webshell/assets.hpp"
#include "webshell/brotli.hpp"

namespace webshell::testing {

// An asset table over in-memory files, compressed the way the build compresses them.
class OwnedTable {
 public:
  explicit OwnedTable(std::vector<std::pair<std::string, std::string>> files) {
    for (auto& [key, plain] : files) {
      keys_.push_back(key);
      data_.push_back(*brotli_compress(plain, 5));
    }
    // Entries are made only after both vectors have stopped growing, since a push_back may move
    // the strings and break references into them.
    for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], data_[i]});
    table_ = std::make_unique<EmbeddedAssetTable>(entries_, std::span<const std::string_view>{});
  }
  const EmbeddedAssetTable& table() const { return *table_; }

 private:
  std::vector<std::string> keys_, data_;
  std::vector<AssetEntry> entries_;
  std::unique_ptr<EmbeddedAssetTable> table_;
};

}  // namespace webshell::testing
