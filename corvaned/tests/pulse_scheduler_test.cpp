/*
 * Checks the cron trigger scheduler from its smallest parts up to the running task. The first
 * tests cover settings, list parsing and cron expressions; the next call plan_poll with invented
 * times and a last-seen table that carries state from one poll to the next. The last group runs
 * tick and run_with on a local io_context, where FakeBackend answers the requests in process and
 * Recorded collects the log events. Tests that run the whole loop must raise the shutdown flag
 * themselves, because the loop ends on that signal.
 */
#include "corvaned/pulse_scheduler.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <string>
#include <vector>

namespace ps = corvaned::pulse_scheduler;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using corvaned::logging::Level;

namespace {

// sys_days counts in UTC, so the result does not depend on the time zone of the machine. The fixed
// date lets expected times be written as plain clock times.
ps::Clock::time_point at(const char* hms) {
  // 2024-05-01 at the given "HH:MM:SS"
  int h = 0, m = 0, s = 0;
  std::sscanf(hms, "%d:%d:%d", &h, &m, &s);
  using namespace std::chrono;
  return sys_days{year{2024} / May / 1} + hours{h} + minutes{m} + seconds{s};
}

// The "expressions" list holds a dummy "x" because it just has to be non-empty; the cron text that
// gets scheduled is the one nested in the body. Tests that want an ineligible trigger change the
// type, the kind or the enabled flag.
std::string trigger_json(const std::string& id, const std::string& expression, bool enabled = true,
                         const std::string& type = "CronTrigger", const std::string& kind = "cron") {
  nlohmann::json t = {{"trigger_type", type},
                      {"trigger_kind", kind},
                      {"trigger_id", id},
                      {"enabled", enabled},
                      {"expressions", {"x"}},
                      {"body", {{"petiole", {{"hasCronExpression", {{"value", expression}}}}}}}};
  return t.dump();
}

// Goes through read_trigger_list instead of filling the struct by hand, so the planning tests work
// on triggers of the same form as those read from a backend reply.
ps::PulseTrigger trigger(const std::string& id, const std::string& expression, bool enabled = true,
                         const std::string& type = "CronTrigger", const std::string& kind = "cron") {
  auto list = ps::read_trigger_list("{\"triggers\":[" + trigger_json(id, expression, enabled, type, kind) + "]}");
  EXPECT_TRUE(list) << list.error().full();
  return list->front();
}

// Keeps the fire steps in plan order and passes over log events, so an empty result does not mean
// that the plan was empty. Tests that care about this check the steps themselves.
std::vector<std::string> fired(const std::vector<ps::Step>& steps) {
  std::vector<std::string> ids;
  for (const auto& step : steps) {
    if (const auto* f = std::get_if<ps::Fire>(&step)) ids.push_back(f->trigger_id);
  }
  return ids;
}

// An absent field yields "<missing>", which makes the comparison fail with a readable text. A
// field that is present but holds another type makes std::get throw.
std::string text_field(const ps::LogEvent& event, const std::string& name) {
  for (const auto& f : event.fields) {
    if (f.name == name) return std::get<std::string>(f.value);
  }
  return "<missing>";
}

// --- switch and interval ------------------------------------------------------

TEST(PulseScheduler, Switch) {
  struct Case {
    std::optional<std::string_view> value;
    bool disabled;
  };
  // Case and surrounding blanks, including the no-break space U+00A0, are ignored, but the word
  // must match in full: "offf" and "no" leave the scheduler on. An unset or empty value does so
  // too.
  const Case cases[] = {{std::nullopt, false}, {"0", true},   {"off", true},  {" OFF ", true}, {"\tfalse \n", true},
                        {"False", true},       {"no", false}, {"1", false},   {"", false},     {"offf", false},
                        {"\u00a0off", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(ps::disabled_by(c.value), c.disabled) << (c.value ? *c.value : "<unset>");
  }
}

TEST(PulseScheduler, PollInterval) {
  struct Case {
    std::optional<std::string_view> value;
    long seconds;
  };
  // Zero, negative, fractional and malformed values fall back to 30 seconds. 18446744073709551616
  // is 2^64 and no longer fits 64 bits, so it falls back as well; the number one below it does fit
  // and is cut to kMaxPollInterval instead.
  const Case cases[] = {{std::nullopt, 30}, {"+15", 15}, {" 45 ", 45}, {"0", 30},  {"-5", 30},  {"abc", 30},
                        {"1.5", 30},        {"+", 30},   {"", 30},     {"++5", 30}, {"1", 1},   {"18446744073709551616", 30},
                        {"18446744073709551615", ps::kMaxPollInterval.count()}};
  for (const auto& c : cases) {
    EXPECT_EQ(ps::interval_from(c.value).count(), c.seconds) << (c.value ? *c.value : "<unset>");
  }
}

// --- the trigger list ---------------------------------------------------------

TEST(PulseScheduler, ReadsTheList) {
  // Unknown keys are ignored at both levels, and a null body is accepted because the key is there.
  // Compare the refusal below when "body" is left out.
  auto list = ps::read_trigger_list(
      R"({"extra":1,"triggers":[{"trigger_type":"CronTrigger","trigger_kind":"cron","trigger_id":"a","enabled":true,)"
      R"("expressions":["e"],"body":null,"more":{}}]})");
  ASSERT_TRUE(list) << list.error().full();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].trigger_id, "a");
  EXPECT_TRUE((*list)[0].body.is_null());
  // An empty list is a valid answer, not an error.
  EXPECT_TRUE(ps::read_trigger_list(R"({"triggers":[]})"));
}

