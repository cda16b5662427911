/*
 * Answers read-only questions about one store snapshot and writes the answers as JSON text.
 * Answers mostly carry integer positions, pointers or string views instead of copied records, so
 * the snapshot has to outlive them. Node and link lists hold plain positions, which the JSON
 * writers resolve against the snapshot when the text is produced. Results that need a full pass,
 * such as type counts and the table from source node to links, are built on first use by memo()
 * and then shared by the statistics, the type listing and graph expansion.
 */
#include "zentha/queries.hpp"

#include <algorithm>
#include <deque>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "zentha/unicode.hpp"

namespace zentha {

namespace {

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Does `text`, fully lower-cased, contain `needle` (already lower-cased)?
// ASCII text lower-cases byte by byte, so it is searched in place.
bool lower_contains(std::string_view text, std::string_view needle) {
  if (is_ascii(text)) {
    // A needle longer than the text cannot match, so the scan is skipped.
    if (needle.size() > text.size()) return false;
    // Only the text side is folded, because the needle arrives lower-cased. 'A' (65) becomes 'a'
    // (97); digits and punctuation pass through unchanged.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                          [&](char a, char b) { return lower(a) == b; });
    return it != text.end();
  }
  // Outside ASCII, lower-casing can change the number of bytes in a character, so a byte-by-byte
  // comparison would not work and a lowered copy is searched.
  return unicode::to_lower(text).find(needle) != std::string::npos;
}

// A long list is written in slices on the data-parallel pool and then
// joined: every item's text depends on nothing but the immutable snapshot.
template <class Item>
void append_array_parallel(std::string& out, std::size_t count, const Item& item) {
  constexpr std::size_t kMinSlice = 1024;
  // Each slice gets at least 1024 items, and there are at most two slices per available thread.
  // With 10000 items and 8 threads this is min(9, 16) = 9 slices; below 2048 items the quotient is
  // under 2 and the serial writer is used.
  const std::size_t slices =
      std::min<std::size_t>(count / kMinSlice, 2 * static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()));
  if (slices < 2) return json_out::append_array(out, count, item);
  std::vector<std::string> parts(slices);
  tbb::parallel_for(std::size_t{0}, slices, [&](std::size_t s) {
    // The end of one slice is computed exactly like the start of the next, so no item is lost or
    // repeated: 10000 items in 9 slices start with 0 to 1111, then 1111 to 2222. A slice is not
    // empty here, so joining with commas leaves no gap. Each task writes only its own string,
    // which needs no lock.
    json_out::append_items(parts[s], count * s / slices, count * (s + 1) / slices, item);
  });
  // The extra slices + 1 bytes are the slices - 1 commas between parts plus the two brackets.
  std::size_t total = out.size() + slices + 1;
  for (const auto& part : parts) total += part.size();
  json_out::reserve_answer(out, total);
  out.push_back('[');
  for (std::size_t s = 0; s < slices; ++s) {
    if (s) out.push_back(',');
    out += parts[s];
    // Swapping with a temporary releases the part's buffer as soon as it is copied, so the parts
    // and the joined text do not all stay in memory until the end.
    std::string().swap(parts[s]);
  }
  out.push_back(']');
}

// Writes the texts in the order given. The sorting happens in instance_ids_map and
// leaves_values_grouped, before the answer is serialised.
void append_sorted_texts(std::string& out, const std::vector<std::string_view>& texts) {
  out.push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out.push_back(',');
    json_out::append_string(out, texts[i]);
  }
  out.push_back(']');
}

}  // namespace

// --- JSON of the results ---------------------------------------------------

void GraphStats::append_json(std::string& out) const {
  out += "{\"node_count\":";
  json_out::append_uint(out, node_count);
  out += ",\"edge_count\":";
  json_out::append_uint(out, edge_count);
  out += ",\"instance_type_counts\":{";
  for (std::size_t i = 0; i < instance_type_counts.size(); ++i) {
    if (i) out.push_back(',');
    json_out::append_string(out, instance_type_counts[i].first);
    out.push_back(':');
    json_out::append_uint(out, instance_type_counts[i].second);
  }
  out += "},\"path\":";
  json_out::append_string(out, path);
  out.push_back('}');
}

