// The hook that "graph:wal-updated" starts: drops the named store's cached
// snapshot. The cache's lock is held only to remove one entry (never during
// a scan), so this runs in place: by the time the poster has its answer, the
// next graph request already scans the new data.
#include "corvaned/graph.hpp"
#include "corvaned/internal.hpp"
#include "corvaned/state.hpp"

namespace corvaned::internal {

void start_wal_update_hook(const AppState& state, std::string store_id) {
  graph::invalidate_on_wal_update(state.graph_store_ptr(), state.config().storage_dir, std::move(store_id));
}

}  // namespace corvaned::internal