TEST(PulseScheduler, RefusesListsThatDoNotFit) {
  const std::string good = trigger_json("a", "* * * * * *");
  struct Case {
    std::string document;
    std::string error;
  };
  // One bad entry refuses the whole list, even after a good one, as the row with ",5" shows. The
  // error text names the path to the bad value with zero-based indexes, so "triggers[1]" is the
  // second entry.
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected struct TriggerListResponse"},
      {"{}", "missing field `triggers` in struct TriggerListResponse"},
      {R"({"triggers":{}})", "triggers: invalid type: map, expected a sequence of struct PulseTrigger"},
      {"{\"triggers\":[" + good + ",5]}", "triggers[1]: invalid type: integer `5`, expected struct PulseTrigger"},
      {R"({"triggers":[{"trigger_type":"CronTrigger","trigger_kind":"cron","trigger_id":"a","expressions":[],"body":1}]})",
       "triggers[0]: missing field `enabled` in struct PulseTrigger"},
      {R"({"triggers":[{"trigger_type":"CronTrigger","trigger_kind":"cron","trigger_id":"a","enabled":true,"expressions":[]}]})",
       "triggers[0]: missing field `body` in struct PulseTrigger"},
      {R"({"triggers":[{"trigger_type":"CronTrigger","trigger_kind":"cron","trigger_id":7,"enabled":true,"expressions":[],"body":1}]})",
       "triggers[0].trigger_id: invalid type: integer `7`, expected a string"},
      {R"({"triggers":[{"trigger_type":"CronTrigger","trigger_kind":"cron","trigger_id":"a","enabled":"yes","expressions":[],"body":1}]})",
       "triggers[0].enabled: invalid type: string \"yes\", expected a boolean"},
      {R"({"triggers":[{"trigger_type":"CronTrigger","trigger_kind":"cron","trigger_id":"a","enabled":true,"expressions":[1],"body":1}]})",
       "triggers[0].expressions[0]: invalid type: integer `1`, expected a string"},
      {R"({"triggers":[{"trigger_type":"CronTrigger","trigger_kind":"cron","trigger_id":"a","enabled":true,"expressions":null,"body":1}]})",
       "triggers[0].expressions: invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto list = ps::read_trigger_list(c.document);
    ASSERT_FALSE(list) << c.document;
    EXPECT_EQ(list.error().full(), c.error);
  }
  auto bad = ps::read_trigger_list("{\"triggers\":[");
  ASSERT_FALSE(bad);
  // rfind with start position 0 is a prefix test; the wording after "invalid JSON: " is left open.
  EXPECT_EQ(bad.error().full().rfind("invalid JSON: ", 0), 0u) << bad.error().full();
}

