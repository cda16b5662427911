#pragma once
// The daemon's shared application state, handed to every route, the server
// and the pulse scheduler. Cheap to copy: every copy refers to one record
// whose fields are never replaced after construction.
#include <memory>
#include <string>

#include "corvaned/child_status.hpp"
#include "corvaned/config.hpp"
#include "corvaned/events.hpp"

namespace zentha {
struct OntologyIndex;
}

namespace corvaned {

namespace http {
class Client;
}
namespace graph {
class StoreCache;
}

namespace state {
struct Inner {
  Config config;
  std::string service_token;
  std::shared_ptr<http::Client> http;
  std::shared_ptr<EventChannel> events;
  std::shared_ptr<graph::StoreCache> graph_store;
  std::shared_ptr<const zentha::OntologyIndex> ontology;
  ChildStatusHandle child_status;
};
}  // namespace state

class AppState {
 public:
  // Reads CORVANED_EVENT_CAPACITY for the event ring and loads the ontology
  // index once (below the backend directory); an ontology that cannot be
  // loaded leaves an empty index for the whole run.
  static AppState create(Config config, std::string service_token, ChildStatusHandle child_status);

  const Config& config() const { return inner_->config; }
  const std::string& service_token() const { return inner_->service_token; }
  http::Client& http() const { return *inner_->http; }
  EventChannel& events() const { return *inner_->events; }
  graph::StoreCache& graph_store() const { return *inner_->graph_store; }
  const std::shared_ptr<graph::StoreCache>& graph_store_ptr() const { return inner_->graph_store; }
  const zentha::OntologyIndex& ontology() const { return *inner_->ontology; }
  const std::shared_ptr<const zentha::OntologyIndex>& ontology_ptr() const { return inner_->ontology; }
  const ChildStatusHandle& child_status() const { return inner_->child_status; }

 private:
  explicit AppState(std::shared_ptr<const state::Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const state::Inner> inner_;
};

}  // namespace corvaned
