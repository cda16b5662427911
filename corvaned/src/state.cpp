/*
 * Assembles the shared state from the configuration; an oversized event capacity or a failed
 * ontology load is logged and does not stop it.
 */
#include "corvaned/state.hpp"

#include <cstdlib>

#include "corvaned/graph.hpp"
#include "corvaned/http_client.hpp"
#include "corvaned/logging.hpp"

namespace corvaned {

AppState AppState::create(Config config, std::string service_token, ChildStatusHandle child_status) {
  const std::size_t requested = events::capacity_from_env_value(std::getenv("CORVANED_EVENT_CAPACITY"));
  auto channel = EventChannel::create(requested);
  // The channel may settle on less than was asked for, so the warning gives both numbers.
  if (channel->capacity() < requested) {
    logging::warn("corvaned::state", "CORVANED_EVENT_CAPACITY too large; using the maximum",
                  {{"requested", static_cast<std::uint64_t>(requested)},
                   {"capacity", static_cast<std::uint64_t>(channel->capacity())}});
  }
  // Has to run before config is moved into Inner below, since it reads backend_dir.
  auto ontology = zentha::load_ontology_index(std::nullopt, config.backend_dir);
  if (!ontology) {
    logging::warn("corvaned::state", "ontology load failed; /api/graph/* will return empty graphs until reload",
                  {{"error", ontology.error().outermost()}});
  }
  // A failed load leaves an empty index here, so the pointer is never null.
  auto index = std::make_shared<const zentha::OntologyIndex>(ontology ? std::move(*ontology) : zentha::OntologyIndex{});
  auto inner = std::make_shared<state::Inner>(state::Inner{
      std::move(config), std::move(service_token), std::make_shared<http::Client>(), std::move(channel),
      std::make_shared<graph::StoreCache>(), std::move(index), std::move(child_status)});
  return AppState(std::move(inner));
}

}  // namespace corvaned
