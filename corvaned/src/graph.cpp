/*
 * Serves the graph API. A route reads its parameters, checks the store id, usually asks StoreCache
 * for a snapshot of that store, and writes the reply as JSON or binary. StoreCache looks snapshots
 * up by directory and fingerprint; on a miss it scans the files in its own thread pool, and
 * requests for the same key share one scan. Waiting coroutines are held in Shared, which resumes
 * them on their own executors, so the disk scan does not block the threads that serve requests.
 */
#include "corvaned/graph.hpp"

#include <functional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvaned/state.hpp"
#include "graph_input.hpp"
#include "zentha/context_hits.hpp"
#include "zentha/encodings.hpp"
#include "zentha/json.hpp"
#include "zentha/queries.hpp"
#include "zentha/scan.hpp"
#include "zentha/traverse.hpp"
#include "zentha/unicode.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace corvaned::graph {

// --- store ids ---------------------------------------------------------------

std::string default_store_id() { return "default"; }

// The id becomes a directory name below `fragments`, so separators, dot names and control
// characters are refused. A blank id passes, because resolve_fragments_dir turns it into the
// default store.
bool is_valid_store_id(std::string_view id) {
  if (zentha::unicode::is_blank(id)) return true;
  if (id == "." || id == "..") return false;
  for (std::size_t i = 0; i < id.size();) {
    unsigned char b = static_cast<unsigned char>(id[i]);
    if (b == '/' || b == '\\' || b < 0x20 || b == 0x7f) return false;
    char32_t cp = 0;
    // ASCII bytes stand for themselves; others are decoded so that the loop moves by whole
    // characters and does not judge continuation bytes alone.
    std::size_t n = b < 0x80 ? 1 : zentha::unicode::decode(id, i, cp);
    if (n == 0) return false;  // not UTF-8: no plain directory name of ours
    // For example, the bytes C2 85 decode to U+0085 and are refused, though neither byte is an
    // ASCII control.
    if (b >= 0x80 && cp >= 0x80 && cp <= 0x9f) return false;  // C1 controls
    i += n;
  }
  return true;
}

// Joins the id as it stands, so callers must have passed it through is_valid_store_id first.
fs::path resolve_fragments_dir(const fs::path& storage_root, std::string_view store_id) {
  std::string id = zentha::unicode::is_blank(store_id) ? default_store_id() : std::string(store_id);
  return storage_root / "fragments" / id;
}

// --- the cache with its blocking pool ------------------------------------------

namespace {

// A result that several coroutines wait for; set once, from any thread.
template <class T>
class Shared {
 public:
  void set(T value) {
    std::vector<std::function<void(const T&)>> waiters;
    {
      std::lock_guard lock(mu_);
      value_ = std::move(value);
      // The list is emptied under the lock and called after it, so no waiter runs while mu_ is
      // held.
      waiters.swap(waiters_);
    }
    // Reads value_ without the lock, which is sound only because it is set once.
    for (auto& w : waiters) w(*value_);
  }

  // The awaitable uses `this` until it completes, so the caller must keep the object alive while
  // waiting, as get does with its own `flight` pointer.
  asio::awaitable<T> wait() {
    return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [this](auto handler) {
          using Handler = decltype(handler);
          // std::function needs a copyable target but the handler can only be moved, so it lives
          // behind a shared pointer.
          auto h = std::make_shared<Handler>(std::move(handler));
          auto deliver = [h](const T& v) {
            auto ex = asio::get_associated_executor(*h);
            // Posted to the handler's executor, so the coroutine resumes where it belongs and not
            // on the pool thread that called set.
            asio::post(ex, [h, v]() mutable { (*h)(std::move(v)); });
          };
          // One lock covers the check and the push. Otherwise a set between the two would empty
          // the list first and this waiter would never be called.
          std::unique_lock lock(mu_);
          if (value_) {
            T v = *value_;
            lock.unlock();
            deliver(v);
            return;
          }
          waiters_.push_back(std::move(deliver));
        },
        asio::use_awaitable);
  }

 private:
  std::mutex mu_;
  std::optional<T> value_;
  std::vector<std::function<void(const T&)>> waiters_;
};

