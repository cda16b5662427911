#pragma once
// The fragment scan: reads a store's Parquet fragments and its Arrow IPC file
// and folds their entity-attribute-value rows into one record per instance
// (latest version wins, equal versions add values, archived ones dropped).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/reader.hpp"
#include "columnar/types.hpp"
#include "zentha/big_alloc.hpp"
#include "zentha/ontology.hpp"
#include "zentha/records.hpp"
#include "zentha/str_map.hpp"

namespace zentha::scan {

// Open-addressing index from a hash to a position in the caller's list; the
// caller keeps the keys and says, per position, whether it matches.
class ViewIndex {
 public:
  static constexpr std::uint32_t npos = UINT32_MAX;
  template <class Eq>
  std::uint32_t find(std::uint64_t h, Eq&& eq) const {
    if (slots_.empty()) return npos;
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const std::uint64_t s = slots_[i];
      if (s == 0) return npos;
      if (static_cast<std::uint32_t>(s >> 32) == tag && eq(static_cast<std::uint32_t>(s) - 1))
        return static_cast<std::uint32_t>(s) - 1;
    }
  }
  // Adds position pos under hash h (the key must not be present yet).
  void insert(std::uint64_t h, std::uint32_t pos) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(h >> 32, h, pos);
    ++count_;
  }

 private:
  using Slots = std::vector<std::uint64_t, BigAlloc<std::uint64_t>>;
  Slots slots_;  // 0 empty, else (hash tag << 32) | (position + 1)
  Slots hashes_;  // low hash bits of each slot, to regrow without the keys
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
  void place(std::uint64_t tag, std::uint64_t h, std::uint32_t pos) {
    std::size_t i = h & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = (tag << 32) | (static_cast<std::uint64_t>(pos) + 1);
    hashes_[i] = h;
  }
  void grow() {
    Slots old = std::move(slots_);
    Slots old_h = std::move(hashes_);
    const std::size_t n = old.empty() ? 64 : old.size() * 2;
    slots_.assign(n, 0);
    hashes_.assign(n, 0);
    mask_ = n - 1;
    for (std::size_t i = 0; i < old.size(); ++i)
      if (old[i] != 0) place(old[i] >> 32, old_h[i], static_cast<std::uint32_t>(old[i]) - 1);
  }
};

// The fold of a run of rows: one record per instance key in first-seen order.
// Leaves and values live in flat pools, chained per record and per leaf;
// every text is a TextRef into the table's arena, so that the store built
// from the table keeps them as they are.
class FoldTable {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Value {
    TextRef text;
    std::uint32_t next = kNone;
    std::uint32_t leaf = kNone;
  };
  struct Leaf {
    std::uint32_t petiole = 0;  // names in names()
    std::uint32_t of_branch = 0;
    std::uint32_t first = kNone, last = kNone, count = 0;
    std::uint32_t next = kNone;
    std::uint32_t owner = 0;
  };
  struct Record {
    TextRef key;  // instance type "-" instance id
    std::string_view object_key;
    std::uint32_t type_len = 0;  // the instance type is key's prefix
    std::int64_t version = 0;
    std::optional<std::int64_t> timestamp;
    std::uint32_t first = kNone, last = kNone, count = 0;
    std::uint32_t owner = 0;  // changes whenever the leaves are emptied
    std::string_view instance_type() const { return key.view().substr(0, type_len); }
    std::string_view instance_id() const { return key.view().substr(type_len + 1); }
  };

  std::size_t size() const { return records_.size(); }
  const std::vector<Record, BigAlloc<Record>>& records() const { return records_; }
  const Leaf& leaf(std::uint32_t i) const { return leaves_[i]; }
  std::string_view petiole_of(std::uint32_t leaf) const { return names_[leaves_[leaf].petiole]; }
  std::string_view branch_of(std::uint32_t leaf) const { return names_[leaves_[leaf].of_branch]; }
  TextRef name(std::uint32_t id) const { return names_[id]; }
  std::size_t name_count() const { return names_.size(); }

