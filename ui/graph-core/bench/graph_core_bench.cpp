// Native figures for the graph core: layout of a random TPG1 graph and a
// registry load plus a depth-3 traversal. The .wasm figures and the d3-force
// comparison come from ui/bench (run under Node).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "graph_core/layout.hpp"
#include "graph_core/registry.hpp"

namespace {

// TPG1 with n nodes and 3n edges drawn by a fixed generator.
std::vector<std::uint8_t> random_topology(std::uint32_t n) {
  std::vector<std::uint8_t> out;
  // Lowest byte first, whatever the host's byte order: 1 is written as 01 00 00 00.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto text = [&](const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  };
  const std::uint32_t e = 3 * n;
  for (char c : std::string("TPG1")) out.push_back(static_cast<std::uint8_t>(c));
  u32(1);
  u32(n);
  u32(e);
  // Node 7 gets the key "Item-7", the type "Item" and the id "7". The traversal benchmark starts
  // from "Item-0", so it depends on this key format.
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    text("Item-" + id);
    text("Item");
    text(id);
  }
  // The fixed seed gives the same graph on every run. The draw uses the high bits because the low
  // bits of a generator modulo 2^64 repeat after short periods. Self-loops and repeated edges can
  // occur.
  std::uint64_t s = 42;
  for (std::uint32_t i = 0; i < e; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    u32(static_cast<std::uint32_t>((s >> 33) % n));
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    u32(static_cast<std::uint32_t>((s >> 33) % n));
  }
  return out;
}

void BM_Layout(benchmark::State& state) {
  const auto input = random_topology(static_cast<std::uint32_t>(state.range(0)));
  unsigned ticks = 0;
  double ms = 0;
  for (auto _ : state) {
    // Times one whole pass of reading, simulating and writing for the ms_per_tick counter;
    // building the input stays outside.
    const auto start = std::chrono::steady_clock::now();
    auto graph = graph_core::read_topology(input.data(), input.size());
    auto positions = graph_core::run_layout(*graph);
    ticks = positions.ticks;
    auto bytes = graph_core::write_layout_binary(*graph, positions);
    benchmark::DoNotOptimize(bytes.data());
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ticks"] = ticks;
  // The figure includes reading and writing: 600 ms over 300 ticks gives 2.0. Zero ticks gives 0
  // instead of a division by zero.
  state.counters["ms_per_tick"] = ticks ? ms / ticks : 0.0;
}
BENCHMARK(BM_Layout)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RegistryLoadAndTraverse(benchmark::State& state) {
  const auto input = random_topology(static_cast<std::uint32_t>(state.range(0)));
  // Computed once before the loop, so the layout's cost stays out of the measured time.
  const auto layout = graph_core::compute_layout_slim_binary(input.data(), input.size());
  std::size_t reached = 0;
  for (auto _ : state) {
    // A new registry per iteration makes each load start from empty containers.
    graph_core::WasmInstanceRegistry registry;
    auto n = registry.load_from_layout_binary(layout->data(), layout->size());
    benchmark::DoNotOptimize(n);
    std::string json = registry.traverse_levels("Item-0", "bfs", 3);
    reached = json.size();
  }
  state.counters["json_bytes"] = static_cast<double>(reached);
}
BENCHMARK(BM_RegistryLoadAndTraverse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