// Makes a text key out of the fingerprint, with a dash for an absent part so that it differs from
// zero. A time of 12 s and 5 ns, a size of 300 and nothing else gives "12.5/300/-/-/".
std::string fingerprint_key(const zentha::Fingerprint& fp) {
  std::string k;
  auto time = [&](const std::optional<zentha::FileTime>& t) {
    k += t ? std::to_string(t->sec) + "." + std::to_string(t->nsec) : "-";
    k.push_back('/');
  };
  auto num = [&](const std::optional<std::uint64_t>& v) {
    k += v ? std::to_string(*v) : "-";
    k.push_back('/');
  };
  time(fp.newest_parquet_time);
  num(fp.newest_parquet_size);
  num(fp.version);
  time(fp.ipc_time);
  return k;
}

}  // namespace

// One running scan and the coroutines waiting for it.
struct StoreCache::Flight : Shared<zentha::SnapshotPtr> {};

StoreCache::StoreCache(std::size_t blocking_threads) : pool_(blocking_threads) {}

StoreCache::~StoreCache() {
  // Stopping first drops scans that have not begun; joining then waits for running ones, which
  // still use this object's members.
  pool_.stop();
  pool_.join();
}

asio::awaitable<zentha::SnapshotPtr> StoreCache::get(fs::path dir,
                                                     std::shared_ptr<const zentha::OntologyIndex> ontology) {
  // The fingerprint reads metadata only (no file locks), so it runs here.
  zentha::Fingerprint fp = zentha::Fingerprint::for_fragments_dir(dir);
  // A non-null answer here settles the request without a scan.
  if (auto none = cache_.absent_store(dir, *ontology, fp)) co_return none;
  if (auto hit = cache_.lookup(dir, fp)) co_return hit;

  std::string key = zentha::paths::component_key(dir);
  // A path cannot contain this byte, so it marks where the directory ends. Without it the prefix
  // for store "a" would also match "ab" in invalidate.
  key.push_back('\0');
  key += fingerprint_key(fp);
  std::shared_ptr<Flight> flight;
  bool start = false;
  {
    std::lock_guard lock(mu_);
    // The first request for a key finds an empty slot, fills it and starts the scan; later ones
    // find the flight and only wait. Since the fingerprint is part of the key, changed files lead
    // to a new scan.
    auto& slot = in_flight_[key];
    if (!slot) {
      slot = std::make_shared<Flight>();
      start = true;
      ++scans_started_;
    }
    flight = slot;
  }
  if (start) {
    // The job holds its own copies of the arguments and of the flight, so it can finish even if
    // the requesting coroutine is gone.
    asio::post(pool_, [this, dir, ontology, fp, key, flight] {
      auto snapshot = zentha::GraphStore::scan_and_build(dir, *ontology, fp);
      // Inserted before the flight is removed, so a request that arrives after the removal finds
      // the snapshot in the cache and does not scan again.
      cache_.insert(dir, snapshot);
      {
        std::lock_guard lock(mu_);
        auto it = in_flight_.find(key);
        // invalidate may have dropped this entry and a new request may have put another flight
        // under the same key; comparing pointers leaves that one in place.
        if (it != in_flight_.end() && it->second == flight) in_flight_.erase(it);
      }
      // Comes last, so that the cache and the map are already up to date when the waiters resume.
      flight->set(std::move(snapshot));
    });
  }
  co_return co_await flight->wait();
}

// Clears the cached snapshot and forgets running scans of this directory, so the next request
// starts a new one. Coroutines already waiting keep their flight and still get its result.
void StoreCache::invalidate(const fs::path& dir) {
  cache_.invalidate(dir);
  std::string prefix = zentha::paths::component_key(dir);
  prefix.push_back('\0');
  std::lock_guard lock(mu_);
  // The map is ordered, so keys with this prefix lie side by side from lower_bound on, whatever
  // their fingerprint.
  for (auto it = in_flight_.lower_bound(prefix); it != in_flight_.end() && it->first.starts_with(prefix);)
    it = in_flight_.erase(it);
}

