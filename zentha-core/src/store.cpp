#include "zentha/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include "zentha/scan.hpp"
#include "zentha/unicode.hpp"

namespace zentha {
namespace fs = std::filesystem;

namespace {

FileTime mtime_of(const struct stat& st) { return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}; }

bool has_parquet_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "parquet";
}

std::optional<std::uint64_t> read_version(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  unsigned char buf[8];
  std::size_t got = 0;
  bool failed = false;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed || got < sizeof buf) return std::nullopt;
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | buf[i];
  return v;
}

}  // namespace

std::string store_name_of(const fs::path& dir) {
  auto name = paths::file_name(dir);
  if (!name) return "default";
  return unicode::to_valid_utf8(name->native());
}

fs::path ipc_file_of(const fs::path& dir) {
  auto p1 = paths::parent(dir);
  auto p2 = p1 ? paths::parent(*p1) : std::nullopt;
  fs::path root = p2.value_or(fs::path("."));
  return root / "ipc" / (store_name_of(dir) + ".arrow");
}

Fingerprint Fingerprint::for_fragments_dir(const fs::path& dir) {
  Fingerprint fp;
  if (DIR* d = ::opendir(dir.c_str())) {
    int dfd = ::dirfd(d);
    while (struct dirent* e = ::readdir(d)) {
      std::string_view name(e->d_name);
      if (!has_parquet_extension(name)) continue;
      struct stat st;
      if (::fstatat(dfd, e->d_name, &st, 0) != 0) continue;
      FileTime t = mtime_of(st);
      if (!fp.newest_parquet_time || t > *fp.newest_parquet_time) {
        fp.newest_parquet_time = t;
        fp.newest_parquet_size = static_cast<std::uint64_t>(st.st_size);
      }
    }
    ::closedir(d);
  }
  struct stat st;
  if (::stat(ipc_file_of(dir).c_str(), &st) == 0) fp.ipc_time = mtime_of(st);
  fp.version = read_version(dir / "version.bin");
  return fp;
}

// --- records for the interface ---------------------------------------------

std::string_view D3Link::label() const {
  return unicode::trim(petiole()).empty() ? branch() : petiole();
}

void D3Link::append_json(std::string& out) const {
  out += "{\"source\":";
  json_out::append_string(out, source);
  out += ",\"target\":";
  json_out::append_string(out, target);
  out += ",\"petioles\":[";
  json_out::append_string(out, petiole());
  out += "],\"branches\":[";
  json_out::append_string(out, branch());
  out += "],\"label\":";
  json_out::append_string(out, label());
  out.push_back('}');
}

Json D3Link::to_json() const {
  Json j = Json::object();
  j["source"] = source.view();
  j["target"] = target.view();
  j["petioles"] = Json::array({petiole()});
  j["branches"] = Json::array({branch()});
  j["label"] = label();
  return j;
}

D3NodeBasic D3NodeBasic::from_instance(std::string id, const ProcessedInstance& inst) {
  D3NodeBasic n;
  n.id = std::move(id);
  n.instance_type = inst.instance_type;
  n.instance_id = inst.instance_id;
  n.leaf_values = inst.leaf_values;
  n.petiole_order = inst.petiole_order;
  n.id_of_branch = inst.id_of_branch;
  n.version = inst.version;
  n.created_by_staff_id = inst.created_by_staff_id;
  n.edited_by_staff_id = inst.edited_by_staff_id;
  n.timestamp = inst.timestamp;
  n.created_at = inst.created_at;
  return n;
}

namespace {

template <class Leaves, class Order, class Opt>
void append_node(std::string& out, std::string_view id, std::string_view instance_type, std::string_view instance_id,
                 const Leaves& leaf_values, const Order& petiole_order, std::int64_t version, const Opt& id_of_branch,
                 const Opt& created_by_staff_id, const Opt& edited_by_staff_id, const Opt& timestamp,
                 const Opt& created_at) {
  auto opt = [&](const char* key, const Opt& v) {
    if (!v) return;
    out += key;
    json_out::append_string(out, *v);
  };
  out += "{\"id\":";
  json_out::append_string(out, id);
  out += ",\"kind\":\"instance\",\"instanceType\":";
  json_out::append_string(out, instance_type);
  out += ",\"instanceId\":";
  json_out::append_string(out, instance_id);
  out += ",\"leafValues\":";
  append_leaf_table_json(out, leaf_values);
  out += ",\"petioleOrder\":[";
  for (std::size_t k = 0; k < petiole_order.size(); ++k) {
    if (k) out.push_back(',');
    json_out::append_string(out, petiole_order[k]);
  }
  out.push_back(']');
  opt(",\"idOfBranch\":", id_of_branch);
  out += ",\"version\":";
  json_out::append_int(out, version);
  opt(",\"created_by_staff_id\":", created_by_staff_id);
  opt(",\"edited_by_staff_id\":", edited_by_staff_id);
  opt(",\"timestamp\":", timestamp);
  opt(",\"createdAt\":", created_at);
  out.push_back('}');
}

}  // namespace

