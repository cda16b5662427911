#pragma once
// Events posted by the backend and the broadcast ring that fans them out to
// every `/ws/events` subscriber. The ring is preallocated, never blocks a
// sender, and tells a receiver that fell behind how many events it missed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace corvaned {

struct Event {
  std::string topic;
  nlohmann::ordered_json data;

  // Compact JSON, keys `topic` then `data`.
  std::string to_json() const;
};

namespace events {

// Reads an Event from a JSON value: an object with both keys (others ignored,
// a repeated key is an error) or a [topic, data] array. The error text is the
// deserializer's wording ("missing field `data`").
[[nodiscard]] crv::Result<Event> from_json(const nlohmann::ordered_json& value, bool duplicate_topic,
                                           bool duplicate_data);

enum class ParseFailure { Syntax, Data };
struct ParseError {
  ParseFailure kind;
  std::string text;
};
// Parses a request body into an Event; Syntax errors are malformed JSON.
std::variant<Event, ParseError> parse(std::string_view body);

// CORVANED_EVENT_CAPACITY as read by the application state: unset, invalid or
// 0 gives 1024; one leading '+' and surrounding blanks are accepted.
std::size_t capacity_from_env_value(const char* value);

}  // namespace events

class EventReceiver;

class EventChannel : public std::enable_shared_from_this<EventChannel> {
 public:
  // The capacity is raised to the next power of two.
  static std::shared_ptr<EventChannel> create(std::size_t capacity);

  // Serialises the event once and stores it; returns the number of receivers
  // attached at that moment (0: nobody saw it).
  std::size_t send(const Event& event);
  std::size_t receiver_count() const;
  std::size_t capacity() const { return slots_.size(); }
  std::unique_ptr<EventReceiver> subscribe();
  // No sender is left: receivers see Closed once drained.
  void close();

 private:
  friend class EventReceiver;
  explicit EventChannel(std::size_t capacity);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const std::string>> slots_;
  std::uint64_t tail_ = 0;  // sequence number of the next send
  bool closed_ = false;
  std::vector<EventReceiver*> receivers_;
};

class EventReceiver {
 public:
  struct Lagged {
    std::uint64_t skipped;
  };
  struct Empty {};
  struct Closed {};
  using Item = std::variant<std::shared_ptr<const std::string>, Lagged, Empty, Closed>;

  ~EventReceiver();
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;

  Item try_recv();
  // Runs `waker` once, from the sending thread, at the next send or close
  // (at once when something is already waiting).
  void set_waker(std::function<void()> waker);

 private:
  friend class EventChannel;
  EventReceiver(std::shared_ptr<EventChannel> channel, std::uint64_t next);

  std::shared_ptr<EventChannel> channel_;
  std::uint64_t next_;  // guarded by the channel's mutex
  std::function<void()> waker_;
};

}  // namespace corvaned
