#pragma once
// How many CPUs the daemon may keep busy at once: the CPUs its affinity mask
// allows, cut down to a cgroup v2 CPU quota when one is set. The event loops
// and the graph scan pool are sized from it, so a process confined with
// taskset or a container quota does not run more busy threads than it has
// CPUs to run them on.
#include <string_view>

namespace corvaned::cpu_budget {

// The budget under one cgroup `cpu.max` text ("<quota> <period>" or
// "max <period>") for a process allowed `affinity_cpus` CPUs: the quota
// rounded up to whole CPUs, at least 1 and never more than the affinity
// allows. A text that sets no quota, or that does not parse, leaves the
// affinity count (itself at least 1).
unsigned under_quota(unsigned affinity_cpus, std::string_view cpu_max);

// The CPUs in the calling thread's affinity mask; the machine's count when the
// mask cannot be read.
unsigned affinity_cpus();

// The budget of this process: its affinity, then every cpu.max quota from its
// own cgroup up to the root (the tightest wins). Read once, then remembered.
unsigned usable_cpus();

}  // namespace corvaned::cpu_budget