// Goes past the cache: a call reads the store anew with its filter and shares the work with no
// other request.
asio::awaitable<zentha::InstanceStore> StoreCache::scan(
    fs::path dir, std::shared_ptr<const zentha::OntologyIndex> ontology, zentha::ScanFilter filter) {
  // The instances sit behind a shared pointer because Shared copies its value on delivery.
  auto result = std::make_shared<Shared<std::shared_ptr<zentha::InstanceStore>>>();
  asio::post(pool_, [result, dir = std::move(dir), ontology, filter = std::move(filter)] {
    result->set(std::make_shared<zentha::InstanceStore>(zentha::scan::scan_store(dir, *ontology, filter)));
  });
  auto instances = co_await result->wait();
  // Moving out is fine here, as this coroutine is the only one waiting for the result.
  co_return std::move(*instances);
}

std::uint64_t StoreCache::scans_started() const {
  // The counter is written under the same lock when a scan starts.
  std::lock_guard lock(mu_);
  return scans_started_;
}

void invalidate_on_wal_update(std::shared_ptr<StoreCache> store, fs::path storage_root, std::string store_id) {
  // The routes refuse such an id as well, so they cannot have cached anything for it.
  if (!is_valid_store_id(store_id)) return;
  store->invalidate(resolve_fragments_dir(storage_root, store_id));
}

// --- answers -------------------------------------------------------------------

namespace {

http::Response json_answer(std::string body) {
  http::Response r;
  r.status = 200;
  r.headers.append("content-type", "application/json");
  r.body = std::move(body);
  return r;
}

http::Response binary_answer(std::string body) {
  http::Response r;
  r.status = 200;
  r.headers.append("content-type", "application/octet-stream");
  r.body = std::move(body);
  return r;
}

// append_string writes the message as a JSON string, so quotes in it cannot break the body. The
// status is set last because json_answer fills in 200.
http::Response error_answer(unsigned status, std::string_view message) {
  std::string body = "{\"ok\":false,\"error\":";
  zentha::json_out::append_string(body, message);
  body.push_back('}');
  http::Response r = json_answer(std::move(body));
  r.status = status;
  return r;
}

// GraphError: status 500.
http::Response graph_error(std::string_view message) { return error_answer(500, message); }

http::Response invalid_store_id() { return error_answer(400, "invalid store_id"); }

asio::awaitable<zentha::SnapshotPtr> resolve(const AppState& state, std::string_view store_id) {
  co_return co_await state.graph_store().get(resolve_fragments_dir(state.config().storage_dir, store_id),
                                             state.ontology_ptr());
}

using input::Field;
using input::Kind;
using input::Value;

const Field kStore{"store_id"};

// The query record of a route, or its refusal (a bad store id included).
struct Query {
  // In the order of the field list given to read, so routes address them by position; reordering
  // that list means changing the indexes.
  std::vector<Value> values;
  std::optional<http::Response> refusal;

