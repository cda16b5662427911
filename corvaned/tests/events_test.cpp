/*
 * Tests the parsing of events from JSON and the channel that broadcasts them to several receivers.
 * An event is sent once, held in a ring with a fixed number of slots, and read by each receiver at
 * its own pace as shared JSON text. A receiver that falls behind loses the oldest events and is
 * told how many. The tests poll with try_recv and count waker calls, so they need no threads.
 */
#include "corvaned/events.hpp"

#include <gtest/gtest.h>

namespace corvaned {
namespace {

// An item that holds no text gives a marker, so a wrong kind shows up as a failed comparison and
// not as an exception.
std::string text_of(const EventReceiver::Item& item) {
  auto* text = std::get_if<std::shared_ptr<const std::string>>(&item);
  return text ? **text : std::string("<none>");
}

TEST(EventParse, AcceptsObjectsAndPairsAndRefusesTheRest) {
  struct Case {
    const char* body;
    bool ok;
    events::ParseFailure failure;
    const char* text;  // expected event JSON, or a fragment of the error
  };
  // The output has topic before data whatever the input order, and unknown fields are dropped. An
  // empty fragment is found in any message, so those cases check just the kind of failure.
  const Case cases[] = {
      {R"({"topic":"a:b","data":{"z":1,"a":[1,2]}})", true, {}, R"({"topic":"a:b","data":{"z":1,"a":[1,2]}})"},
      {R"({"data":null,"topic":"t","extra":5})", true, {}, R"({"topic":"t","data":null})"},
      {R"(["t", 7])", true, {}, R"({"topic":"t","data":7})"},
      {R"({"topic":"t"})", false, events::ParseFailure::Data, "missing field `data`"},
      {R"({"data":1})", false, events::ParseFailure::Data, "missing field `topic`"},
      {R"({"topic":"t","topic":"u","data":1})", false, events::ParseFailure::Data, "duplicate field `topic`"},
      {R"({"topic":"t","data":1,"data":2})", false, events::ParseFailure::Data, "duplicate field `data`"},
      {R"(["t"])", false, events::ParseFailure::Data, "struct Event with 2 elements"},
      {R"(["t",1,2])", false, events::ParseFailure::Data, ""},
      {R"("t")", false, events::ParseFailure::Data, "expected struct Event"},
      {R"({"topic":5,"data":1})", false, events::ParseFailure::Data, "expected a string"},
      {R"({"topic":)", false, events::ParseFailure::Syntax, ""},
      {"", false, events::ParseFailure::Syntax, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto parsed = events::parse(c.body);
    if (c.ok) {
      ASSERT_TRUE(std::holds_alternative<Event>(parsed));
      EXPECT_EQ(std::get<Event>(parsed).to_json(), c.text);
    } else {
      ASSERT_TRUE(std::holds_alternative<events::ParseError>(parsed));
      const auto& error = std::get<events::ParseError>(parsed);
      EXPECT_EQ(error.kind, c.failure);
      EXPECT_NE(error.text.find(c.text), std::string::npos) << error.text;
    }
  }
}

TEST(EventParse, NestedDuplicateKeysAreNotAnError) {
  auto parsed = events::parse(R"({"topic":"t","data":{"k":1,"k":2}})");
  ASSERT_TRUE(std::holds_alternative<Event>(parsed));
  // Inside data the last duplicate wins; repeated top-level fields are refused.
  EXPECT_EQ(std::get<Event>(parsed).to_json(), R"({"topic":"t","data":{"k":2}})");
}

TEST(EventCapacity, ReadsTheVariableLikeTheDaemon) {
  struct Case {
    const char* value;
    std::size_t capacity;
  };
  // Zero, negative, malformed and overflowing values fall back to 1024. 1000 comes back as it is,
  // because rounding happens when the channel is created.
  const Case cases[] = {{nullptr, 1024}, {"", 1024},        {"0", 1024},     {"-5", 1024},
                        {"abc", 1024},   {"99999999999999999999999", 1024}, {" 2048 ", 2048},
                        {"+64", 64},     {"++64", 1024},    {"1000", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(events::capacity_from_env_value(c.value), c.capacity);
  }
  // The capacity is rounded up to a power of two: 1000 becomes 1024, while 64 and 1 already fit.
  EXPECT_EQ(EventChannel::create(1000)->capacity(), 1024u);
  EXPECT_EQ(EventChannel::create(64)->capacity(), 64u);
  EXPECT_EQ(EventChannel::create(1)->capacity(), 1u);
}

TEST(EventChannel, DeliversToReceiversAttachedAtSendTime) {
  auto channel = EventChannel::create(4);
  // Nobody is attached, so the event is lost; receiver a, attached next, starts with "one".
  EXPECT_EQ(channel->send({"early", nullptr}), 0u);
  auto a = channel->subscribe();
  auto b = channel->subscribe();
  EXPECT_EQ(channel->receiver_count(), 2u);
  EXPECT_EQ(channel->send({"one", 1}), 2u);
  EXPECT_EQ(text_of(a->try_recv()), R"({"topic":"one","data":1})");
  EXPECT_TRUE(std::holds_alternative<EventReceiver::Empty>(a->try_recv()));
  EXPECT_EQ(text_of(b->try_recv()), R"({"topic":"one","data":1})");
  b.reset();
  EXPECT_EQ(channel->receiver_count(), 1u);
  auto late = channel->subscribe();
  EXPECT_TRUE(std::holds_alternative<EventReceiver::Empty>(late->try_recv()));
}

TEST(EventChannel, ASlowReceiverSkipsTheOldestAndIsToldHowMany) {
  auto channel = EventChannel::create(3);  // 4 slots
  auto slow = channel->subscribe();
  // Ten events go through four slots, so 0 to 5 are overwritten and 6 to 9 remain. That gives the
  // 6 skipped below, reported once before the remaining events.
  for (int i = 0; i < 10; ++i) channel->send({"e", i});
  auto first = slow->try_recv();
  ASSERT_TRUE(std::holds_alternative<EventReceiver::Lagged>(first));
  EXPECT_EQ(std::get<EventReceiver::Lagged>(first).skipped, 6u);
  for (int i = 6; i < 10; ++i) EXPECT_EQ(text_of(slow->try_recv()), R"({"topic":"e","data":)" + std::to_string(i) + "}");
  EXPECT_TRUE(std::holds_alternative<EventReceiver::Empty>(slow->try_recv()));
}

TEST(EventChannel, WakesOnSendAndOnClose) {
  auto channel = EventChannel::create(8);
  auto r = channel->subscribe();
  int woken = 0;
  r->set_waker([&] { ++woken; });
  EXPECT_EQ(woken, 0);
  channel->send({"x", nullptr});
  EXPECT_EQ(woken, 1);
  channel->send({"y", nullptr});
  EXPECT_EQ(woken, 1);  // one-shot
  r->set_waker([&] { ++woken; });  // something is waiting: at once
  EXPECT_EQ(woken, 2);
  // Both events must be drained, or the next waker would fire at once and not wait for the close.
  r->try_recv();
  r->try_recv();
  r->set_waker([&] { ++woken; });
  channel->close();
  EXPECT_EQ(woken, 3);
  EXPECT_TRUE(std::holds_alternative<EventReceiver::Closed>(r->try_recv()));
}

}  // namespace
}  // namespace corvaned