TEST(PulseScheduler, CronExpressionLookup) {
  struct Case {
    const char* body;
    std::optional<std::string> expression;
  };
  // The value is trimmed before use, and a blank one counts as absent. A wrong type at any level
  // of the path gives no expression rather than an exception, since the body's shape is not
  // checked when the list is read.
  const Case cases[] = {
      {R"({"petiole":{"hasCronExpression":{"value":" */5 * * * * "}}})", "*/5 * * * *"},
      {R"({"petiole":{"hasCronExpression":{"value":"   "}}})", std::nullopt},
      {R"({"petiole":{"hasCronExpression":{"value":5}}})", std::nullopt},
      {R"({"petiole":{"hasCronExpression":{}}})", std::nullopt},
      {R"({"petiole":{"hasCronExpression":"* * * * * *"}})", std::nullopt},
      {R"({"petiole":[]})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    ps::PulseTrigger t;
    t.body = nlohmann::json::parse(c.body);
    EXPECT_EQ(ps::cron_expression(t), c.expression) << c.body;
  }
}

TEST(PulseScheduler, ParseScheduleAddsSecondsToFiveFields) {
  auto five = ps::parse_schedule("*/5 * * * *");
  ASSERT_TRUE(five) << five.error().full();
  // With five fields the seconds are taken as 0, hence 10:05:00 exactly. 10:00:00 matches the
  // expression itself but is not returned, because next_after looks strictly later than its
  // argument.
  EXPECT_EQ(five->next_after(at("10:00:00")), at("10:05:00"));
  auto six = ps::parse_schedule("  */5 * * * * *\t");
  ASSERT_TRUE(six) << six.error().full();
  EXPECT_EQ(six->next_after(at("10:00:00")), at("10:00:05"));
  auto shorthand = ps::parse_schedule("@hourly");
  ASSERT_TRUE(shorthand);
  EXPECT_EQ(shorthand->next_after(at("10:00:00")), at("11:00:00"));
  // Four fields are refused rather than padded further.
  EXPECT_FALSE(ps::parse_schedule("* * * *"));
}

// --- one poll's decisions -----------------------------------------------------

TEST(PulseScheduler, NeverFiresOnFirstSightingThenOncePerPoll) {
  ps::LastSeen table;
  const std::vector<ps::PulseTrigger> list = {trigger("every-second", "* * * * * *"),
                                              trigger("every-10s", "*/10 * * * * *")};
  // The first poll that sees a trigger only records the time. Without that rule a restart with an
  // empty table could fire for occurrences from before the scheduler was running.
  EXPECT_TRUE(fired(ps::plan_poll(list, at("10:00:00"), table)).empty());
  EXPECT_EQ(table.at("every-second"), at("10:00:00"));
  // 30 s later: many occurrences fell between, each trigger fires once
  EXPECT_EQ(fired(ps::plan_poll(list, at("10:00:30"), table)), (std::vector<std::string>{"every-second", "every-10s"}));
  EXPECT_EQ(fired(ps::plan_poll(list, at("10:01:00"), table)), (std::vector<std::string>{"every-second", "every-10s"}));
  // an occurrence exactly at the poll time counts; the previous poll's own time does not
  EXPECT_EQ(fired(ps::plan_poll(list, at("10:01:10"), table)), (std::vector<std::string>{"every-second", "every-10s"}));
}

TEST(PulseScheduler, NewTriggerWithOccurrenceRightAfterFirstPollFiresNextPoll) {
  ps::LastSeen table;
  const std::vector<ps::PulseTrigger> list = {trigger("t", "1 0 10 * * *")};  // 10:00:01
  // The first poll stores 10:00:00. The second looks past that time, finds 10:00:01 within its
  // window up to 10:00:30 and fires. The third starts from 10:00:30, where the next occurrence is
  // a day away.
  EXPECT_TRUE(fired(ps::plan_poll(list, at("10:00:00"), table)).empty());
  EXPECT_EQ(fired(ps::plan_poll(list, at("10:00:30"), table)), std::vector<std::string>{"t"});
  EXPECT_TRUE(fired(ps::plan_poll(list, at("10:01:00"), table)).empty());
}

TEST(PulseScheduler, IneligibleTriggersAreSkippedAndKeepTheirEntry) {
  ps::LastSeen table;
  const auto on = trigger("t", "0 5 10 * * *");  // 10:05:00
  EXPECT_TRUE(fired(ps::plan_poll({on}, at("10:00:00"), table)).empty());
  // disabled across the occurrence: untouched, no event
  auto steps = ps::plan_poll({trigger("t", "0 5 10 * * *", false)}, at("10:10:00"), table);
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(table.at("t"), at("10:00:00"));
  // enabled again: the occurrence between the old entry and now fires, once
  EXPECT_EQ(fired(ps::plan_poll({on}, at("10:20:00"), table)), std::vector<std::string>{"t"});
  EXPECT_TRUE(fired(ps::plan_poll({on}, at("10:30:00"), table)).empty());

  // letter case counts; empty expressions makes a trigger ineligible
  ps::LastSeen other;
  auto no_expressions = trigger("e", "* * * * * *");
  no_expressions.expressions.clear();
  const std::vector<ps::PulseTrigger> odd = {trigger("a", "* * * * * *", true, "crontrigger"),
                                             trigger("b", "* * * * * *", true, "CronTrigger", "Cron"),
                                             no_expressions};
  // Two polls are needed, because the first would be silent for an eligible trigger as well. The
  // table staying empty shows that ineligible triggers are not even recorded.
  for (const char* when : {"10:00:00", "10:00:30"}) EXPECT_TRUE(ps::plan_poll(odd, at(when), other).empty());
  EXPECT_TRUE(other.empty());
}

TEST(PulseScheduler, MissingExpressionKeepsFirstSighting) {
  ps::LastSeen table;
  auto missing = trigger("t", "");
  for (const char* when : {"10:00:00", "10:30:00"}) {
    auto steps = ps::plan_poll({missing}, at(when), table);
    ASSERT_EQ(steps.size(), 1u);
    const auto& event = std::get<ps::LogEvent>(steps[0]);
    EXPECT_EQ(event.level, Level::Debug);
    EXPECT_EQ(event.message, "cron trigger missing hasCronExpression");
    EXPECT_EQ(text_field(event, "trigger_id"), "t");
  }
  // The 10:30 poll must leave the entry alone. Had it moved to 10:30, the 10:15 occurrence tested
  // below would lie before the window and be lost.
  EXPECT_EQ(table.at("t"), at("10:00:00"));
  // it gains an expression whose occurrence lies after the first sighting
  EXPECT_EQ(fired(ps::plan_poll({trigger("t", "0 15 10 * * *")}, at("10:40:00"), table)), std::vector<std::string>{"t"});
}

TEST(PulseScheduler, InvalidExpressionLogsAndMovesTheEntry) {
  ps::LastSeen table;
  table["t"] = at("09:00:00");
  // A five-field expression gets its seconds added, so 61 lands in the minute field, as the error
  // text confirms. The entry for "t" is seeded, while "u" is seen for the first time and so stays
  // silent.
  auto steps = ps::plan_poll({trigger("t", "61 * * * *"), trigger("u", "* * * * * *")}, at("10:00:00"), table);
  ASSERT_EQ(steps.size(), 1u);  // u is new: no fire, no event
  const auto& event = std::get<ps::LogEvent>(steps[0]);
  EXPECT_EQ(event.level, Level::Warn);
  EXPECT_EQ(event.message, "invalid CronTrigger expression");
  ASSERT_EQ(event.fields.size(), 3u);
  EXPECT_EQ(event.fields[0].name, "trigger_id");
  EXPECT_EQ(event.fields[1].name, "expression");
  EXPECT_EQ(event.fields[2].name, "error");
  EXPECT_EQ(text_field(event, "expression"), "61 * * * *");
  EXPECT_EQ(text_field(event, "error"), "invalid minute field \"61\": 61 is out of range 0-59");
  // Unlike a missing expression, an invalid one moves the entry on. Once the expression is
  // corrected, occurrences before 10:00:00 are therefore not made up.
  EXPECT_EQ(table.at("t"), at("10:00:00"));
}

TEST(PulseScheduler, NeverOccurringExpressionNeverFires) {
  // 30 February parses as a valid expression but has no occurrence. The search for the next one
  // must come to an end, and the plan holds neither a fire nor a log event.
  ps::LastSeen table;
  for (const char* when : {"10:00:00", "10:00:30"}) {
    EXPECT_TRUE(ps::plan_poll({trigger("t", "0 0 0 30 2 *")}, at(when), table).empty());
  }
}

// --- requests -----------------------------------------------------------------

TEST(PulseScheduler, TriggerIdStaysOnePathSegment) {
  struct Case {
    const char* id;
    const char* path;
  };
  // Dots are escaped although URLs allow them unescaped, since ".." as a segment of its own could
  // be resolved to the parent path. Other bytes outside letters, digits, "-", "_" and "~" are
  // escaped one by one, so the two UTF-8 bytes of "é" become %C3%A9.
  const Case cases[] = {
      {"daily-report_1~x", "/api/pulse/triggers/CronTrigger/daily-report_1~x/test"},
      {"../../admin", "/api/pulse/triggers/CronTrigger/%2E%2E%2F%2E%2E%2Fadmin/test"},
      {"a b?c=d#e%f", "/api/pulse/triggers/CronTrigger/a%20b%3Fc%3Dd%23e%25f/test"},
      {"..", "/api/pulse/triggers/CronTrigger/%2E%2E/test"},
      {"\xc3\xa9\r\n", "/api/pulse/triggers/CronTrigger/%C3%A9%0D%0A/test"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps::fire_path(c.id), c.path);
}

TEST(PulseScheduler, FireBodyKeysInOrder) {
  // The extra 789 ns would round up to .123457; the expected .123456 shows that the fraction is
  // cut to microseconds.
  const auto when = at("10:20:30") + 123456us + 789ns;
  EXPECT_EQ(ps::fire_body("t\"1", when),
            R"({"source":"cron","persist":true,"timeout":120,"input":{"fired_at":"2024-05-01T10:20:30.123456Z","trigger_id":"t\"1"}})");
}