void D3NodeBasic::append_instance_json(std::string& out, std::string_view id, const InstanceRecord& i) {
  append_node(out, id, i.instance_type(), i.instance_id(), i.leaf_values(), i.petiole_order(), i.version(),
              i.id_of_branch(), i.created_by_staff_id(), i.edited_by_staff_id(), i.timestamp(), i.created_at());
}

void D3NodeBasic::append_instance_json(std::string& out, std::string_view id, const ProcessedInstance& i) {
  append_node(out, id, i.instance_type, i.instance_id, i.leaf_values, i.petiole_order, i.version, i.id_of_branch,
              i.created_by_staff_id, i.edited_by_staff_id, i.timestamp, i.created_at);
}

void D3NodeBasic::append_json(std::string& out) const {
  append_node(out, id, instance_type, instance_id, leaf_values, petiole_order, version, id_of_branch,
              created_by_staff_id, edited_by_staff_id, timestamp, created_at);
}

Json D3NodeBasic::to_json() const {
  Json leaves = Json::object();
  for (const auto& [name, meta] : leaf_values) leaves[name] = Json{{"ofBranch", meta.of_branch}, {"values", meta.values}};
  Json j = Json::object();
  j["id"] = id;
  j["kind"] = "instance";
  j["instanceType"] = instance_type;
  j["instanceId"] = instance_id;
  j["leafValues"] = std::move(leaves);
  j["petioleOrder"] = petiole_order;
  if (id_of_branch) j["idOfBranch"] = *id_of_branch;
  j["version"] = version;
  if (created_by_staff_id) j["created_by_staff_id"] = *created_by_staff_id;
  if (edited_by_staff_id) j["edited_by_staff_id"] = *edited_by_staff_id;
  if (timestamp) j["timestamp"] = *timestamp;
  if (created_at) j["createdAt"] = *created_at;
  return j;
}

// --- location labels -------------------------------------------------------

std::optional<std::string> project_location_label(std::string_view value) {
  std::string_view t = unicode::trim(value);
  if (t.empty()) return std::nullopt;
  if (auto parsed = parse_json(t); parsed && parsed->is_object()) {
    const Json& o = *parsed;
    for (const char* name : {"formatted_address", "query"}) {
      auto it = o.find(name);
      if (it != o.end() && it->is_string()) {
        std::string_view s = unicode::trim(it->get_ref<const std::string&>());
        if (!s.empty()) return unicode::to_lower(s);
      }
    }
    auto lat = o.find("lat");
    auto lng = o.find("lng");
    if (lat != o.end() && lng != o.end() && lat->is_number() && lng->is_number())
      return format_float(lat->get<double>()) + ", " + format_float(lng->get<double>());
  }
  return unicode::to_lower(t);
}

// --- snapshot --------------------------------------------------------------

namespace {

// The value index: "N SEP t" for every non-blank value t of a leaf whose
// branch normalises to N (and "N SEP label" for location values), keys in
// order of first appearance, each key's list holding its holders in walk
// order (node, leaf, value), repetitions kept.
//
// Built in batches of node ranges. In a batch every range first lists the
// keys it finds, with their hashes, sorted into parts by hash; then every
// part takes its own keys, range after range, into a map of its own. A key
// belongs to one part, which so sees all its appends in walk order, and each
// key's text is hashed and read only once. The parts' keys are finally merged
// by first appearance, and each part lays out its own keys' lists.
class ValueIndexBuilder {
 public:
  ValueIndexBuilder(const InstanceMap& map, const BranchResolver& resolver, std::size_t parts)
      : map_(map), resolver_(resolver), parts_(parts), part_(parts) {}

