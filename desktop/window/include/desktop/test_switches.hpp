#pragma once
// The test-only switches of corvane-os, read once from the environment at
// start. None is set by `make run`; each one that is on says so on standard
// error. The window shell gets them as run options and reads no environment.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace crv::desktop {

struct TestSwitches {
  // CORVANE_AUTOMATION=1 (exactly "1"): WebDriver sessions may drive the
  // window, with fake capture devices. The aids below need it too.
  bool automation = false;
  // CORVANE_TEST_START_URL: an absolute URL shown instead of the app page.
  std::string start_url;
  // CORVANE_TEST_DIALOG_ANSWERS: a JSON array of texts, "cancel" or an
  // absolute path per open or save dialog, in order.
  std::optional<std::vector<std::string>> dialog_answers;
  // CORVANE_TEST_UPDATE_ENDPOINT: the update feed address ({{target}} and
  // {{arch}} filled in); the updater refuses anything but HTTPS.
  std::optional<std::string> update_endpoint;
  // CORVANE_TEST_UPDATE_CA: an extra trusted CA file (PEM) for the feed.
  std::optional<std::filesystem::path> update_ca;
  // One line per switch that is on, and one per value that was refused.
  std::vector<std::string> notes;
};

// `get` answers a variable's value, or nothing when it is not set.
TestSwitches read_test_switches(const std::function<std::optional<std::string>(const char*)>& get);

// The same from the process environment.
TestSwitches read_test_switches_from_environment();

}  // namespace crv::desktop