// The error range runs from 400 to 599, so a redirect such as 302 does not count as a failure. A
// status without a known reason phrase, here 418, is printed as the bare number.
TEST(PulseScheduler, StatusErrors) {
  EXPECT_FALSE(ps::is_error_status(200));
  EXPECT_FALSE(ps::is_error_status(302));
  EXPECT_TRUE(ps::is_error_status(400));
  EXPECT_TRUE(ps::is_error_status(599));
  EXPECT_FALSE(ps::is_error_status(600));
  EXPECT_EQ(ps::status_error(500, "http://127.0.0.1:5/x"),
            "HTTP status server error (500 Internal Server Error) for url (http://127.0.0.1:5/x)");
  EXPECT_EQ(ps::status_error(418, "u"), "HTTP status client error (418) for url (u)");
}

TEST(PulseScheduler, MissedTicksAreSkipped) {
  const std::chrono::steady_clock::time_point t0{};
  const auto s = [&](int secs) { return t0 + std::chrono::seconds{secs}; };
  // polls on time: 0 -> 30 -> 60
  EXPECT_EQ(ps::next_tick(s(0), 30s, s(0)), s(30));
  EXPECT_EQ(ps::next_tick(s(30), 30s, s(30) + 3ms), s(60));
  // the first poll ran 70 s: the wait for the tick due at 30 ends at once (70),
  // and the one after is due at 90; the tick at 60 is not made up
  EXPECT_EQ(ps::next_tick(s(30), 30s, s(70)), s(90));
  // A poll that ends exactly on a tick, here 90, waits for the following one at 120. In these
  // cases the result is the first multiple of the interval strictly after the current time.
  EXPECT_EQ(ps::next_tick(s(30), 30s, s(90)), s(120));
}

