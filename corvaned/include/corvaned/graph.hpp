#pragma once
// The twenty graph routes under /api/graph/, the store-id rules, the shared
// snapshot cache with its blocking scan pool, and the hook that drops a
// store's snapshot when the backend announces new data.
#include <utility>  // before Asio on g++ 12
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "corvaned/http_message.hpp"
#include "corvaned/router.hpp"
#include "zentha/ontology.hpp"
#include "zentha/records.hpp"
#include "zentha/store.hpp"

namespace corvaned {
class AppState;
}

namespace corvaned::graph {

std::string default_store_id();

// A store id names one directory below <root>/fragments: blank means
// "default"; anything else must be one plain path component (no "/" or "\",
// not "." or "..", no NUL or other control character).
bool is_valid_store_id(std::string_view store_id);

// <storage root>/fragments/<id>, "default" for a blank id. Never fails.
std::filesystem::path resolve_fragments_dir(const std::filesystem::path& storage_root, std::string_view store_id);

// The snapshot cache of the daemon. Scans, and the shared file-lock waits in
// them, run on a pool of their own so that the server's workers never block;
// concurrent misses of one directory with one fingerprint share one scan.
class StoreCache {
 public:
  explicit StoreCache(std::size_t blocking_threads = 8);
  ~StoreCache();
  StoreCache(const StoreCache&) = delete;
  StoreCache& operator=(const StoreCache&) = delete;

  boost::asio::awaitable<zentha::SnapshotPtr> get(std::filesystem::path dir,
                                                  std::shared_ptr<const zentha::OntologyIndex> ontology);
  // Drops the cached snapshot of dir; a scan of dir still running is no
  // longer joined by later requests.
  void invalidate(const std::filesystem::path& dir);
  // An uncached scan, on the blocking pool.
  boost::asio::awaitable<zentha::InstanceStore> scan(
      std::filesystem::path dir, std::shared_ptr<const zentha::OntologyIndex> ontology, zentha::ScanFilter filter);

  zentha::GraphStore& cache() { return cache_; }
  // Scans started so far (each shared by its waiters).
  std::uint64_t scans_started() const;

  struct Flight;

 private:
  zentha::GraphStore cache_;
  boost::asio::thread_pool pool_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Flight>> in_flight_;  // dir key, NUL, fingerprint key
  std::uint64_t scans_started_ = 0;
};

// Drops the cached snapshot of a store (blank id: "default"); an id that is
// not a plain directory name names no store and drops nothing.
void invalidate_on_wal_update(std::shared_ptr<StoreCache> store, std::filesystem::path storage_root,
                              std::string store_id);

// The twenty routes in registration order.
std::vector<router::Route> routes();

}  // namespace corvaned::graph
