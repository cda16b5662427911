/*
 * Checks read_test_switches without touching the process environment: the cases build small maps,
 * read them through the callable parameter and inspect the resulting fields and notes. Notes are
 * matched by their opening words, so their tails can be reworded without breaking a case, but the
 * openings are part of what is checked. The cases go from nothing set, through the automation gate
 * and the two aids behind it, to the update overrides, which work without the gate.
 */
#include "desktop/test_switches.hpp"

#include <map>

#include <gtest/gtest.h>

namespace crv::desktop {
namespace {

// A name missing from the map reads as unset, while a name mapped to "" arrives as an empty value,
// so both paths can be tested. Capturing the map by reference is enough because the callable is
// used only during the call.
TestSwitches read(const std::map<std::string, std::string>& env) {
  return read_test_switches([&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
}

bool has_note(const TestSwitches& s, std::string_view start) {
  for (const auto& n : s.notes)
    if (n.starts_with(start)) return true;
  return false;
}

TEST(TestSwitches, NothingSetMeansNothingOnAndNothingSaid) {
  auto s = read({});
  EXPECT_FALSE(s.automation);
  EXPECT_TRUE(s.start_url.empty());
  EXPECT_FALSE(s.dialog_answers);
  EXPECT_FALSE(s.update_endpoint);
  EXPECT_FALSE(s.update_ca);
  EXPECT_TRUE(s.notes.empty());
}

TEST(TestSwitches, AutomationOnlyForExactlyOne) {
  // Near misses such as " 1" and "01" show that the value is compared whole, with no trimming or
  // number parsing.
  for (const char* off : {"0", "true", "", "yes", " 1", "1 ", "01"}) {
    auto s = read({{"CORVANE_AUTOMATION", off}, {"CORVANE_TEST_START_URL", "http://127.0.0.1:1/"}});
    EXPECT_FALSE(s.automation) << off;
    // The aids stay off with it, and say why.
    EXPECT_TRUE(s.start_url.empty()) << off;
    EXPECT_TRUE(has_note(s, "CORVANE_TEST_START_URL ignored")) << off;
  }
  auto on = read({{"CORVANE_AUTOMATION", "1"}});
  EXPECT_TRUE(on.automation);
  ASSERT_EQ(on.notes.size(), 1u);
  EXPECT_TRUE(has_note(on, "test switch CORVANE_AUTOMATION=1"));
}

TEST(TestSwitches, StartUrlMustBeAbsolute) {
  auto ok = read({{"CORVANE_AUTOMATION", "1"}, {"CORVANE_TEST_START_URL", "http://127.0.0.1:8080/page.html"}});
  EXPECT_EQ(ok.start_url, "http://127.0.0.1:8080/page.html");
  for (const char* bad : {"page.html", "/page.html", "127.0.0.1:8080/x", "http://a b/", "mailto:x@y"}) {
    auto s = read({{"CORVANE_AUTOMATION", "1"}, {"CORVANE_TEST_START_URL", bad}});
    EXPECT_TRUE(s.start_url.empty()) << bad;
    EXPECT_TRUE(has_note(s, "CORVANE_TEST_START_URL is not an absolute URL")) << bad;
  }
}

TEST(TestSwitches, DialogAnswersInOrderAndMalformedOnesCancel) {
  auto s = read({{"CORVANE_AUTOMATION", "1"}, {"CORVANE_TEST_DIALOG_ANSWERS", R"(["cancel", "/tmp/a b.json"])"}});
  // ASSERT ends the case here, since the next line dereferences the optional.
  ASSERT_TRUE(s.dialog_answers);
  EXPECT_EQ(*s.dialog_answers, (std::vector<std::string>{"cancel", "/tmp/a b.json"}));

  auto mixed = read({{"CORVANE_AUTOMATION", "1"}, {"CORVANE_TEST_DIALOG_ANSWERS", R"(["rel/path", 3, "/ok"])"}});
  ASSERT_TRUE(mixed.dialog_answers);
  EXPECT_EQ(*mixed.dialog_answers, (std::vector<std::string>{"cancel", "cancel", "/ok"}));
  EXPECT_TRUE(has_note(mixed, "CORVANE_TEST_DIALOG_ANSWERS entry 0"));
  EXPECT_TRUE(has_note(mixed, "CORVANE_TEST_DIALOG_ANSWERS entry 1"));

  for (const char* broken : {"/tmp/x", "{\"a\":1}", "[\"cancel\""}) {
    auto b = read({{"CORVANE_AUTOMATION", "1"}, {"CORVANE_TEST_DIALOG_ANSWERS", broken}});
    ASSERT_TRUE(b.dialog_answers) << broken;  // still scripted: every dialog cancels
    EXPECT_TRUE(b.dialog_answers->empty()) << broken;
    EXPECT_TRUE(has_note(b, "CORVANE_TEST_DIALOG_ANSWERS is not a JSON array")) << broken;
  }
}

TEST(TestSwitches, UpdaterOverridesArePassedOnAndAnnounced) {
  auto s = read({{"CORVANE_TEST_UPDATE_ENDPOINT", "https://127.0.0.1:4443/{{target}}-{{arch}}/latest.json"},
                 {"CORVANE_TEST_UPDATE_CA", "/tmp/ca.pem"}});
  EXPECT_EQ(s.update_endpoint, "https://127.0.0.1:4443/{{target}}-{{arch}}/latest.json");
  EXPECT_EQ(s.update_ca, std::filesystem::path("/tmp/ca.pem"));
  // Exactly two notes: the overrides work with automation unset and add no note about it.
  EXPECT_EQ(s.notes.size(), 2u);
  EXPECT_FALSE(read({{"CORVANE_TEST_UPDATE_ENDPOINT", ""}}).update_endpoint);
}

}  // namespace
}  // namespace crv::desktop