// --- the task, with the requests answered in process ----------------------------

struct FakeBackend {
  std::vector<ps::Reply> list_replies;  // in turn; the last repeats
  unsigned fire_status = 200;
  bool list_hangs = false;
  int list_calls = 0;
  std::vector<std::pair<std::string, std::string>> fires;  // path, body
  std::vector<std::chrono::steady_clock::time_point> list_times;

  // The handlers capture this, so the fake must outlive the returned Backend and any request still
  // suspended in it.
  ps::Backend backend() {
    ps::Backend b;
    b.base_url = "http://127.0.0.1:9";
    b.get = [this](std::string target, std::chrono::seconds limit) -> asio::awaitable<crv::Result<ps::Reply>> {
      EXPECT_EQ(target, "/api/pulse/triggers");
      EXPECT_EQ(limit, 30s);
      list_times.push_back(std::chrono::steady_clock::now());
      ++list_calls;
      if (list_hangs) {
        // Stands for a backend that accepts the request and does not answer. The call was counted
        // and timed before this wait, so a test can still see that the request was made.
        asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours{1});
        boost::system::error_code ec;
        co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      // An empty list stands for a failed connection, not an HTTP error. The check has to come
      // first, because size() - 1 below would wrap around on an empty vector.
      if (list_replies.empty()) co_return crv::Result<ps::Reply>(crv::fail("error sending request for url (http://127.0.0.1:9/api/pulse/triggers): connection refused"));
      // list_calls has already been raised, so call 1 takes index 0. With two replies, call 3
      // gives min(2, 1) = 1 and repeats the last one.
      co_return list_replies[std::min<std::size_t>(static_cast<std::size_t>(list_calls - 1), list_replies.size() - 1)];
    };
    b.post_json = [this](std::string target, std::string body,
                         std::chrono::seconds limit) -> asio::awaitable<crv::Result<unsigned>> {
      // The request limit is longer than the 120 seconds named as "timeout" in the fire body,
      // which leaves the backend time to report its own timeout.
      EXPECT_EQ(limit, 150s);
      // Recorded before the status is returned, so fires that are answered with an error are
      // counted too.
      fires.emplace_back(target, body);
      co_return fire_status;
    };
    return b;
  }
};