  void run(GraphIndex& idx) {
    const auto n = static_cast<std::uint32_t>(map_.size());
    // A leaf mostly gives one key: room for that many appends, spread over
    // the parts, saves growing them by doubling (which leaves the old lists
    // behind in the heap while the walk goes on).
    std::size_t leaves = 0;
    for (const auto& e : map_) leaves += e.value.leaf_values().size();
    for (Part& me : part_) me.appends.reserve(leaves / parts_ + leaves / parts_ / 8);
    const std::uint32_t ranges = (n + kNodesPerRange - 1) / kNodesPerRange;
    for (std::uint32_t first = 0; first < ranges; first += kRangesPerBatch) {
      const std::uint32_t count = std::min(kRangesPerBatch, ranges - first);
      std::vector<Range> batch(count);
      tbb::parallel_for(std::uint32_t{0}, count, [&](std::uint32_t r) {
        const std::uint32_t begin = (first + r) * kNodesPerRange;
        list_keys(batch[r], begin, std::min(n, begin + kNodesPerRange));
      });
      tbb::parallel_for(std::size_t{0}, parts_, [&](std::size_t p) {
        for (std::uint32_t r = 0; r < count; ++r) take_keys(part_[p], first + r, batch[r].found[p]);
      });
    }
    merge_into(idx);
  }

 private:
  static constexpr std::uint32_t kNodesPerRange = 1024;
  static constexpr std::uint32_t kRangesPerBatch = 8;

  struct Found {
    std::uint64_t hash;
    const std::string* norm;
    const char* text;
    std::uint32_t size;
    std::uint32_t node;
    std::uint32_t seq;  // position among the range's keys
  };
  struct Range {
    std::vector<std::vector<Found>> found;  // per part
    std::deque<std::string> owned;          // label and branch texts made here
  };
  struct First {
    std::uint64_t pos;  // (range << 32) | seq: walk order
    std::uint64_t hash;
    std::string_view key;
  };
  struct Part {
    StrMap<std::uint32_t, std::string_view> keys;
    TextArena texts;
    std::vector<First> first;  // per key, in key order
    std::vector<std::pair<std::uint32_t, std::uint32_t>> appends;  // (key, node)
    std::vector<std::uint32_t> global;  // key -> value index entry
  };

  const InstanceMap& map_;
  const BranchResolver& resolver_;
  std::size_t parts_;
  std::vector<Part> part_;

  void list_keys(Range& range, std::uint32_t begin, std::uint32_t end) const {
    range.found.resize(parts_);
    std::string key;
    std::uint32_t seq = 0;
    auto add = [&](const std::string* norm, std::string_view t, std::uint32_t node) {
      key.assign(*norm);
      key.push_back(kKeySep);
      key.append(t);
      const std::uint64_t h = hash_text(key);
      range.found[(h >> 40) % parts_].push_back(
          Found{h, norm, t.data(), static_cast<std::uint32_t>(t.size()), node, seq++});
    };
    // The branch of the previous leaf, by address: leaves mostly share a few.
    const char* last_data = nullptr;
    std::size_t last_size = 0;
    const std::string* last_norm = nullptr;
    for (std::uint32_t node = begin; node < end; ++node) {
      for (const auto& [petiole, leaf] : map_.at(node).value.leaf_values()) {
        const std::string* norm;
        if (leaf.of_branch.data() == last_data && leaf.of_branch.size() == last_size && last_data) {
          norm = last_norm;
        } else if (!resolver_.known(leaf.of_branch, norm)) {  // every branch was seen by the graph build
          norm = unicode::is_blank(leaf.of_branch) ? nullptr : &range.owned.emplace_back(normalize_key(leaf.of_branch));
        } else {
          last_data = leaf.of_branch.data();
          last_size = leaf.of_branch.size();
          last_norm = norm;
        }
        if (!norm) continue;
        const bool location = *norm == "location";
        for (std::string_view v : leaf.values) {
          const std::string_view t = unicode::trim(v);
          if (t.empty()) continue;
          add(norm, t, node);
          if (!location) continue;
          std::optional<std::string> label = project_location_label(t);
          if (label && *label != t) add(norm, range.owned.emplace_back(std::move(*label)), node);
        }
      }
    }
  }

  static void take_keys(Part& me, std::uint32_t range, const std::vector<Found>& found) {
    std::string key;
    for (const Found& f : found) {
      key.assign(*f.norm);
      key.push_back(kKeySep);
      key.append(f.text, f.size);
      std::uint32_t k = me.keys.index_of(key, f.hash);
      if (k == StrMap<std::uint32_t, std::string_view>::npos) {
        const std::string_view text = me.texts.add(key);
        k = me.keys.append_new(text, f.hash);
        me.first.push_back(First{(static_cast<std::uint64_t>(range) << 32) | f.seq, f.hash, text});
      }
      me.appends.emplace_back(k, f.node);
    }
  }

