/*
 * Turns lists of optional values into columnar arrays, then gathers the arrays into a record
 * batch. A null row still takes its slot, so row i of the input stays at index i, and set_validity
 * then marks which slots are null. The union function splits its cells over five child arrays and
 * routes rows to them by type code. BatchBuilder copies an array's type into the schema when the
 * column is added, so the type must be complete by then.
 */
#pragma once
// Builds in-memory record batches of the shapes the columnar readers produce,
// for testing the fold without files.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "columnar/types.hpp"

namespace zentha::testing {

using columnar::Array;
using columnar::TypeId;

// An empty validity list stands for a column without nulls. With a null present, one byte is
// written per row: {true, false, true} gives 1, 0, 1 and raises null_count by 1. The function
// appends, so calling it twice on an array would leave too many entries.
inline void set_validity(Array& a, const std::vector<bool>& valid) {
  bool any_null = false;
  for (bool v : valid) any_null = any_null || !v;
  if (!any_null) return;
  for (bool v : valid) {
    a.validity.push_back(v ? 1 : 0);
    if (!v) ++a.null_count;
  }
}

inline Array text_array(const std::vector<std::optional<std::string>>& values, TypeId id = TypeId::Utf8) {
  Array a;
  a.type.id = id;
  a.length = static_cast<std::int64_t>(values.size());
  // Offsets have one entry more than there are rows: {"ab", null, "c"} gives 0, 2, 2, 3. A null
  // and an empty string span the same zero bytes and differ only in validity.
  a.offsets.push_back(0);
  std::vector<bool> valid;
  for (const auto& v : values) {
    if (v) a.bytes += *v;
    a.offsets.push_back(static_cast<std::int64_t>(a.bytes.size()));
    valid.push_back(v.has_value());
  }
  set_validity(a, valid);
  return a;
}

inline Array int_array(TypeId id, const std::vector<std::optional<std::int64_t>>& values) {
  Array a;
  a.type.id = id;
  a.length = static_cast<std::int64_t>(values.size());
  std::vector<bool> valid;
  for (const auto& v : values) {
    a.ints.push_back(v.value_or(0));
    valid.push_back(v.has_value());
  }
  set_validity(a, valid);
  return a;
}

inline Array timestamp_array(const std::vector<std::optional<std::int64_t>>& values,
                             columnar::TimeUnit unit = columnar::TimeUnit::Micro) {
  Array a = int_array(TypeId::Timestamp, values);
  a.type.unit = unit;
  return a;
}

// A dense union of Int64, Float64, Bool, LargeUtf8, LargeBinary (type ids 0..4).
struct UnionCell {
  std::int8_t type_id;
  std::optional<std::int64_t> i;
  std::optional<double> d;
  std::optional<bool> b;
  std::optional<std::string> s;  // text (3) or bytes (4)
};

inline Array union_array(const std::vector<UnionCell>& cells, bool sparse = false) {
  Array a;
  a.type.id = sparse ? TypeId::SparseUnion : TypeId::DenseUnion;
  a.length = static_cast<std::int64_t>(cells.size());
  const TypeId child_ids[] = {TypeId::Int64, TypeId::Float64, TypeId::Bool, TypeId::LargeUtf8, TypeId::LargeBinary};
  std::vector<std::vector<const UnionCell*>> per_child(5);
  for (const auto& c : cells) {
    a.type_codes.push_back(c.type_id);
    if (sparse) {
      // In the sparse form a cell adds an entry to all five children, null in the four it does not
      // use, so the children are as long as the union.
      for (int k = 0; k < 5; ++k) per_child[static_cast<std::size_t>(k)].push_back(k == c.type_id ? &c : nullptr);
    } else {
      // The child's size before the push is the index this cell will take: type ids 3, 3, 1 give
      // offsets 0, 1, 0. The type id indexes per_child directly and must lie in 0..4.
      a.union_offsets.push_back(static_cast<std::int32_t>(per_child[static_cast<std::size_t>(c.type_id)].size()));
      per_child[static_cast<std::size_t>(c.type_id)].push_back(&c);
    }
  }
  for (int k = 0; k < 5; ++k) {
    const auto& list = per_child[static_cast<std::size_t>(k)];
    Array child;
    if (k == 3 || k == 4) {
      std::vector<std::optional<std::string>> texts;
      for (const auto* c : list) texts.push_back(c ? c->s : std::nullopt);
      child = text_array(texts, child_ids[k]);
    } else {
      child.type.id = child_ids[k];
      child.length = static_cast<std::int64_t>(list.size());
      std::vector<bool> valid;
      for (const auto* c : list) {
        if (k == 0) child.ints.push_back(c && c->i ? *c->i : 0), valid.push_back(c && c->i);
        if (k == 1) child.doubles.push_back(c && c->d ? *c->d : 0), valid.push_back(c && c->d);
        if (k == 2) child.bools.push_back(c && c->b ? *c->b : 0), valid.push_back(c && c->b);
      }
      set_validity(child, valid);
    }
    a.type.type_ids.push_back(k);
    std::string name = "c";
    name += std::to_string(k);
    a.type.children.push_back(columnar::Field{std::move(name), child.type, true});
    a.children.push_back(std::move(child));
  }
  return a;
}

class BatchBuilder {
 public:
  BatchBuilder& add(std::string name, Array column) {
    // The row count is that of the column added last, so the columns of a batch must be equally
    // long.
    batch_.num_rows = column.length;
    batch_.schema.fields.push_back(columnar::Field{std::move(name), column.type, true});
    batch_.columns.push_back(std::move(column));
    return *this;
  }
  columnar::RecordBatch build() const { return batch_; }

 private:
  columnar::RecordBatch batch_;
};

}  // namespace zentha::testing