  // store_id is always field 0.
  std::string store_id() const { return values[0].text.value_or(default_store_id()); }
  // Dereferences without a check, so it suits only fields listed with `true`. Optional ones are
  // read through values[i] with a default.
  const std::string& text(std::size_t i) const { return *values[i].text; }
};

// Callers must look at `refusal` before anything else: when the query could not be read, `values`
// is empty and store_id() would index past its end.
Query read(const http::Request& request, const std::vector<Field>& fields) {
  Query q;
  auto read = input::read_query(request, fields);
  if (auto* refusal = std::get_if<http::Response>(&read)) {
    q.refusal = std::move(*refusal);
    return q;
  }
  q.values = std::move(std::get<std::vector<Value>>(read));
  // Checked here so that the routes built on this function get their store id validated before
  // they touch a path.
  if (!is_valid_store_id(q.store_id())) q.refusal = invalid_store_id();
  return q;
}

using Route = asio::awaitable<http::Response>;

// Gives the same figures as stats, wrapped together with the store id; an absent id is echoed as
// "default". Calling it also fills the cache for later requests.
Route load(http::Request& req, const AppState& state) {
  auto q = read(req, {kStore});
  if (q.refusal) co_return std::move(*q.refusal);
  auto snap = co_await resolve(state, q.store_id());
  std::string out = "{\"store_id\":";
  zentha::json_out::append_string(out, q.store_id());
  out += ",\"stats\":";
  snap->stats().append_json(out);
  out.push_back('}');
  co_return json_answer(std::move(out));
}

Route stats(http::Request& req, const AppState& state) {
  auto q = read(req, {kStore});
  if (q.refusal) co_return std::move(*q.refusal);
  auto snap = co_await resolve(state, q.store_id());
  std::string out;
  snap->stats().append_json(out);
  co_return json_answer(std::move(out));
}

Route nodes_links(http::Request& req, const AppState& state) {
  auto q = read(req, {kStore});
  if (q.refusal) co_return std::move(*q.refusal);
  auto snap = co_await resolve(state, q.store_id());
  // Built once, then written out in two parts, so nodes and links come from the same snapshot.
  auto result = snap->nodes_and_links();
  std::string out = "{\"ok\":true,\"nodes\":";
  result.append_nodes_json(out);
  out += ",\"links\":";
  result.append_links_json(out);
  out.push_back('}');
  co_return json_answer(std::move(out));
}

Route get_node(http::Request& req, const AppState& state) {
  auto q = read(req, {kStore, {"node_id", Kind::Text, true}});
  if (q.refusal) co_return std::move(*q.refusal);
  auto snap = co_await resolve(state, q.store_id());
  std::string out;
  if (auto node = snap->get_node(q.text(1))) {
    const auto& e = snap->graph()->instances().at(*node);
    zentha::D3NodeBasic::append_instance_json(out, e.key, e.value);
  } else {
    // An unknown node is no error: the reply is status 200 with a bare null.
    out = "null";
  }
  co_return json_answer(std::move(out));
}

Route search(http::Request& req, const AppState& state) {
  auto q = read(req, {kStore, {"q", Kind::Text, true}, {"limit", Kind::U64}});
  if (q.refusal) co_return std::move(*q.refusal);
  auto snap = co_await resolve(state, q.store_id());
  // The limit is passed on as an optional, so its default is left to search.
  auto result = snap->search(q.text(1), q.values[2].number);
  std::string out = "{\"ok\":true,\"nodes\":";
  result.append_nodes_json(out);
  out.push_back('}');
  co_return json_answer(std::move(out));
}

Route expand(http::Request& req, const AppState& state) {
  auto q = read(req, {kStore,
                      {"node_id", Kind::Text, true},
                      {"depth", Kind::U32},
                      {"max_nodes", Kind::U64},
                      {"max_edges", Kind::U64}});
  if (q.refusal) co_return std::move(*q.refusal);
  auto snap = co_await resolve(state, q.store_id());
  // Defaults are a depth of 2, at most 200 nodes and at most 500 edges.
  auto result = snap->expand(q.text(1), static_cast<std::uint32_t>(q.values[2].number.value_or(2)),
                             q.values[3].number.value_or(200), q.values[4].number.value_or(500));
  std::string out;
  result.append_json(out);
  co_return json_answer(std::move(out));
}

Route leaves_values(http::Request& req, const AppState& state) {
  auto q = read(req, {kStore});
  if (q.refusal) co_return std::move(*q.refusal);
  auto snap = co_await resolve(state, q.store_id());
  std::string out = "{\"leaves_values\":";
  snap->leaves_values_grouped().append_json(out);
  out.push_back('}');
  co_return json_answer(std::move(out));
}

Route instance_ids(http::Request& req, const AppState& state) {
  auto q = read(req, {kStore});
  if (q.refusal) co_return std::move(*q.refusal);
  auto snap = co_await resolve(state, q.store_id());
  std::string out = "{\"instance_ids\":";
  // Unlike the neighbouring routes, this one needs the ontology as well as the snapshot.
  snap->instance_ids_map(state.ontology()).append_json(out);
  out.push_back('}');
  co_return json_answer(std::move(out));
}

Route instance_types(http::Request& req, const AppState& state) {
  auto q = read(req, {kStore});
  if (q.refusal) co_return std::move(*q.refusal);
  auto snap = co_await resolve(state, q.store_id());
  std::string out = "{\"instance_types\":[";
  auto types = snap->instance_types();
  for (std::size_t i = 0; i < types.size(); ++i) {
    // Puts the comma before all entries but the first, so an empty list gives a valid "[]".
    if (i) out.push_back(',');
    zentha::json_out::append_string(out, types[i]);
  }
  out += "]}";
  co_return json_answer(std::move(out));
}

std::string instances_answer(const zentha::InstanceList& list) {
  std::string out = "{\"instances\":";
  list.append_json(out);
  out.push_back('}');
  return out;
}

Route all_instances(http::Request& req, const AppState& state) {
  auto q = read(req, {kStore});
  if (q.refusal) co_return std::move(*q.refusal);
  auto snap = co_await resolve(state, q.store_id());
  co_return json_answer(instances_answer(snap->all_instances()));
}

Route query_processed(http::Request& req, const AppState& state) {
  auto q = read(req, {kStore, {"of_branch", Kind::Text, true}, {"value", Kind::Text, true}});
  if (q.refusal) co_return std::move(*q.refusal);
  auto snap = co_await resolve(state, q.store_id());
  auto list = snap->query_processed(q.text(1), q.text(2));
  // The reply repeats both search values, escaped, ahead of the matches.
  std::string out = "{\"query\":{\"ofBranch\":";
  zentha::json_out::append_string(out, q.text(1));
  out += ",\"value\":";
  zentha::json_out::append_string(out, q.text(2));
  out += "},\"instances\":";
  list.append_json(out);
  out.push_back('}');
  co_return json_answer(std::move(out));
}

Route instance_latest(http::Request& req, const AppState& state) {
  auto q = read(req, {kStore, {"instance_type", Kind::Text, true}, {"instance_id", Kind::Text, true}});
  if (q.refusal) co_return std::move(*q.refusal);
  auto snap = co_await resolve(state, q.store_id());
  const zentha::InstanceRecord* record = snap->instance_latest(q.text(1), q.text(2));
  // `ok` tells whether a record was found; the status is 200 in both cases.
  std::string out = record ? "{\"ok\":true,\"record\":" : "{\"ok\":false,\"record\":";
  if (record)
    record->append_json(out);
  else
    out += "null";
  out.push_back('}');
  co_return json_answer(std::move(out));
}

Route query_by_instance_type(http::Request& req, const AppState& state) {
  auto q = read(req, {kStore, {"instance_type", Kind::Text, true}});
  if (q.refusal) co_return std::move(*q.refusal);
  auto snap = co_await resolve(state, q.store_id());
  co_return json_answer(instances_answer(snap->query_by_instance_type(q.text(1))));
}

// Only discards what is held and builds nothing; the cost of the new scan falls on the next
// request that needs a snapshot.
Route invalidate(http::Request& req, const AppState& state) {
  auto q = read(req, {kStore});
  if (q.refusal) co_return std::move(*q.refusal);
  state.graph_store().invalidate(resolve_fragments_dir(state.config().storage_dir, q.store_id()));
  std::string out = "{\"ok\":true,\"store_id\":";
  zentha::json_out::append_string(out, q.store_id());
  out.push_back('}');
  co_return json_answer(std::move(out));
}

Route topology(http::Request& req, const AppState& state) {
  auto q = read(req, {kStore, {"focal_key"}, {"hop_radius", Kind::U64}, {"threshold", Kind::U64}});
  if (q.refusal) co_return std::move(*q.refusal);
  auto snap = co_await resolve(state, q.store_id());
  std::string focal = q.values[1].text.value_or(std::string());
  // The encoder takes the threshold before the hop radius, the reverse of the field list, hence
  // index 3 ahead of 2. They default to 200 and 2, and an absent focal key is passed as an empty
  // string.
  co_return binary_answer(zentha::encode_topology_tpg1(*snap, focal, q.values[3].number.value_or(200),
                                                       q.values[2].number.value_or(2)));
}

Route scan_instances(http::Request& req, const AppState& state) {
  auto q = read(req, {kStore, {"instance_type"}});
  if (q.refusal) co_return std::move(*q.refusal);
  zentha::ScanFilter filter;
  // A blank type counts as none given, so "instance_type=" returns all instances and not those of
  // a type with an empty name.
  if (q.values[1].text && !zentha::unicode::is_blank(*q.values[1].text)) filter.instance_type = q.values[1].text;
  auto instances = co_await state.graph_store().scan(resolve_fragments_dir(state.config().storage_dir, q.store_id()),
                                                     state.ontology_ptr(), std::move(filter));
  zentha::InstanceList list;
  list.items.reserve(instances.records.size());
  // The list stores pointers into `instances`, which must therefore stay alive and unchanged until
  // the answer is written.
  for (const auto& inst : instances.records) list.items.push_back(&inst);
  co_return json_answer(instances_answer(list));
}

// The shared steps of the two traversal routes: body, store, parameters.
struct Traversal {
  zentha::SnapshotPtr snapshot;
  zentha::TraverseParams params;
  std::optional<http::Response> refusal;
};

// Callers must test `refusal` first; the snapshot and parameters are complete only without one. An
// invalid body or store id is refused before any scan is started.
asio::awaitable<Traversal> prepare_traversal(http::Request& req, const AppState& state) {
  Traversal t;
  auto body = input::read_traverse_body(req);
  if (auto* refusal = std::get_if<http::Response>(&body)) {
    t.refusal = std::move(*refusal);
    co_return t;
  }
  auto& b = std::get<zentha::TraverseLevelsBody>(body);
  if (!is_valid_store_id(b.store_id)) {
    t.refusal = invalid_store_id();
    co_return t;
  }
  t.snapshot = co_await resolve(state, b.store_id);
  // Runs after the snapshot is resolved, so bad parameters are reported, with status 500, only
  // once the store has been loaded.
  auto params = zentha::build_traverse_params(b);
  if (!params) {
    t.refusal = graph_error(params.error().outermost());
    co_return t;
  }
  t.params = std::move(*params);
  co_return t;
}

Route traverse_levels(http::Request& req, const AppState& state) {
  // t holds the snapshot pointer, which keeps the graph alive while the levels are computed and
  // written.
  auto t = co_await prepare_traversal(req, state);
  if (t.refusal) co_return std::move(*t.refusal);
  std::string out;
  t.snapshot->traverse_levels(t.params).append_json(out);
  co_return json_answer(std::move(out));
}

// Same steps and refusals as traverse_levels; errors are still JSON and only a successful answer
// is binary.
Route traverse_levels_binary(http::Request& req, const AppState& state) {
  auto t = co_await prepare_traversal(req, state);
  if (t.refusal) co_return std::move(*t.refusal);
  co_return binary_answer(t.snapshot->traverse_levels_binary(t.params));
}

Route context_hits(http::Request& req, const AppState& state) {
  auto body = input::read_context_hits_body(req);
  if (auto* refusal = std::get_if<http::Response>(&body)) co_return std::move(*refusal);
  auto& b = std::get<input::ContextHitsBody>(body);
  if (!is_valid_store_id(b.store_id)) co_return invalid_store_id();
  auto snap = co_await resolve(state, b.store_id);
  std::string out;
  // The anchors are moved out because the body is not used again; without a given depth the search
  // uses 2.
  snap->context_hits(std::move(b.anchors), b.target_leaf_types, b.max_depth.value_or(2)).append_json(out);
  co_return json_answer(std::move(out));
}

}  // namespace