  void merge_into(GraphIndex& idx) {
    using Table = StrMap<GraphIndex::Nodes, std::string_view>;
    Table& table = idx.value_index;
    std::size_t keys = 0, appends = 0;
    for (const Part& me : part_) {
      keys += me.first.size();
      appends += me.appends.size();
    }
    // Each part's keys are in walk order already: a merge of sorted runs.
    // The parts' own maps are done with (their texts stay).
    for (Part& me : part_) me.keys = {};
    // The walk's passing lists and the parts' maps are freed by now; the
    // table and the lists come next, as blocks of their own.
    big_alloc::release_free_heap();
    table.reserve(keys);
    std::vector<std::size_t> head(parts_, 0);
    for (Part& me : part_) me.global.resize(me.first.size());
    for (std::size_t taken = 0; taken < keys; ++taken) {
      std::size_t best = parts_;
      for (std::size_t p = 0; p < parts_; ++p)
        if (head[p] < part_[p].first.size() &&
            (best == parts_ || part_[p].first[head[p]].pos < part_[best].first[head[best]].pos))
          best = p;
      Part& me = part_[best];
      const std::size_t k = head[best]++;
      me.global[k] = table.append_new(me.first[k].key, me.first[k].hash);
    }
    for (Part& me : part_) me.first = {};
    // Lists: a key's entries all belong to one part, so each part lays out
    // its keys' lists in a stretch of the array of its own.
    idx.value_lists.resize(appends);
    std::vector<std::size_t> base(parts_ + 1, 0);
    for (std::size_t p = 0; p < parts_; ++p) base[p + 1] = base[p] + part_[p].appends.size();
    tbb::parallel_for(std::size_t{0}, parts_, [&](std::size_t p) {
      Part& me = part_[p];
      std::vector<std::uint32_t> fill(me.global.size() + 1, 0);
      for (const auto& [k, node] : me.appends) ++fill[k + 1];
      for (std::size_t k = 0; k < me.global.size(); ++k) fill[k + 1] += fill[k];
      std::uint32_t* lists = idx.value_lists.data() + base[p];
      for (std::size_t k = 0; k < me.global.size(); ++k)
        table.at(me.global[k]).value = GraphIndex::Nodes(lists + fill[k], fill[k + 1] - fill[k]);
      for (const auto& [k, node] : me.appends) lists[fill[k]++] = node;
      me.appends = {};
    });
    for (Part& me : part_) idx.value_texts.absorb(std::move(me.texts));
  }
};

void build_value_index(const InstanceMap& map, const BranchResolver& resolver, GraphIndex& idx) {
  ValueIndexBuilder(map, resolver, std::min<std::size_t>(scan::pool_workers(), 16)).run(idx);
}

// normalize_key(instanceType) SEP instanceId -> the last instance that has it,
// and instanceId -> every instance that has it. The lists are filled in two
// steps: every append is recorded as (table entry, node) first, then the
// lists are laid out one after the other in one array, each in append order.
void build_id_tables(const InstanceMap& map, GraphIndex& idx) {
  const auto n = static_cast<std::uint32_t>(map.size());
  idx.id_index.reserve(map.size());
  std::vector<std::pair<std::uint32_t, std::uint32_t>, BigAlloc<std::pair<std::uint32_t, std::uint32_t>>> appends;
  appends.reserve(map.size());
  StrMap<std::string, std::string_view> norms;  // instance type -> its normalize_key
  std::string key;
  for (std::uint32_t node = 0; node < n; ++node) {
    const InstanceRecord& inst = map.at(node).value;
    const std::string_view type = inst.instance_type();
    std::uint32_t ti = norms.index_of(type);
    if (ti == StrMap<std::string, std::string_view>::npos) {
      ti = norms.try_emplace(type).first;
      norms.at(ti).value = normalize_key(type);
    }
    key.assign(norms.at(ti).value);
    key.push_back(kKeySep);
    key += inst.instance_id();
    const std::uint64_t h = hash_text(key);
    std::uint32_t at = idx.id_index.index_of(key, h);
    if (at == StrMap<std::uint32_t, std::string_view>::npos) at = idx.id_index.append_new(idx.texts.add(key), h);
    idx.id_index.at(at).value = node;
    appends.emplace_back(idx.instance_id_index.try_emplace(inst.instance_id()).first, node);
  }
  auto& table = idx.instance_id_index;
  idx.id_lists.resize(appends.size());
  std::vector<std::uint32_t> fill(table.size() + 1, 0);
  for (const auto& [entry, node] : appends) ++fill[entry + 1];
  for (std::size_t i = 0; i < table.size(); ++i) fill[i + 1] += fill[i];
  for (std::size_t i = 0; i < table.size(); ++i)
    table.at(static_cast<std::uint32_t>(i)).value =
        GraphIndex::Nodes(idx.id_lists.data() + fill[i], fill[i + 1] - fill[i]);
  for (const auto& [entry, node] : appends) idx.id_lists[fill[entry]++] = node;
}

}  // namespace