struct Recorded {
  std::vector<ps::LogEvent> events;
  // The sink holds a pointer to this object, so the Recorded must live until the task using it has
  // ended.
  ps::LogSink sink() {
    return [this](const ps::LogEvent& e) { events.push_back(e); };
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.message);
    return out;
  }
};

// Runs one coroutine to its end on the calling thread. An exception inside it arrives in the
// completion handler and is thrown again after run() returns, so it reaches the test and is not
// lost. run() returns once no work is left, so a pending timer in the context holds it up.
template <class F>
void run_on(asio::io_context& ctx, F&& make) {
  std::exception_ptr failure;
  asio::co_spawn(ctx, std::forward<F>(make), [&](std::exception_ptr e) { failure = e; });
  ctx.run();
  if (failure) std::rethrow_exception(failure);
}

std::string list_of(std::initializer_list<std::string> triggers) {
  std::string out = "{\"triggers\":[";
  // The text ends in "[" just before the first entry; after a JSON object it ends in "}", so each
  // later entry gets a comma in front.
  for (const auto& t : triggers) out += (out.back() == '[' ? "" : ",") + t;
  return out + "]}";
}

TEST(PulseScheduler, TickFiresAndLogsInListOrder) {
  FakeBackend fake;
  fake.list_replies = {{200, list_of({trigger_json("a", "* * * * * *"), trigger_json("b", "bad"),
                                      trigger_json("c/../d", "* * * * * *")})}};
  Recorded run;
  ps::LastSeen table;
  // Seeding both entries a minute back makes this tick a later sighting. With an empty table it
  // would record the triggers and fire none.
  const auto past = ps::Clock::now() - 60s;
  table["a"] = past;
  table["c/../d"] = past;
  asio::io_context ctx;
  auto backend = fake.backend();
  run_on(ctx, [&]() -> asio::awaitable<void> {
    auto watch = co_await ps::make_watch(corvaned::ShutdownFlag::create());
    auto result = co_await ps::tick(backend, table, run.sink(), *watch);
    // Two levels are tested: first that tick gave an outcome at all, then that the outcome is a
    // success.
    EXPECT_TRUE(result && *result);
  });
  EXPECT_EQ(run.messages(),
            (std::vector<std::string>{"fired CronTrigger", "invalid CronTrigger expression", "fired CronTrigger"}));
  ASSERT_EQ(fake.fires.size(), 2u);
  // The id is escaped in the path but stays as it was in the JSON body, which is checked next.
  EXPECT_EQ(fake.fires[1].first, "/api/pulse/triggers/CronTrigger/c%2F%2E%2E%2Fd/test");
  const auto body = nlohmann::ordered_json::parse(fake.fires[1].second);
  EXPECT_EQ(body["input"]["trigger_id"], "c/../d");
  EXPECT_GT(table.at("a"), past);
}