void InstanceList::append_json(std::string& out) const {
  append_array_parallel(out, items.size(), [&](std::string& o, std::size_t i) { items[i]->append_json(o); });
}

// Needs a non-null snapshot, since the stored positions mean nothing without the map they index.
// The slices only read that map, so they can run at the same time.
void NodeList::append_nodes_json(std::string& out) const {
  const InstanceMap& map = snapshot->graph()->instances();
  append_array_parallel(out, nodes.size(), [&](std::string& o, std::size_t i) {
    const auto& e = map.at(nodes[i]);
    D3NodeBasic::append_instance_json(o, e.key, e.value);
  });
}

void NodeList::append_links_json(std::string& out) const {
  const auto& all = snapshot->links();
  append_array_parallel(out, links.size(), [&](std::string& o, std::size_t i) { all[links[i]].append_json(o); });
}

void ExpandResult::append_json(std::string& out) const {
  out += "{\"root_id\":";
  json_out::append_string(out, root_id);
  out += ",\"nodes\":";
  // When expand finds no root it leaves walk.snapshot unset. The check avoids following that
  // pointer and gives two empty arrays instead.
  if (walk.snapshot) walk.append_nodes_json(out); else out += "[]";
  out += ",\"links\":";
  if (walk.snapshot) walk.append_links_json(out); else out += "[]";
  out.push_back('}');
}

void InstanceIdsMap::append_json(std::string& out) const {
  out.push_back('{');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out.push_back(',');
    json_out::append_string(out, entries[i].first);
    out += ":{\"leaf_type\":";
    json_out::append_string(out, entries[i].second.leaf_type);
    out += ",\"ids\":";
    append_sorted_texts(out, entries[i].second.ids);
    out.push_back('}');
  }
  out.push_back('}');
}

void LeavesValues::append_json(std::string& out) const {
  out.push_back('{');
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i) out.push_back(',');
    json_out::append_string(out, groups[i].first);
    out.push_back(':');
    append_sorted_texts(out, groups[i].second);
  }
  out.push_back('}');
}

// --- memo ------------------------------------------------------------------

const SnapshotMemo& StoreSnapshot::memo() const {
  // call_once lets several threads ask at the same time: one builds while the others wait. The
  // result is built in a local object and stored in memo_ as the last step, so if building throws,
  // memo_ stays as it was and the next call tries again.
  std::call_once(memo_once_, [this] {
    auto m = std::make_shared<SnapshotMemo>();
    const InstanceMap& map = graph_->instances();
    StrMap<std::uint32_t> slot;  // instanceType -> position in type_counts
    for (const auto& e : map) {
      auto [si, inserted] = slot.try_emplace(e.value.instance_type());
      if (inserted) {
        // A new type takes the next free position in type_counts, so the counts come out in order
        // of first appearance, while types_sorted is sorted separately below.
        slot.at(si).value = static_cast<std::uint32_t>(m->type_counts.size());
        m->type_counts.emplace_back(e.value.instance_type(), 0);
        m->types_sorted.emplace_back(e.value.instance_type());
      }
      ++m->type_counts[slot.at(si).value].second;
    }
    std::sort(m->types_sorted.begin(), m->types_sorted.end(), text_less);

    const IntGraph& ig = graph_->int_graph();
    const std::size_t n = ig.size();
    m->link_ends.reserve(links_.size());
    // Links are grouped by source with a counting sort. The links of node v end up at positions
    // link_offsets[v] up to, but not including, link_offsets[v + 1], which is why there are n + 1
    // entries. For three nodes and links with sources 2, 0, 2, the counts are 0, 1, 0, 2, the
    // running sum makes them 0, 1, 1, 3, and links_by_source becomes 1, 0, 2.
    m->link_offsets.assign(n + 1, 0);
    for (const D3Link& l : links_) {
      // Both ends of a link are instances of the graph.
      auto s = ig.index_of(l.source);
      auto t = ig.index_of(l.target);
      m->link_ends.emplace_back(s.value_or(0), t.value_or(0));
      // The count goes one place to the right, so that the running sum turns it into the start of
      // the next node's range.
      ++m->link_offsets[s.value_or(0) + 1];
    }
    for (std::size_t i = 0; i < n; ++i) m->link_offsets[i + 1] += m->link_offsets[i];
    m->links_by_source.resize(links_.size());
    // fill holds the next free place for each node. It is a copy, because link_offsets must keep
    // the original starts for later lookups.
    std::vector<std::size_t> fill(m->link_offsets.begin(), m->link_offsets.end() - (n ? 1 : 0));
    // Going through the links in ascending order keeps each node's own links ascending too.
    for (std::uint32_t li = 0; li < links_.size(); ++li) m->links_by_source[fill[m->link_ends[li].first]++] = li;

    std::string& lvi = m->leaf_values_index_json;
    lvi.push_back('{');
    for_each_leaf_value_key([&](std::string_view key) {
      // The opening brace is already there, so a length above 1 means a key has been written and a
      // comma is due.
      if (lvi.size() > 1) lvi.push_back(',');
      json_out::append_string(lvi, key);
      lvi += ":true";
    });
    lvi.push_back('}');
    lvi.shrink_to_fit();
    memo_ = std::move(m);
  });
  return *memo_;
}