std::shared_ptr<const StoreSnapshot> StoreSnapshot::build(std::vector<ProcessedInstance> instances,
                                                          const OntologyIndex& ontology, fs::path path,
                                                          Fingerprint fingerprint) {
  InstanceStore store = InstanceStore::from_owned(instances);
  instances.clear();
  instances.shrink_to_fit();
  return build(std::move(store), ontology, std::move(path), std::move(fingerprint));
}

std::shared_ptr<const StoreSnapshot> StoreSnapshot::build(InstanceStore instances, const OntologyIndex& ontology,
                                                          fs::path path, Fingerprint fingerprint) {
  auto snap = std::make_shared<StoreSnapshot>();
  snap->fingerprint_ = std::move(fingerprint);
  snap->path_ = std::move(path);
  // The links are the graph's references, labelled: the graph build hands
  // each one over as it finds it, in build order.
  BranchResolver resolver(ontology);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> refs;
  std::vector<const LeafRecord*> ref_leaves;
  // The lookup tables need only the instance map: they are built while the
  // graph build is still looking for references.
  GraphIndex& idx = snap->index_;
  auto tables = [&](const InstanceMap& map) {
    tbb::parallel_invoke([&] { build_id_tables(map, idx); }, [&] { build_value_index(map, resolver, idx); });
  };
  auto graph = std::make_shared<ZenthaGraph>(ZenthaGraph::from_store(
      std::move(instances), resolver,
      [&](std::uint32_t from, std::uint32_t to, const LeafRecord& leaf) {
        refs.emplace_back(from, to);
        ref_leaves.push_back(&leaf);
      },
      tables));
  const InstanceMap& map = graph->instances();
  snap->links_.resize(refs.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, refs.size(), 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i)
      snap->links_[i] = D3Link{map.at(refs[i].first).key, map.at(refs[i].second).key, &ref_leaves[i]->names()};
  });
  snap->graph_ = std::move(graph);
  return snap;
}

// --- cache -----------------------------------------------------------------

std::string GraphStore::cache_key(const fs::path& dir) { return paths::component_key(dir); }

SnapshotPtr GraphStore::lookup(const fs::path& dir, const Fingerprint& fp) const {
  std::string key = cache_key(dir);
  std::lock_guard lock(mu_);
  auto it = map_.find(key);
  if (it != map_.end() && it->second->fingerprint() == fp) return it->second;
  return nullptr;
}

void GraphStore::insert(const fs::path& dir, SnapshotPtr snapshot) {
  std::string key = cache_key(dir);
  std::lock_guard lock(mu_);
  // The replaced snapshot (now in `snapshot`) is released after the lock.
  map_[std::move(key)].swap(snapshot);
}

void GraphStore::invalidate(const fs::path& dir) {
  std::string key = cache_key(dir);
  SnapshotPtr dropped;  // released after the lock
  std::lock_guard lock(mu_);
  auto it = map_.find(key);
  if (it != map_.end()) {
    dropped = std::move(it->second);
    map_.erase(it);
  }
}

SnapshotPtr GraphStore::absent_store(const fs::path& dir, const OntologyIndex& ontology, const Fingerprint& fp) {
  if (fp.newest_parquet_time || fp.version || fp.ipc_time) return nullptr;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return nullptr;
  invalidate(dir);
  return StoreSnapshot::build(InstanceStore{}, ontology, dir, fp);
}

SnapshotPtr GraphStore::scan_and_build(const fs::path& dir, const OntologyIndex& ontology, const Fingerprint& fp) {
  auto instances = scan::scan_store(dir, ontology, ScanFilter{});
  return StoreSnapshot::build(std::move(instances), ontology, dir, fp);
}

SnapshotPtr GraphStore::get(const fs::path& dir, const OntologyIndex& ontology) {
  Fingerprint fp = Fingerprint::for_fragments_dir(dir);
  if (auto none = absent_store(dir, ontology, fp)) return none;
  if (auto hit = lookup(dir, fp)) return hit;
  SnapshotPtr snapshot = scan_and_build(dir, ontology, fp);
  insert(dir, snapshot);
  return snapshot;
}

std::size_t GraphStore::size() const {
  std::lock_guard lock(mu_);
  return map_.size();
}

}  // namespace zentha
