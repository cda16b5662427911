/*
 * Turns JSON bodies into events and broadcasts them to many receivers through a fixed ring. The
 * channel owns the slots and a running count, tail_, while a receiver keeps only its own position;
 * one mutex guards both. Sending never waits for readers: it overwrites the oldest slot, and a
 * slow receiver is told how many events it lost. A receiver calls try_recv until it reports empty,
 * then set_waker, whose callback fires once.
 */
#include "corvaned/events.hpp"

#include <bit>
#include <charconv>
#include <limits>

namespace corvaned {

namespace {

// The largest ring we allocate up front; larger settings are clamped.
constexpr std::size_t kMaxCapacity = std::size_t{1} << 20;

// Words the found value for an error message. Strings go through dump, so they appear quoted and
// escaped.
std::string type_description(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::null: return "null";
    case nlohmann::ordered_json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::ordered_json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case nlohmann::ordered_json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::ordered_json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::ordered_json::value_t::string: return "string " + v.dump();
    case nlohmann::ordered_json::value_t::array: return "sequence";
    case nlohmann::ordered_json::value_t::object: return "map";
    case nlohmann::ordered_json::value_t::binary: return "bytes";
    case nlohmann::ordered_json::value_t::discarded: return "unit";
  }
  return "unit";
}

crv::Result<std::string> topic_of(const nlohmann::ordered_json& v) {
  if (!v.is_string()) return crv::fail("invalid type: " + type_description(v) + ", expected a string");
  return v.get<std::string>();
}

}  // namespace

std::string Event::to_json() const {
  nlohmann::ordered_json j;
  j["topic"] = topic;
  j["data"] = data;
  // The replace handler turns invalid UTF-8 into the replacement character; the default handler
  // would throw here. The -1 asks for compact output.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace events {

// Accepts an object with both fields or an array of exactly topic and data. The duplicate flags
// come from the caller because the parsed object no longer shows a repeated key. Other keys are
// ignored, and `data` may be null but not absent.
crv::Result<Event> from_json(const nlohmann::ordered_json& value, bool duplicate_topic, bool duplicate_data) {
  if (value.is_object()) {
    if (duplicate_topic) return crv::fail("duplicate field `topic`");
    if (duplicate_data) return crv::fail("duplicate field `data`");
    auto topic = value.find("topic");
    if (topic == value.end()) return crv::fail("missing field `topic`");
    auto text = topic_of(*topic);
    if (!text) return tl::unexpected(text.error());
    auto data = value.find("data");
    if (data == value.end()) return crv::fail("missing field `data`");
    return Event{std::move(*text), *data};
  }
  if (value.is_array()) {
    if (value.size() < 2) {
      return crv::fail("invalid length " + std::to_string(value.size()) + ", expected struct Event with 2 elements");
    }
    if (value.size() > 2) return crv::fail("trailing characters");
    auto text = topic_of(value[0]);
    if (!text) return tl::unexpected(text.error());
    return Event{std::move(*text), value[1]};
  }
  return crv::fail("invalid type: " + type_description(value) + ", expected struct Event");
}

std::variant<Event, ParseError> parse(std::string_view body) {
  int topics = 0, datas = 0;
  bool top_is_object = false;
  auto callback = [&](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
    if (depth == 0 && event == nlohmann::ordered_json::parse_event_t::object_start) top_is_object = true;
    // Only keys directly inside a top-level object count. In {"topic":"a","data":{"topic":"b"}}
    // the inner key has depth 2, so the topic is not a duplicate.
    if (depth == 1 && top_is_object && event == nlohmann::ordered_json::parse_event_t::key) {
      if (parsed == "topic") ++topics;
      if (parsed == "data") ++datas;
    }
    // True keeps the value; false would drop it from the result.
    return true;
  };
  nlohmann::ordered_json value;
  try {
    value = nlohmann::ordered_json::parse(body.begin(), body.end(), callback);
  } catch (const nlohmann::ordered_json::exception& e) {
    return ParseError{ParseFailure::Syntax, e.what()};
  }
  // From here on the text was well-formed JSON, so a failure is reported as Data and not as
  // Syntax.
  auto event = from_json(value, topics > 1, datas > 1);
  if (!event) return ParseError{ParseFailure::Data, event.error().full()};
  return std::move(*event);
}

// Anything but a positive number gives 1024: null, blank, "0", "12x" or an overflow. " +64 " gives
// 64.
std::size_t capacity_from_env_value(const char* value) {
  constexpr std::size_t fallback = 1024;
  if (value == nullptr) return fallback;
  std::string_view text(value);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fallback;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
  }
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || ptr != text.data() + text.size() || n == 0) return fallback;
  if (n > std::numeric_limits<std::size_t>::max()) return fallback;
  return static_cast<std::size_t>(n);
}

}  // namespace events