  // The record of type "-" id, created from the row's fields when new; the
  // bool tells whether it was created.
  std::pair<std::uint32_t, bool> find_or_add(std::string_view type, std::string_view id,
                                             std::string_view object_key, std::int64_t version,
                                             std::optional<std::int64_t> timestamp);
  Record& record(std::uint32_t i) { return records_[i]; }
  // Room in the pools for this many more rows.
  void reserve_rows(std::size_t rows);
  struct Sizes {
    std::size_t records = 0, leaves = 0, values = 0;
    Sizes& operator+=(const Sizes& o) {
      records += o.records;
      leaves += o.leaves;
      values += o.values;
      return *this;
    }
  };
  Sizes sizes() const { return {records_.size(), leaves_.size(), values_.size()}; }
  void reserve(const Sizes& total);
  // Empties the record's leaves (a newer version took over).
  void clear_leaves(std::uint32_t rec);
  // The record's leaf named petiole, or kNone.
  std::uint32_t find_leaf(std::uint32_t rec, std::string_view petiole) const;
  std::uint32_t add_leaf(std::uint32_t rec, std::string_view petiole, std::string_view of_branch);
  // The same with names already interned (ids from intern()).
  std::uint32_t find_leaf(std::uint32_t rec, std::uint32_t petiole) const;
  std::uint32_t add_leaf(std::uint32_t rec, std::uint32_t petiole, std::uint32_t of_branch);
  // Appends the value unless the leaf holds an equal text already.
  void add_value(std::uint32_t leaf, std::string_view text);
  template <class F>
  void for_each_leaf(std::uint32_t rec, F&& f) const {
    for (std::uint32_t l = records_[rec].first; l != kNone; l = leaves_[l].next) f(l);
  }
  // The leaf's values (TextRefs), in first-seen order.
  template <class F>
  void for_each_value(std::uint32_t leaf, F&& f) const {
    for (std::uint32_t v = leaves_[leaf].first; v != kNone; v = values_[v].next) f(values_[v].text);
  }

  // Merges `next` (folded from later rows) into this table.
  void merge(FoldTable&& next);
  TextArena take_arena() { return std::move(arena_); }
  // One copy of each distinct name text (petioles, branches): its id.
  std::uint32_t intern(std::string_view text);
  // The same for a text that already lives in this table's arena.
  std::uint32_t intern_ref(TextRef text);

 private:
  TextArena arena_;
  std::vector<Record, BigAlloc<Record>> records_;
  std::vector<Leaf, BigAlloc<Leaf>> leaves_;
  std::vector<Value, BigAlloc<Value>> values_;
  ViewIndex index_;        // records by key
  ViewIndex leaf_index_;   // leaves of records with many leaves, by owner and petiole
  ViewIndex value_index_;  // values of leaves with many values, by leaf and text
  std::uint32_t owners_ = 0;
  std::vector<TextRef> names_;
  ViewIndex names_index_;

  // Appends without looking for an equal text (which the caller has done).
  void append_value(std::uint32_t leaf, TextRef text);
  std::uint32_t add_leaf_ids(std::uint32_t rec, std::uint32_t petiole, std::uint32_t of_branch);
  // Adds a copy of leaf (views only) to record rec.
  void copy_leaf(std::uint32_t rec, std::uint32_t leaf);
};

// Every record batch of a Parquet file that decodes, in order; nothing when
// the file cannot be opened, locked or read as Parquet.
std::vector<columnar::RecordBatch> read_batches_from_file(const std::filesystem::path& file);

// The columns the scan reads of a batch whose schema is `schema`.
columnar::Projection projection_for(const columnar::Schema& schema);

// Folds rows [begin, end) of a batch (all rows by default) into table.
void ingest_batch_filtered(const columnar::RecordBatch& batch, FoldTable& table, const OntologyIndex& ontology,
                           const ScanFilter& filter, std::int64_t begin = 0, std::int64_t end = -1);

// Merges `next` (folded from later rows) into `merged`.
inline void merge_tables(FoldTable& merged, FoldTable&& next) { merged.merge(std::move(next)); }

// The instances of a fold table, archived ones left out; the store takes over
// the table's texts.
InstanceStore build_store(FoldTable&& table, const OntologyIndex& ontology);
std::vector<ProcessedInstance> build_result(FoldTable&& table, const OntologyIndex& ontology);

std::vector<ProcessedInstance> scan_instances(const std::filesystem::path& fragments_dir,
                                              const OntologyIndex& ontology, const ScanFilter& filter);
// Threads the data-parallel pool may use from here (at least one).
std::size_t pool_workers();

// The same instances in compact form, as snapshots hold them.
InstanceStore scan_store(const std::filesystem::path& fragments_dir, const OntologyIndex& ontology,
                         const ScanFilter& filter);

// Column access, tolerant of missing or unaccepted columns.
// A text column: UTF-8, large UTF-8 or dictionary-encoded text; else null.
const columnar::Array* get_str_col(const columnar::RecordBatch& batch, std::string_view name);
std::optional<std::string_view> str_at(const columnar::Array* col, std::int64_t row);

// Layout A: value-type code and value text.
LeafValue decode_flat_value(std::optional<std::int8_t> code, std::optional<std::string_view> text);
// Layout B: one row of a dense or sparse union column.
LeafValue decode_union_value(const columnar::Array& column, std::int64_t row);

// Standard base64 with the required padding and no stray bits; none when the
// text is not exactly that.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace zentha::scan