// Builds a new table on each call. A handler has to match the function pointer type below, so a
// further route is one function and one line here.
std::vector<router::Route> routes() {
  std::vector<router::Route> r;
  auto add = [&](const char* method, const char* path, Route (*fn)(http::Request&, const AppState&)) {
    r.push_back(router::Route{method, path, fn, router::Kind::Plain});
  };
  add("POST", "/api/graph/load", load);
  add("GET", "/api/graph/stats", stats);
  add("GET", "/api/graph/nodes_links", nodes_links);
  add("GET", "/api/graph/node", get_node);
  // The same handler under a second path, so both give identical replies.
  add("GET", "/api/graph/node_details", get_node);
  add("GET", "/api/graph/search", search);
  add("GET", "/api/graph/expand", expand);
  add("GET", "/api/graph/leaves_values", leaves_values);
  add("GET", "/api/graph/instance_ids", instance_ids);
  add("GET", "/api/graph/instance_types", instance_types);
  add("GET", "/api/graph/all_instances", all_instances);
  add("GET", "/api/graph/query_processed", query_processed);
  add("GET", "/api/graph/instance_latest", instance_latest);
  add("GET", "/api/graph/query_by_instance_type", query_by_instance_type);
  add("POST", "/api/graph/invalidate", invalidate);
  add("GET", "/api/graph/topology", topology);
  add("GET", "/api/graph/scan_instances", scan_instances);
  add("POST", "/api/graph/traverse_levels", traverse_levels);
  add("POST", "/api/graph/traverse_levels_binary", traverse_levels_binary);
  add("POST", "/api/graph/context_hits", context_hits);
  return r;
}

}  // namespace corvaned::graph