std::shared_ptr<EventChannel> EventChannel::create(std::size_t capacity) {
  if (capacity == 0) capacity = 1;
  if (capacity > kMaxCapacity) capacity = kMaxCapacity;
  // Rounded up to a power of two, so 1000 becomes 1024; the slot lookup masks with size - 1 and
  // needs this.
  return std::shared_ptr<EventChannel>(new EventChannel(std::bit_ceil(capacity)));
}

EventChannel::EventChannel(std::size_t capacity) : slots_(capacity) {}

std::size_t EventChannel::send(const Event& event) {
  // Serialized once and before the lock; the receivers then share this one constant string.
  auto text = std::make_shared<const std::string>(event.to_json());
  std::vector<std::function<void()>> wakers;
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    count = receivers_.size();
    // Without receivers, or after close, nothing is stored and tail_ stays put.
    if (count == 0 || closed_) return 0;
    // The mask wraps the count around the ring: with 4 slots, counts 1 and 5 both land in slot 1.
    slots_[tail_ & (slots_.size() - 1)] = std::move(text);
    ++tail_;
    for (auto* r : receivers_) {
      // Taking the waker out makes it fire once; the receiver has to set it again.
      if (r->waker_) wakers.push_back(std::exchange(r->waker_, nullptr));
    }
  }
  // Called after the lock is released, because a waker may call try_recv, which locks the same
  // mutex.
  for (auto& w : wakers) w();
  return count;
}

std::size_t EventChannel::receiver_count() const {
  std::lock_guard lock(mutex_);
  return receivers_.size();
}

std::unique_ptr<EventReceiver> EventChannel::subscribe() {
  std::lock_guard lock(mutex_);
  // Starts at the current tail, so a new receiver sees only events sent from now on.
  std::unique_ptr<EventReceiver> r(new EventReceiver(shared_from_this(), tail_));
  // The list holds bare pointers; the receiver's destructor takes its own out again.
  receivers_.push_back(r.get());
  return r;
}

// Events still in the ring stay readable after this; try_recv reports Closed only once they are
// used up.
void EventChannel::close() {
  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto* r : receivers_) {
      if (r->waker_) wakers.push_back(std::exchange(r->waker_, nullptr));
    }
  }
  for (auto& w : wakers) w();
}

EventReceiver::EventReceiver(std::shared_ptr<EventChannel> channel, std::uint64_t next)
    : channel_(std::move(channel)), next_(next) {}

EventReceiver::~EventReceiver() {
  // Waits for a send or close that may be walking the list. The channel is still alive, since the
  // receiver holds a shared pointer to it.
  std::lock_guard lock(channel_->mutex_);
  auto& list = channel_->receivers_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

EventReceiver::Item EventReceiver::try_recv() {
  auto& ch = *channel_;
  std::lock_guard lock(ch.mutex_);
  const std::uint64_t cap = ch.slots_.size();
  // With 4 slots, tail 10 and position 3, the oldest event kept is 6: the receiver is told it lost
  // 3 and the next call returns event 6. The first test keeps the unsigned subtraction from
  // wrapping.
  if (ch.tail_ > cap && next_ < ch.tail_ - cap) {
    std::uint64_t oldest = ch.tail_ - cap;
    std::uint64_t skipped = oldest - next_;
    next_ = oldest;
    return Lagged{skipped};
  }
  if (next_ == ch.tail_) {
    if (ch.closed_) return Closed{};
    return Empty{};
  }
  // Copies the shared pointer, so the text survives even if the slot is overwritten right after.
  auto text = ch.slots_[next_ & (cap - 1)];
  ++next_;
  return text;
}

void EventReceiver::set_waker(std::function<void()> waker) {
  bool ready = false;
  {
    std::lock_guard lock(channel_->mutex_);
    // Checked under the lock that send takes, so an event arriving between an empty try_recv and
    // this call is not missed: the waker then runs at once and is not stored.
    ready = next_ != channel_->tail_ || channel_->closed_;
    if (!ready) waker_ = std::move(waker);
  }
  if (ready) waker();
}

}  // namespace corvaned
