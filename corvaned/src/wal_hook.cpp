// The hook that "graph:wal-updated" starts. The daemon keeps no graph
// snapshot of its own yet, so there is nothing to drop.
#include "corvaned/internal.hpp"

namespace corvaned::internal {

void start_wal_update_hook(const AppState&, std::string) {}

}  // namespace corvaned::internal
