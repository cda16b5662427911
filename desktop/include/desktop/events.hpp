#pragma once
// App-wide events to the interface: a name ("task:dispatched") and a JSON
// payload. The harness prints them; the window shell delivers them to the
// web view.
#include <string_view>

#include "desktop/json.hpp"

namespace crv::desktop {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const Json& payload) = 0;
};

class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
};

}  // namespace crv::desktop
