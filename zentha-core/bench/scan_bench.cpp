// Cold scan + snapshot build of a fragment directory, timed, with peak memory
// and the memory the finished snapshot holds. Prints one JSON line.
//   zentha_scan_bench <fragments dir> <ontology.json> [threads]
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <tbb/global_control.h>

#include "common/heap_arenas.hpp"
#include "zentha/ontology.hpp"
#include "zentha/scan.hpp"
#include "zentha/store.hpp"

namespace {

// Resident bytes now. The store's large arrays are mapped outside malloc, so
// the heap's own figures would not see them.
std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int got = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return got == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zentha_scan_bench <fragments dir> <ontology.json> [threads]\n");
    return 2;
  }
  // The daemon runs the scan with this cap; measure it as it runs there.
  crv::limit_heap_arenas();
  std::unique_ptr<tbb::global_control> limit;
  if (argc > 3)
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<std::size_t>(std::atoi(argv[3])));
  auto ontology = zentha::load_ontology_index(std::filesystem::path(argv[2]), std::nullopt);
  if (!ontology) {
    std::fprintf(stderr, "%s\n", ontology.error().full().c_str());
    return 1;
  }
  malloc_trim(0);
  const std::size_t resident_before = resident_bytes();
  const auto t0 = std::chrono::steady_clock::now();
  const std::filesystem::path dir = argv[1];
  auto fp = zentha::Fingerprint::for_fragments_dir(dir);
  auto instances = zentha::scan::scan_store(dir, *ontology, {});
  const auto t1 = std::chrono::steady_clock::now();
  auto snapshot = zentha::StoreSnapshot::build(std::move(instances), *ontology, dir, fp);
  const auto t2 = std::chrono::steady_clock::now();
  malloc_trim(0);
  const std::size_t resident_after = resident_bytes();
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  const double scan_s = std::chrono::duration<double>(t1 - t0).count();
  const double build_s = std::chrono::duration<double>(t2 - t1).count();
  std::printf(
      "{\"scan_s\":%.4f,\"build_s\":%.4f,\"total_s\":%.4f,\"instances\":%zu,\"links\":%zu,"
      "\"peak_rss_bytes\":%ld,\"snapshot_bytes\":%zu}\n",
      scan_s, build_s, scan_s + build_s, snapshot->graph()->instances().size(), snapshot->links().size(),
      ru.ru_maxrss * 1024L, resident_after - resident_before);
  return 0;
}
