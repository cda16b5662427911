// Compares our schedules with tables that cron-parser (npm) computes at test
// time: tests/oracle/tables.js prints them, this test reads them from a pipe.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cron/schedule.hpp"
#include "time_util.hpp"

namespace {

using cron::Schedule;
using cron::test::text;
using cron::test::utc;

std::string run_oracle() {
  const std::string command =
      std::string("cd '") + CRON_ORACLE_DIR + "' && '" + CRON_NODE + "' tables.js";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  std::array<char, 65536> buf{};
  while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  const int status = ::pclose(pipe);
  return status == 0 ? out : std::string{};
}

TEST(Oracle, AgreesWithCronParser) {
  const std::string output = run_oracle();
  ASSERT_FALSE(output.empty()) << "tables.js failed; are the npm packages in " CRON_ORACLE_DIR
                                  " installed (scripts/deps.sh)?";
  const auto tables = nlohmann::json::parse(output);
  std::size_t compared_occurrences = 0;
  std::size_t compared_errors = 0;
  std::vector<std::string> mismatches;
  const auto mismatch = [&](std::string what) {
    if (mismatches.size() < 25) mismatches.push_back(std::move(what));
  };

  for (const auto& c : tables.at("cases")) {
    const std::string expression = c.at("expression");
    auto schedule = Schedule::parse(expression);
    if (c.contains("error")) {
      const std::string error = c.at("error");
      if (error == "Invalid explicit day of month definition") {
        // cron-parser refuses a day of month that never occurs (30 February);
        // ours takes the expression, and it simply never comes due.
        if (!schedule) {
          mismatch(expression + ": refused (" + schedule.error().full() + "), expected a schedule without occurrences");
        } else if (auto at = schedule->next_after(utc("2024-01-01T00:00:00Z"))) {
          mismatch(expression + ": occurs at " + text(*at) + ", expected never");
        }
      } else if (schedule) {
        mismatch(expression + ": accepted, cron-parser refuses it: " + error);
      }
      ++compared_errors;
      continue;
    }
    if (!schedule) {
      mismatch(expression + ": refused: " + schedule.error().full());
      continue;
    }
    // When cron-parser gave up early ("stopped": its loop limit on sparse
    // schedules) only the occurrences it did find are compared.
    auto cursor = utc(c.at("start"));
    for (const auto& want_text : c.at("next")) {
      const auto want = std::chrono::floor<std::chrono::seconds>(utc(want_text));
      const auto got = schedule->next_after(cursor);
      ++compared_occurrences;
      if (!got || *got != want) {
        mismatch(expression + " after " + text(std::chrono::floor<std::chrono::seconds>(cursor)) + ": got " +
                 (got ? text(*got) : std::string("none")) + ", cron-parser " + text(want));
        break;
      }
      cursor = want;
    }
  }

  for (const auto& m : mismatches) ADD_FAILURE() << m;
  // The tables must actually hold something to compare.
  EXPECT_GE(compared_occurrences, 3000u);
  EXPECT_GE(compared_errors, 10u);
  std::printf("compared %zu occurrences and %zu refusals with cron-parser\n", compared_occurrences, compared_errors);
}

}  // namespace
