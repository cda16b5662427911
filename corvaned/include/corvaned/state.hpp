#pragma once
// The daemon's shared application state, handed to every route, the server
// and the pulse scheduler. Cheap to copy: every copy refers to one record
// whose fields are never replaced after construction.
#include <memory>
#include <string>

#include "corvaned/child_status.hpp"
#include "corvaned/config.hpp"
#include "corvaned/events.hpp"

namespace corvaned {

namespace http {
class Client;
}

namespace state {
struct Inner {
  Config config;
  std::string service_token;
  std::shared_ptr<http::Client> http;
  std::shared_ptr<EventChannel> events;
  ChildStatusHandle child_status;
};
}  // namespace state

class AppState {
 public:
  // Reads CORVANED_EVENT_CAPACITY for the event ring.
  static AppState create(Config config, std::string service_token, ChildStatusHandle child_status);

  const Config& config() const { return inner_->config; }
  const std::string& service_token() const { return inner_->service_token; }
  http::Client& http() const { return *inner_->http; }
  EventChannel& events() const { return *inner_->events; }
  const ChildStatusHandle& child_status() const { return inner_->child_status; }

 private:
  explicit AppState(std::shared_ptr<const state::Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<const state::Inner> inner_;
};

}  // namespace corvaned