TEST(PulseScheduler, TickErrors) {
  struct Case {
    std::vector<ps::Reply> replies;  // empty: the request fails
    std::string error;
  };
  // The 404 row carries a valid list, so its error shows that the status is judged before the
  // body. The last row puts a good, due trigger before a broken entry: nothing may fire from a
  // list that is refused as a whole.
  const Case cases[] = {
      {{}, "error sending request for url (http://127.0.0.1:9/api/pulse/triggers): connection refused"},
      {{{503, "{}"}},
       "HTTP status server error (503 Service Unavailable) for url (http://127.0.0.1:9/api/pulse/triggers)"},
      {{{404, "{\"triggers\":[]}"}},
       "HTTP status client error (404 Not Found) for url (http://127.0.0.1:9/api/pulse/triggers)"},
      {{{200, "{\"triggers\":[" + trigger_json("a", "* * * * * *") + ",{}]}"}},
       "error decoding response body: triggers[1]: missing field `trigger_type` in struct PulseTrigger"},
  };
  for (const auto& c : cases) {
    FakeBackend fake;
    fake.list_replies = c.replies;
    Recorded run;
    ps::LastSeen table;
    // Trigger "a" is overdue, so the absence of fires below is due to the failed poll and not to a
    // first sighting.
    table["a"] = ps::Clock::now() - 60s;
    const auto before = table;
    asio::io_context ctx;
    auto backend = fake.backend();
    run_on(ctx, [&]() -> asio::awaitable<void> {
      auto watch = co_await ps::make_watch(corvaned::ShutdownFlag::create());
      auto result = co_await ps::tick(backend, table, run.sink(), *watch);
      EXPECT_TRUE(result && !*result);
      if (result && !*result) {
        EXPECT_EQ(result->error().full(), c.error);
      }
    });
    EXPECT_TRUE(fake.fires.empty());
    // With the entry untouched, the occurrence is still within the window of the next poll that
    // succeeds.
    EXPECT_EQ(table, before);
  }
}

TEST(PulseScheduler, FailedFireIsLoggedAndNotRetried) {
  FakeBackend fake;
  fake.list_replies = {{200, list_of({trigger_json("a", "* * * * * *")})}};
  fake.fire_status = 500;
  Recorded run;
  ps::LastSeen table{{"a", ps::Clock::now() - 60s}};
  asio::io_context ctx;
  auto backend = fake.backend();
  run_on(ctx, [&]() -> asio::awaitable<void> {
    auto watch = co_await ps::make_watch(corvaned::ShutdownFlag::create());
    auto result = co_await ps::tick(backend, table, run.sink(), *watch);
    EXPECT_TRUE(result && *result);  // a failed fire does not fail the poll
  });
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0].level, Level::Error);
  EXPECT_EQ(run.events[0].message, "CronTrigger fire failed");
  EXPECT_EQ(text_field(run.events[0], "error"),
            "HTTP status server error (500 Internal Server Error) for url "
            "(http://127.0.0.1:9/api/pulse/triggers/CronTrigger/a/test)");
  // The entry has moved to the present although the fire failed. This is what prevents a retry:
  // the next poll looks for occurrences after this time.
  EXPECT_GT(table.at("a"), ps::Clock::now() - 5s);
}

// A backend that is not listening yet is the normal start: its failed polls
// log at debug until the start is over, then they warn again.
TEST(PulseScheduler, FailedPollsWarnOnlyOnceTheBackendStartIsOver) {
  FakeBackend fake;  // no list replies: every poll fails to connect
  Recorded run;
  auto flag = corvaned::ShutdownFlag::create();
  asio::io_context ctx;
  int asked = 0;
  ps::Settings settings{false, 1s, {}};
  settings.backend_starting = [&] {
    // Answers true for the first two failed polls and false for the third, which matches the two
    // debug events and one warning below. Raising the flag in the third call ends the loop;
    // without it run_on would not return.
    if (++asked < 3) return true;
    flag->raise();
    return false;
  };
  run_on(ctx, ps::run_with(fake.backend(), flag, run.sink(), settings));
  std::vector<std::pair<Level, std::string>> failures;
  for (const auto& e : run.events) {
    if (e.message == "pulse scheduler tick failed") failures.emplace_back(e.level, text_field(e, "error"));
  }
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].first, Level::Debug);
  EXPECT_EQ(failures[1].first, Level::Debug);
  EXPECT_EQ(failures[2].first, Level::Warn);
  EXPECT_NE(failures[2].second.find("connection refused"), std::string::npos);
}

