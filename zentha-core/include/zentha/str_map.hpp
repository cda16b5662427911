#pragma once
// StrMap: a hash map from text to V that iterates in insertion order. The hash
// is fixed and unseeded, so the same inserts always give the same order, and
// entries live in one vector, so walking the map is a linear scan. An entry's
// position (its index) never changes once inserted; entries are never removed.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "zentha/big_alloc.hpp"

namespace zentha {

inline std::uint64_t hash_text(std::string_view s) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = 0x243F6A8885A308D3ull ^ (s.size() * kMul);
  const char* p = s.data();
  std::size_t n = s.size();
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

// Key is std::string, or std::string_view when the caller keeps the texts
// alive for the life of the map.
template <class V, class Key = std::string>
class StrMap {
 public:
  struct Entry {
    Key key;
    V value;
  };
  using Entries = std::vector<Entry, BigAlloc<Entry>>;
  using const_iterator = typename Entries::const_iterator;
  using iterator = typename Entries::iterator;
  static constexpr std::uint32_t npos = UINT32_MAX;
  static constexpr std::size_t kLinear = 8;

  StrMap() = default;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const Entry& at(std::uint32_t index) const { return entries_[index]; }
  Entry& at(std::uint32_t index) { return entries_[index]; }

  void reserve(std::size_t n) {
    entries_.reserve(n);
    if (n > kLinear && n * 2 > slots_.size()) rehash(n * 2);
  }
  // Moves the entries out, leaving the map empty.
  Entries take_entries() {
    slots_.clear();
    mask_ = 0;
    Entries out = std::move(entries_);
    entries_.clear();
    return out;
  }

  std::uint32_t index_of(std::string_view key) const {
    if (slots_.empty()) {
      for (std::uint32_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].key == key) return i;
      return npos;
    }
    return index_of(key, hash_text(key));
  }
  // The same with the key's hash_text already at hand.
  std::uint32_t index_of(std::string_view key, std::uint64_t h) const {
    if (slots_.empty()) {
      for (std::uint32_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].key == key) return i;
      return npos;
    }
    std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      std::uint64_t s = slots_[i];
      if (s == 0) return npos;
      if (static_cast<std::uint32_t>(s >> 32) == tag) {
        std::uint32_t idx = static_cast<std::uint32_t>(s) - 1;
        if (entries_[idx].key == key) return idx;
      }
    }
  }
  const V* find(std::string_view key) const {
    std::uint32_t i = index_of(key);
    return i == npos ? nullptr : &entries_[i].value;
  }
  V* find(std::string_view key) {
    std::uint32_t i = index_of(key);
    return i == npos ? nullptr : &entries_[i].value;
  }
  bool contains(std::string_view key) const { return index_of(key) != npos; }

  // Index of the entry for key, inserting a default value when there is none;
  // the bool tells whether it was inserted.
  template <class K>
  std::pair<std::uint32_t, bool> try_emplace(K&& key) {
    std::string_view view(key);
    if (slots_.empty() && entries_.size() < kLinear) {
      // Small maps stay a plain list: no slot array until they grow.
      for (std::uint32_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].key == view) return {i, false};
      auto idx = static_cast<std::uint32_t>(entries_.size());
      entries_.push_back(Entry{Key(std::forward<K>(key)), V{}});
      return {idx, true};
    }
    return try_emplace(std::forward<K>(key), hash_text(view));
  }
  // The same with the key's hash_text already at hand.
  template <class K>
  std::pair<std::uint32_t, bool> try_emplace(K&& key, std::uint64_t h) {
    std::string_view view(key);
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 32 : slots_.size() * 2);
    std::uint32_t tag = static_cast<std::uint32_t>(h >> 32);
    std::size_t i = h & mask_;
    for (;; i = (i + 1) & mask_) {
      std::uint64_t s = slots_[i];
      if (s == 0) break;
      if (static_cast<std::uint32_t>(s >> 32) == tag) {
        std::uint32_t idx = static_cast<std::uint32_t>(s) - 1;
        if (entries_[idx].key == view) return {idx, false};
      }
    }
    auto idx = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(Entry{Key(std::forward<K>(key)), V{}});
    slots_[i] = (static_cast<std::uint64_t>(tag) << 32) | (idx + 1);
    return {idx, true};
  }
  // Adds a key the caller knows is not in the map yet, with its hash_text.
  template <class K>
  std::uint32_t append_new(K&& key, std::uint64_t h) {
    if ((entries_.size() + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 32 : slots_.size() * 2);
    std::size_t i = h & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    auto idx = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(Entry{Key(std::forward<K>(key)), V{}});
    slots_[i] = ((h >> 32) << 32) | (idx + 1);
    return idx;
  }
  V& operator[](std::string_view key) { return entries_[try_emplace(key).first].value; }

  // Sets key to value; an existing entry keeps its position.
  template <class K>
  void insert_or_assign(K&& key, V value) {
    entries_[try_emplace(std::forward<K>(key)).first].value = std::move(value);
  }

 private:
  Entries entries_;
  std::vector<std::uint64_t, BigAlloc<std::uint64_t>> slots_;  // 0 empty, else (hash tag << 32) | (index + 1)
  std::size_t mask_ = 0;

  void rehash(std::size_t want) {
    std::size_t n = 32;
    while (n < want) n *= 2;
    slots_.assign(n, 0);
    mask_ = n - 1;
    for (std::uint32_t idx = 0; idx < entries_.size(); ++idx) {
      std::uint64_t h = hash_text(entries_[idx].key);
      std::size_t i = h & mask_;
      while (slots_[i] != 0) i = (i + 1) & mask_;
      slots_[i] = ((h >> 32) << 32) | (idx + 1);
    }
  }
};

}  // namespace zentha
