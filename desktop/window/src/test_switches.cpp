/*
 * Turns a few environment variables into one TestSwitches value, with notes about switches that
 * took effect or were set aside. Lookup goes through a callable, so the same logic runs over the
 * process environment or over a plain map. CORVANE_AUTOMATION is decided first, because the start
 * URL and the scripted dialog answers are honoured only with it; the two update overrides are read
 * whether or not it is on. A start URL or dialog answer that does not fit falls back and leaves a
 * note instead of failing the call.
 */
#include "desktop/test_switches.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "webshell/navigation.hpp"

namespace crv::desktop {

namespace {

// Every entry must be "cancel" or an absolute path; anything else answers
// "cancel", so that a test never waits on a dialog nobody can reach.
std::vector<std::string> parse_dialog_answers(const std::string& raw, std::vector<std::string>& notes) {
  // With exceptions off, malformed text comes back as a discarded value, which the next check
  // handles together with valid JSON of another shape.
  auto doc = nlohmann::json::parse(raw, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_array()) {
    notes.push_back("CORVANE_TEST_DIALOG_ANSWERS is not a JSON array of texts: every dialog answers \"cancel\"");
    return {};
  }
  std::vector<std::string> answers;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const auto& entry = doc[i];
    if (entry.is_string() && (entry == "cancel" || entry.get<std::string>().starts_with("/"))) {
      answers.push_back(entry.get<std::string>());
      continue;
    }
    notes.push_back("CORVANE_TEST_DIALOG_ANSWERS entry " + std::to_string(i) + " is neither \"cancel\" nor an absolute path: it answers \"cancel\"");
    // The placeholder keeps later answers at their position: ["rel/path", 3, "/ok"] becomes
    // cancel, cancel, /ok.
    answers.push_back("cancel");
  }
  return answers;
}

}  // namespace

TestSwitches read_test_switches(const std::function<std::optional<std::string>(const char*)>& get_raw) {
  // An empty value counts as not set.
  auto get = [&get_raw](const char* name) {
    auto value = get_raw(name);
    return value && !value->empty() ? value : std::nullopt;
  };
  TestSwitches s;
  auto automation = get("CORVANE_AUTOMATION");
  s.automation = automation && *automation == "1";
  if (s.automation) s.notes.push_back("test switch CORVANE_AUTOMATION=1: automation sessions allowed, fake capture devices, the page's console on stdout");

  auto start_url = get("CORVANE_TEST_START_URL");
  auto dialogs = get("CORVANE_TEST_DIALOG_ANSWERS");
  if (!s.automation) {
    if (start_url) s.notes.push_back("CORVANE_TEST_START_URL ignored: it needs CORVANE_AUTOMATION=1");
    if (dialogs) s.notes.push_back("CORVANE_TEST_DIALOG_ANSWERS ignored: it needs CORVANE_AUTOMATION=1");
  } else {
    if (start_url) {
      if (webshell::url_scheme(*start_url) && start_url->find("://") != std::string::npos) {
        s.start_url = *start_url;
        s.notes.push_back("test switch CORVANE_TEST_START_URL: the window opens " + *start_url);
      } else {
        s.notes.push_back("CORVANE_TEST_START_URL is not an absolute URL: the window opens the app page");
      }
    }
    if (dialogs) {
      // Assigning even an empty list engages the optional, so unreadable answers still mean
      // scripted dialogs.
      s.dialog_answers = parse_dialog_answers(*dialogs, s.notes);
      s.notes.push_back("test switch CORVANE_TEST_DIALOG_ANSWERS: open and save dialogs answer " +
                        std::to_string(s.dialog_answers->size()) + " scripted answer(s), then \"cancel\"");
    }
  }

  if (auto endpoint = get("CORVANE_TEST_UPDATE_ENDPOINT")) {
    s.update_endpoint = *endpoint;
    s.notes.push_back("test switch CORVANE_TEST_UPDATE_ENDPOINT: update feed " + *endpoint);
  }
  if (auto ca = get("CORVANE_TEST_UPDATE_CA")) {
    s.update_ca = std::filesystem::path(*ca);
    s.notes.push_back("test switch CORVANE_TEST_UPDATE_CA: the update feed may also be signed by " + *ca);
  }
  return s;
}

TestSwitches read_test_switches_from_environment() {
  return read_test_switches([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  });
}

}  // namespace crv::desktop