// Returns ascending positions of links whose source is listed in nodes and whose target is flagged
// in `in`. That array is indexed by node position and must be large enough for the listed nodes
// and their link targets.
std::vector<std::uint32_t> links_among(const StoreSnapshot& snapshot, const std::vector<std::uint32_t>& nodes,
                                       const std::vector<std::uint8_t>& in, std::uint64_t limit) {
  const SnapshotMemo& m = snapshot.memo();
  std::vector<std::uint32_t> out;
  if (limit == 0) return out;
  std::vector<std::uint8_t> done(in.size(), 0);  // a node listed twice adds its links once
  for (std::uint32_t v : nodes) {
    if (done[v]) continue;
    done[v] = 1;
    for (std::size_t k = m.link_offsets[v]; k < m.link_offsets[v + 1]; ++k) {
      std::uint32_t li = m.links_by_source[k];
      if (in[m.link_ends[li].second]) out.push_back(li);
    }
  }
  // Sorting comes before the cut, so the limit keeps the lowest link positions whatever order the
  // nodes were visited in.
  std::sort(out.begin(), out.end());
  if (out.size() > limit) out.resize(static_cast<std::size_t>(limit));
  return out;
}

// --- queries ---------------------------------------------------------------

GraphStats StoreSnapshot::stats() const {
  GraphStats s;
  s.node_count = graph_->instances().size();
  s.edge_count = links_.size();
  s.instance_type_counts = memo().type_counts;
  s.path = paths::display(path_);
  return s;
}

// The full instance key is tried first and wins over a match in id_index. No match in either gives
// an empty optional.
std::optional<std::uint32_t> StoreSnapshot::get_node(std::string_view key) const {
  if (auto i = graph_->int_graph().index_of(key)) return i;
  if (const std::uint32_t* node = index_.id_index.find(key)) return *node;
  return std::nullopt;
}

// The pointers refer to records inside the snapshot's instance map and follow its order.
InstanceList StoreSnapshot::all_instances() const {
  InstanceList out;
  out.items.reserve(graph_->instances().size());
  for (const auto& e : graph_->instances()) out.items.push_back(&e.value);
  return out;
}

std::vector<std::string_view> StoreSnapshot::instance_types() const { return memo().types_sorted; }

