#include "zentha/graph.hpp"

#include <utility>

#include "zentha/unicode.hpp"

namespace zentha {

std::optional<std::uint32_t> IntGraph::index_of(std::string_view key) const {
  if (!map_) return std::nullopt;
  std::uint32_t i = map_->index_of(key);
  if (i == InstanceMap::npos) return std::nullopt;
  return i;
}

ZenthaGraph::ZenthaGraph(ZenthaGraph&& other) noexcept
    : store_(std::move(other.store_)), instances_(std::move(other.instances_)), int_graph_(std::move(other.int_graph_)) {
  rebind();
}

ZenthaGraph& ZenthaGraph::operator=(ZenthaGraph&& other) noexcept {
  store_ = std::move(other.store_);
  instances_ = std::move(other.instances_);
  int_graph_ = std::move(other.int_graph_);
  rebind();
  return *this;
}

const BranchResolver::Memo& BranchResolver::lookup(std::string_view branch) {
  if (last_ != UINT32_MAX && branch.data() == last_data_ && branch.size() == last_size_) return memo_.at(last_).value;
  auto [idx, inserted] = memo_.try_emplace(branch);
  Memo& m = memo_.at(idx).value;
  last_data_ = branch.data();
  last_size_ = branch.size();
  last_ = idx;
  if (inserted) {
    m.blank = unicode::is_blank(branch);
    if (!m.blank) {
      m.norm = normalize_key(branch);
      if (!ontology_.type_by_norm_key.empty()) m.type = ontology_.type_by_norm_key.find(m.norm);
    }
  }
  return m;
}

const std::string* BranchResolver::normalized(std::string_view branch) {
  const Memo& m = lookup(branch);
  return m.blank ? nullptr : &m.norm;
}

const std::string* BranchResolver::target_type(std::string_view branch) { return lookup(branch).type; }

bool BranchResolver::known(std::string_view branch, const std::string*& norm) const {
  const Memo* m = memo_.find(branch);
  if (!m) return false;
  norm = m->blank ? nullptr : &m->norm;
  return true;
}

ZenthaGraph ZenthaGraph::from_instances(std::vector<ProcessedInstance> instances, const OntologyIndex& ontology) {
  InstanceStore store = InstanceStore::from_owned(instances);
  instances.clear();
  instances.shrink_to_fit();
  return from_store(std::move(store), ontology);
}

ZenthaGraph ZenthaGraph::from_store(InstanceStore store, const OntologyIndex& ontology) {
  BranchResolver resolver(ontology);
  return from_store(std::move(store), resolver, nullptr);
}

ZenthaGraph ZenthaGraph::from_store(InstanceStore store, BranchResolver& resolver, const ReferenceSink& sink) {
  ZenthaGraph g;
  g.store_ = std::move(store);
  g.instances_.reserve(g.store_.records.size());
  for (std::size_t i = 0; i < g.store_.records.size(); ++i) {
    auto [idx, inserted] = g.instances_.try_emplace(g.store_.keys[i]);
    g.instances_.at(idx).value = g.store_.records[i];
  }
  // The map holds the records now.
  g.store_.records = {};
  g.store_.keys = {};

  // Appends in build order: (node, neighbour), both directions per reference.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> appends;
  std::string target;
  const auto n = static_cast<std::uint32_t>(g.instances_.size());
  for (std::uint32_t k = 0; k < n; ++k) {
    const InstanceRecord& inst = g.instances_.at(k).value;
    for (const LeafRecord& record : inst.leaf_values) {
      const LeafMetaRef& leaf = record.meta;
      const std::string* type = resolver.target_type(leaf.of_branch);
      if (!type) continue;
      for (std::string_view v : leaf.values) {
        std::string_view t = unicode::trim(v);
        if (t.empty()) continue;
        target.assign(*type);
        target.push_back('-');
        target.append(t);
        std::uint32_t ti = g.instances_.index_of(target);
        if (ti == InstanceMap::npos) continue;
        appends.emplace_back(k, ti);
        appends.emplace_back(ti, k);
        if (sink) sink(k, ti, record);
      }
    }
  }

  IntGraph& ig = g.int_graph_;
  ig.names_.reserve(n);
  for (const auto& e : g.instances_) ig.names_.emplace_back(e.key);
  ig.offsets_.assign(static_cast<std::size_t>(n) + 1, 0);
  for (const auto& [from, to] : appends) ++ig.offsets_[from + 1];
  for (std::size_t i = 0; i < n; ++i) ig.offsets_[i + 1] += ig.offsets_[i];
  ig.targets_.resize(appends.size());
  std::vector<std::size_t> fill(ig.offsets_.begin(), ig.offsets_.end() - 1);
  for (const auto& [from, to] : appends) ig.targets_[fill[from]++] = to;
  g.rebind();
  return g;
}

std::optional<std::span<const std::uint32_t>> ZenthaGraph::adjacency(std::string_view key) const {
  auto i = int_graph_.index_of(key);
  if (!i) return std::nullopt;
  auto list = int_graph_.neighbours(*i);
  if (list.empty()) return std::nullopt;
  return list;
}

}  // namespace zentha
