#!/usr/bin/env bash
# Prints how many jobs of one kind this machine can run side by side, from the
# CPUs this process may actually use (affinity as `taskset` sets it, and a
# cgroup CPU quota) and, for the build, the memory available.
#   budget.sh cores   usable CPUs
#   budget.sh build   compile jobs: one per CPU, at most one per 1.5 GiB available
#   budget.sh tests   CTest jobs: two per CPU up to four, then one per CPU
#   budget.sh e2e     browser and window suites side by side: half the CPUs plus one, 1 to 4
# Many black-box tests spend most of their time waiting on a daemon or a
# backend they started, so a small machine runs more of them than it has CPUs.
# Each suite starts a daemon, a backend and a browser or a window and spends a
# quarter of its time waiting on them, so one more than half the CPUs fills
# that time; more would only stretch every wait towards its limit.
set -euo pipefail

cores() {
  local n quota period
  n=$(nproc)
  # a cgroup v2 quota ("max" when unlimited) caps the CPUs whatever the affinity says
  if [[ -r /sys/fs/cgroup/cpu.max ]]; then
    read -r quota period </sys/fs/cgroup/cpu.max || true
    if [[ "$quota" =~ ^[0-9]+$ && "$period" =~ ^[0-9]+$ && $period -gt 0 ]]; then
      local q=$(((quota + period - 1) / period))
      ((q < n)) && n=$q
    fi
  fi
  ((n < 1)) && n=1
  echo "$n"
}

# Available memory in MiB: the kernel's estimate, lowered to a cgroup limit when one is set.
available_mib() {
  local kib mib limit used
  kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
  mib=$((kib / 1024))
  if [[ -r /sys/fs/cgroup/memory.max ]]; then
    limit=$(cat /sys/fs/cgroup/memory.max)
    if [[ "$limit" =~ ^[0-9]+$ ]]; then
      used=$(cat /sys/fs/cgroup/memory.current 2>/dev/null || echo 0)
      local left=$(((limit - used) / 1048576))
      ((left < mib)) && mib=$left
    fi
  fi
  echo "$mib"
}

case "${1:-cores}" in
  cores) cores ;;
  build)
    n=$(cores)
    # a C++ compile of this tree peaks near 1.5 GiB
    by_memory=$(($(available_mib) * 2 / 3 / 1024))
    ((by_memory < n)) && n=$by_memory
    ((n < 1)) && n=1
    echo "$n"
    ;;
  tests)
    n=$(cores)
    if ((n < 4)); then
      n=$((n * 2))
      ((n > 4)) && n=4
    fi
    echo "$n"
    ;;
  e2e)
    n=$(cores)
    ((n > 1)) && n=$((n / 2 + 1))
    ((n > 4)) && n=4
    echo "$n"
    ;;
  *)
    echo "usage: budget.sh cores|build|tests|e2e" >&2
    exit 2
    ;;
esac