TEST(PulseScheduler, DisabledLogsOnceAndWaitsForShutdown) {
  FakeBackend fake;
  Recorded run;
  auto flag = corvaned::ShutdownFlag::create();
  asio::io_context ctx;
  // A disabled scheduler still waits for shutdown, so something has to raise the flag. The timer
  // shares the context with the task and runs while the task is suspended.
  asio::steady_timer later(ctx, 200ms);
  later.async_wait([&](boost::system::error_code) { flag->raise(); });
  run_on(ctx, ps::run_with(fake.backend(), flag, run.sink(), ps::Settings{true, 1s, {}}));
  EXPECT_EQ(run.messages(), std::vector<std::string>{"pulse scheduler disabled by CORVANED_PULSE_SCHEDULER=0"});
  EXPECT_EQ(fake.list_calls, 0);
}

TEST(PulseScheduler, PollsAtOnceThenEveryInterval) {
  FakeBackend fake;
  fake.list_replies = {{200, "{\"triggers\":[]}"}};
  Recorded run;
  auto flag = corvaned::ShutdownFlag::create();
  asio::io_context ctx;
  const auto start = std::chrono::steady_clock::now();
  // With an interval of one second this leaves room for polls at about 0, 1 and 2 seconds. The
  // test asks for two, so a slow machine does not break it.
  asio::steady_timer later(ctx, 2500ms);
  later.async_wait([&](boost::system::error_code) { flag->raise(); });
  run_on(ctx, ps::run_with(fake.backend(), flag, run.sink(), ps::Settings{false, 1s, {}}));
  ASSERT_GE(fake.list_times.size(), 2u);
  EXPECT_LT(fake.list_times[0] - start, 500ms);  // the first poll does not wait an interval
  // The bound is a little under the interval because ticks keep to their schedule: if the first
  // poll starts slightly late, the gap to the second is shorter than a second.
  EXPECT_GE(fake.list_times[1] - fake.list_times[0], 900ms);
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.front().message, "pulse scheduler started");
  // The first field of the start event carries the interval in seconds as an unsigned 64-bit
  // number; asking std::get for another type would throw.
  EXPECT_EQ(std::get<std::uint64_t>(run.events.front().fields.at(0).value), 1u);
  EXPECT_EQ(run.events.back().message, "pulse scheduler: shutdown signal received");
}

TEST(PulseScheduler, ShutdownIsNotHeldUpByAStuckBackend) {
  FakeBackend fake;
  fake.list_hangs = true;
  Recorded run;
  auto flag = corvaned::ShutdownFlag::create();
  // Declared after the fake and the flag and therefore destroyed before them, so a request still
  // suspended in the context goes away while the objects it refers to exist.
  asio::io_context ctx;
  asio::steady_timer later(ctx, 300ms);
  later.async_wait([&](boost::system::error_code) { flag->raise(); });
  std::chrono::steady_clock::duration ended_after{};
  const auto start = std::chrono::steady_clock::now();
  // The abandoned request keeps its own hour-long timer; stop the context
  // once the task itself has returned.
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        co_await ps::run_with(fake.backend(), flag, run.sink(), ps::Settings{false, 30s, {}});
        // Has to be taken before stop(), since it measures when the task returned, not when the
        // context ended.
        ended_after = std::chrono::steady_clock::now() - start;
        ctx.stop();
      },
      asio::detached);
  ctx.run();
  EXPECT_EQ(fake.list_calls, 1);
  // The flag goes up after 300 ms. Ten seconds is generous for slow machines yet well under the
  // 30-second request limit, so waiting for the request to time out would fail here.
  EXPECT_LT(ended_after, 10s);
  EXPECT_EQ(run.messages(),
            (std::vector<std::string>{"pulse scheduler started", "pulse scheduler: shutdown signal received"}));
}

}  // namespace
