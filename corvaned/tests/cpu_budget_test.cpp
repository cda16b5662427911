#include "corvaned/cpu_budget.hpp"

#include <sched.h>

#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace {
using corvaned::cpu_budget::affinity_cpus;
using corvaned::cpu_budget::under_quota;

TEST(CpuBudget, QuotaRoundsUpAndStaysWithinAffinity) {
  struct Case {
    unsigned affinity;
    std::string_view cpu_max;
    unsigned expected;
  };
  const Case cases[] = {
      {1, "", 1},                    // no cgroup file: the affinity alone
      {8, "150000 100000\n", 2},     // 1.5 CPUs of quota round up
      {8, "max 100000\n", 8},        // no quota set
      {8, "200000 100000", 2},       // a whole number stays
      {8, "1000 100000", 1},         // a sliver of a CPU still gets one loop
      {2, "800000 100000", 2},       // a quota above the affinity does not add CPUs
      {1, "150000 100000", 1},       // one allowed CPU stays one
      {0, "", 1},                    // never zero
      {4, "garbage", 4},             // unreadable text sets no quota
      {4, "150000 0", 4},            // a zero period sets no quota
      {4, "-5 100000", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(under_quota(c.affinity, c.cpu_max), c.expected) << c.affinity << " '" << c.cpu_max << "'";
  }
}

// A thread confined to one CPU counts one, as a process started under
// `taskset -c N` does.
TEST(CpuBudget, AffinityMaskOfOneCpuCountsOne) {
  unsigned seen = 0;
  std::thread worker([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    const int cpu = ::sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    seen = affinity_cpus();
  });
  worker.join();
  EXPECT_EQ(seen, 1u);
  EXPECT_GE(affinity_cpus(), 1u);
}

}  // namespace