InstanceIdsMap StoreSnapshot::instance_ids_map(const OntologyIndex& ontology) const {
  // Map keys are copies; the answer's views point into the snapshot.
  struct Group {
    std::string_view type;
    std::string_view leaf_type;
    StrMap<std::string_view> ids;
  };
  StrMap<Group> groups;
  for (const auto& e : graph_->instances()) {
    const InstanceRecord& inst = e.value;
    if (inst.instance_type().empty()) continue;
    // Ids are grouped in trimmed form, so " 7" and "7" count as one id, and an id of nothing but
    // spaces is left out.
    std::string_view id = unicode::trim(inst.instance_id());
    if (id.empty()) continue;
    auto [gi, inserted] = groups.try_emplace(inst.instance_type());
    Group& g = groups.at(gi).value;
    if (inserted) {
      g.type = inst.instance_type();
      const std::string* leaf = ontology.id_by_type.find(inst.instance_type());
      // With no ontology entry the type name stands in for the leaf type. When there is an entry,
      // the view points into the ontology's string, so the ontology must outlive the answer as
      // well.
      g.leaf_type = leaf ? std::string_view(*leaf) : std::string_view(inst.instance_type());
    }
    auto [ii, id_new] = g.ids.try_emplace(id);
    // The view of the record's own text is kept as the value because the map's key copy disappears
    // with groups when this function returns.
    if (id_new) g.ids.at(ii).value = id;
  }
  InstanceIdsMap out;
  out.entries.reserve(groups.size());
  for (const auto& ge : groups) {
    InstanceIdsEntry entry;
    entry.leaf_type = ge.value.leaf_type;
    entry.ids.reserve(ge.value.ids.size());
    for (const auto& idv : ge.value.ids) entry.ids.push_back(idv.value);
    std::sort(entry.ids.begin(), entry.ids.end(), text_less);
    out.entries.emplace_back(ge.value.type, std::move(entry));
  }
  return out;
}

LeavesValues StoreSnapshot::leaves_values_grouped() const {
  // group -> (value -> view into the snapshot)
  StrMap<StrMap<std::string_view>> groups;
  std::vector<std::string_view> group_views;
  for (const auto& e : graph_->instances()) {
    for (const auto& [petiole, leaf] : e.value.leaf_values()) {
      // Leaves without a usable branch name have no group to go to.
      if (unicode::is_blank(leaf.of_branch)) continue;
      auto [gi, inserted] = groups.try_emplace(leaf.of_branch);
      // The group is made before its values are looked at, so a branch with only blank values
      // still appears, with an empty list.
      if (inserted) group_views.push_back(leaf.of_branch);
      auto& values = groups.at(gi).value;
      for (std::string_view v : leaf.values) {
        std::string_view t = unicode::trim(v);
        if (t.empty()) continue;
        auto [vi, vnew] = values.try_emplace(t);
        if (vnew) values.at(vi).value = t;
      }
    }
  }
  LeavesValues out;
  out.groups.reserve(groups.size());
  // group_views[i] belongs to groups.at(i), because both grow by one entry at the same moment.
  // Changing how either is filled would attach values to the wrong group name.
  for (std::uint32_t i = 0; i < groups.size(); ++i) {
    std::vector<std::string_view> values;
    values.reserve(groups.at(i).value.size());
    for (const auto& v : groups.at(i).value) values.push_back(v.value);
    std::sort(values.begin(), values.end(), text_less);
    out.groups.emplace_back(group_views[i], std::move(values));
  }
  return out;
}

// The whole graph is expressed as the identity lists 0 to n - 1, so the writers for partial
// results serve here too.
NodeList StoreSnapshot::nodes_and_links() const {
  NodeList out;
  out.snapshot = this;
  const auto n = static_cast<std::uint32_t>(graph_->instances().size());
  out.nodes.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) out.nodes[i] = i;
  out.links.resize(links_.size());
  for (std::uint32_t i = 0; i < links_.size(); ++i) out.links[i] = i;
  return out;
}

// Collects matches in instance order without ranking them, and leaves the link list untouched.
NodeList StoreSnapshot::search(std::string_view q, std::optional<std::uint64_t> limit) const {
  NodeList out;
  out.snapshot = this;
  const std::string needle = unicode::to_lower(unicode::trim(q));
  // Without a limit at most 50 nodes are returned. A limit of 0 stops the loop before its first
  // test and gives none.
  const std::uint64_t cap = limit.value_or(50);
  // A blank query would otherwise match nearly everything. The snapshot is already set, so the
  // empty answer can still be serialised.
  if (needle.empty()) return out;
  const InstanceMap& map = graph_->instances();
  for (std::uint32_t i = 0; i < map.size(); ++i) {
    if (out.nodes.size() >= cap) break;
    const InstanceRecord& inst = map.at(i).value;
    bool match = lower_contains(inst.instance_id(), needle) || lower_contains(inst.instance_type(), needle);
    // Leaf values are searched only when neither the id nor the type matched, and the scan ends at
    // the first hit.
    for (auto leaf = inst.leaf_values().begin(); !match && leaf != inst.leaf_values().end(); ++leaf) {
      for (std::string_view v : leaf->values()) {
        if (lower_contains(v, needle)) {
          match = true;
          break;
        }
      }
    }
    if (match) out.nodes.push_back(i);
  }
  return out;
}

// Walks outwards from one node, breadth first, so that a node limit keeps the nearest nodes. The
// limits bound the distance, the nodes and the links.
ExpandResult StoreSnapshot::expand(std::string_view node_id, std::uint32_t depth, std::uint64_t max_nodes,
                                   std::uint64_t max_edges) const {
  ExpandResult out;
  const IntGraph& ig = graph_->int_graph();
  std::optional<std::uint32_t> root = ig.index_of(node_id);
  if (!root) {
    // After the full key, two looser forms are tried. A bare instance id is accepted only if
    // exactly one instance carries it, since otherwise the choice of root would be arbitrary.
    if (const std::uint32_t* n = index_.id_index.find(node_id)) {
      root = *n;
    } else if (const auto* list = index_.instance_id_index.find(node_id); list && list->size() == 1) {
      root = list->front();
    }
  }
  if (!root) return out;
  out.root_id = std::string(key_of(*root));
  out.walk.snapshot = this;

  std::vector<std::uint8_t> visited(ig.size(), 0);
  std::deque<std::pair<std::uint32_t, std::uint32_t>> queue;
  auto& order = out.walk.nodes;
  // A node is marked when it is queued, not when it is taken out, so reaching it by two paths does
  // not list it twice.
  visited[*root] = 1;
  order.push_back(*root);
  queue.emplace_back(*root, 0);
  while (!queue.empty()) {
    auto [v, level] = queue.front();
    queue.pop_front();
    // Nodes at the last level are listed but not expanded, so depth 0 gives just the root.
    if (level >= depth) continue;
    if (order.size() >= max_nodes) break;
    for (std::uint32_t w : ig.neighbours(v)) {
      if (visited[w]) continue;
      visited[w] = 1;
      order.push_back(w);
      queue.emplace_back(w, level + 1);
      // The root is added before this limit is tested and is therefore returned even for max_nodes
      // 0. With max_nodes 3 and a root with five neighbours, the answer is the root and its first
      // two.
      if (order.size() >= max_nodes) break;
    }
  }
  // visited flags exactly the nodes in order, so a link is included only if both its ends are in
  // the answer.
  out.walk.links = links_among(*this, order, visited, max_edges);
  return out;
}

InstanceList StoreSnapshot::query_processed(std::string_view of_branch, std::string_view value) const {
  InstanceList out;
  // The lookup key is the normalised branch name, a separator and the value. "Work Order" becomes
  // "workorder", so spelling differences in the branch do not matter, while the value is used
  // exactly as given.
  std::string key = normalize_key(of_branch);
  const bool location = key == "location";
  key.push_back(kKeySep);
  if (location) {
    // Location values are looked up by their projected label. If there is none, the key ends right
    // after the separator.
    auto label = project_location_label(value);
    key += label ? *label : std::string();
  } else {
    key.append(value);
  }
  const auto* holders = index_.value_index.find(key);
  if (!holders) return out;
  const InstanceMap& map = graph_->instances();
  out.items.reserve(holders->size());
  for (std::uint32_t h : *holders) out.items.push_back(&map.at(h).value);
  return out;
}

const InstanceRecord* StoreSnapshot::instance_latest(std::string_view instance_type,
                                                        std::string_view instance_id) const {
  return graph_->get(instance_key(instance_type, instance_id));
}

// Compares types byte for byte in a scan over the instances, so its cost grows with the whole
// snapshot and not with the number of matches.
InstanceList StoreSnapshot::query_by_instance_type(std::string_view instance_type) const {
  InstanceList out;
  for (const auto& e : graph_->instances())
    if (e.value.instance_type() == instance_type) out.items.push_back(&e.value);
  return out;
}

}  // namespace zentha
