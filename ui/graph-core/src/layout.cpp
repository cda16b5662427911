/*
 * Turns a binary topology into a binary layout in three steps: parse and check the input, place
 * the nodes with a force simulation, then write names, positions, radii, degrees and edges.
 * Parsing rejects edge endpoints that are out of range, and the later steps index their arrays by
 * those endpoints with no further check. Node order is kept throughout, so an index means the same
 * node in the input, the position arrays and the output. Random numbers start from a fixed seed,
 * which makes the starting positions repeatable for equal input.
 */
#include "graph_core/layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "byte_reader.hpp"
#include "force_simulation.hpp"
#include "utf8.hpp"

namespace graph_core {
namespace {

// Nominal canvas: 800 x 600, centred on (400, 300).
constexpr double kCentreX = 400.0;
constexpr double kCentreY = 300.0;
constexpr double kStartRadius = 1600.0;
constexpr double kLinkStrength = 0.05;
constexpr double kCentreStrength = 0.002;
constexpr double kVelocityKeep = 0.6;
// Compared with squared speeds, so the simulation rests once no node moves 0.1 units or more in a
// tick.
constexpr double kRestSpeedSquared = 0.01;
constexpr unsigned kMaxTicks = 400;
constexpr double kPi = 3.14159265358979323846;

// A linear congruential generator whose state wraps modulo 2^64. Each run starts a new one from
// the same seed, so the n-th draw is the same in every run.
class LayoutRandom {
 public:
  double next() {
    state_ = state_ * 6364136223846793005ULL + 1ULL;
    // The top 53 bits fill a double's precision exactly, and dividing by 2^53 gives a value from 0
    // up to but not including 1.
    return static_cast<double>(state_ >> 11) * (1.0 / 9007199254740992.0);
  }

 private:
  std::uint64_t state_ = 123456789ULL;
};

std::string hex8(std::uint32_t v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(8, '0');
  // Fills from the right, lowest digit first, so 0x1A2B becomes 00001A2B with its leading zeros
  // kept.
  for (int i = 7; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kHex[v & 0xF];
  return out;
}

}  // namespace

namespace detail {

// Moves `x` and `y` in place and returns the number of ticks run, at most 400. `rest` runs
// parallel to `edges`, one rest length per edge. In each tick the forces change only velocities
// and the positions move last, so every force sees the same snapshot.
unsigned simulate(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges, const std::vector<double>& rest,
                  std::vector<double>& x, std::vector<double>& y) {
  const std::size_t n = x.size();
  unsigned ticks = 0;
  std::vector<double> vx(n, 0.0), vy(n, 0.0);
  double alpha = 1.0;
  // About 0.983 per tick, chosen so that alpha would fall from 1 to 0.001 over 400 ticks.
  const double decay = std::pow(0.001, 1.0 / 400.0);
  QuadTree tree;
  for (unsigned tick = 1; tick <= kMaxTicks; ++tick) {
    tree.reset(2 * n + 1);
    // All nodes go in before any force is read, since the tree has to describe the whole set of
    // current positions.
    for (std::uint32_t i = 0; i < n; ++i) tree.insert(i, x.data(), y.data());
    for (std::uint32_t i = 0; i < n; ++i) tree.accumulate(i, x[i], y[i], alpha, vx[i], vy[i]);

    for (std::size_t k = 0; k < edges.size(); ++k) {
      const auto [a, b] = edges[k];
      const double dx = x[b] - x[a];
      const double dy = y[b] - y[a];
      // The floor of 1 avoids a division by zero when two nodes coincide.
      const double d = std::max(std::sqrt(dx * dx + dy * dy), 1.0);
      // Positive when the edge is longer than its rest length and negative when shorter, so it
      // pulls or pushes. With alpha 1, rest 100 and nodes 300 apart along x, strength is 200 / 300
      // * 0.05, and each end gains 10 units of speed towards the other.
      const double strength = alpha * (d - rest[k]) / d * kLinkStrength;
      vx[a] += dx * strength;
      vy[a] += dy * strength;
      vx[b] -= dx * strength;
      vy[b] -= dy * strength;
    }
    for (std::size_t i = 0; i < n; ++i) {
      // This pull is not scaled by alpha, so it keeps its strength as the other forces cool: a
      // node 500 units away gains 1 unit of speed per tick.
      vx[i] += (kCentreX - x[i]) * kCentreStrength;
      vy[i] += (kCentreY - y[i]) * kCentreStrength;
    }
    double fastest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      vx[i] *= kVelocityKeep;
      vy[i] *= kVelocityKeep;
      x[i] += vx[i];
      y[i] += vy[i];
      fastest = std::max(fastest, vx[i] * vx[i] + vy[i] * vy[i]);
    }
    ticks = tick;
    if (fastest < kRestSpeedSquared) break;
    alpha *= decay;
  }
  return ticks;
}

}  // namespace detail

// Reads magic, version, node count and edge count, then the node records and the edge records. The
// first problem ends the read with an error and no graph. Bytes after the last edge are ignored.
crv::Result<TopologyGraph> read_topology(const std::uint8_t* data, std::size_t size) {
  detail::ByteReader reader(data, size);
  auto read_u32 = [&](std::uint32_t& v) -> crv::Status {
    if (!reader.read_u32(v)) return crv::fail("unexpected EOF reading u32");
    return {};
  };
  auto read_text = [&](std::string_view& out) -> crv::Status {
    std::uint32_t length = 0;
    if (auto st = read_u32(length); !st) return st;
    if (!reader.read_bytes(length, out)) return crv::fail("unexpected EOF reading string of len " + std::to_string(length));
    if (auto fault = detail::check_utf8(out)) return crv::fail("invalid utf8: " + detail::describe(*fault));
    return {};
  };

  std::uint32_t magic = 0, version = 0, n = 0, e = 0;
  if (auto st = read_u32(magic); !st) return tl::unexpected(st.error());
  if (magic != kTopologyMagic) {
    return crv::fail("invalid topology magic: expected 0x" + hex8(kTopologyMagic) + " got 0x" + hex8(magic));
  }
  if (auto st = read_u32(version); !st) return tl::unexpected(st.error());
  if (version != 1) return crv::fail("unsupported topology version: " + std::to_string(version) + " (only 1 is recognised)");
  if (auto st = read_u32(n); !st) return tl::unexpected(st.error());
  if (auto st = read_u32(e); !st) return tl::unexpected(st.error());

  TopologyGraph g;
  // Counts come from the sender; reserve no more than the bytes can hold
  // (12 bytes per node record at least), so a bad header fails while reading
  // instead of exhausting memory.
  const std::size_t nodes_possible = std::min<std::size_t>(n, reader.remaining() / 12);
  g.keys.reserve(nodes_possible);
  g.types.reserve(nodes_possible);
  g.ids.reserve(nodes_possible);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string_view key, type, id;
    if (auto st = read_text(key); !st) return tl::unexpected(st.error());
    if (auto st = read_text(type); !st) return tl::unexpected(st.error());
    if (auto st = read_text(id); !st) return tl::unexpected(st.error());
    g.keys.push_back(key);
    g.types.push_back(type);
    g.ids.push_back(id);
  }
  g.edges.reserve(std::min<std::size_t>(e, reader.remaining() / 8));
  for (std::uint32_t i = 0; i < e; ++i) {
    std::uint32_t a = 0, b = 0;
    if (auto st = read_u32(a); !st) return tl::unexpected(st.error());
    if (auto st = read_u32(b); !st) return tl::unexpected(st.error());
    // Valid endpoints run from 0 to n - 1, so an edge in a graph without nodes always fails here.
    if (a >= n || b >= n) {
      return crv::fail("edge endpoint out of range: (" + std::to_string(a) + ", " + std::to_string(b) +
                       ") with node_count=" + std::to_string(n));
    }
    g.edges.emplace_back(a, b);
  }
  return g;
}

// Expects edges already checked against the node count. Degrees are counted before the early
// returns, so a single node still gets its degree; a self-loop adds 2 and repeated edges count
// each time.
LayoutPositions run_layout(const TopologyGraph& graph) {
  const std::size_t n = graph.keys.size();
  LayoutPositions out;
  out.degree.assign(n, 0);
  for (const auto& [a, b] : graph.edges) {
    ++out.degree[a];
    ++out.degree[b];
  }
  if (n == 0) return out;
  if (n == 1) {
    out.x.assign(1, kCentreX);
    out.y.assign(1, kCentreY);
    return out;
  }

  LayoutRandom random;
  std::vector<double>& x = out.x;
  std::vector<double>& y = out.y;
  x.resize(n);
  y.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Each node draws its angle first and its radius second, and the rest lengths are drawn after
    // all nodes. Changing this order changes every layout.
    const double angle = 2.0 * kPi * random.next();
    const double r = kStartRadius * random.next();
    x[i] = kCentreX + r * std::cos(angle);
    y[i] = kCentreY + r * std::sin(angle);
  }
  std::vector<double> rest(graph.edges.size());
  // Rest lengths fall between 100 and 500.
  for (double& len : rest) len = 100.0 + 400.0 * random.next();

  out.ticks = detail::simulate(graph.edges, rest, x, y);
  return out;
}

// `positions` must come from the same graph, with one entry per node in each array.
std::vector<std::uint8_t> write_layout_binary(const TopologyGraph& graph, const LayoutPositions& positions) {
  const std::size_t n = graph.keys.size();
  std::size_t size = 16 + 8 * graph.edges.size();
  // The 28 fixed bytes are three 4-byte length prefixes, three floats and the degree. One node
  // with names of 1, 1 and 0 bytes and no edges gives 16 + 2 + 28 = 46. The writer gets only a
  // pointer, so this sum must match what is written below.
  for (std::size_t i = 0; i < n; ++i) size += graph.keys[i].size() + graph.types[i].size() + graph.ids[i].size() + 28;
  std::vector<std::uint8_t> bytes(size);
  detail::ByteWriter w(bytes.data());
  auto f32 = [&](double v) {
    const float f = static_cast<float>(v);
    std::uint32_t bits;
    // Copies the float's bit pattern; a plain cast to an integer would round the value instead.
    std::memcpy(&bits, &f, sizeof bits);
    w.u32(bits);
  };
  w.u32(kLayoutMagic);
  w.u32(1);
  w.u32(static_cast<std::uint32_t>(n));
  w.u32(static_cast<std::uint32_t>(graph.edges.size()));
  for (std::size_t i = 0; i < n; ++i) {
    w.text(graph.keys[i]);
    w.text(graph.types[i]);
    w.text(graph.ids[i]);
    f32(positions.x[i]);
    f32(positions.y[i]);
    // The node radius grows with the square root of the degree: 6 for degree 0, 11 for degree 4.
    f32(std::sqrt(static_cast<double>(positions.degree[i])) * 2.5 + 6.0);
    w.u32(positions.degree[i]);
  }
  for (const auto& [a, b] : graph.edges) {
    w.u32(a);
    w.u32(b);
  }
  return bytes;
}

crv::Result<std::vector<std::uint8_t>> compute_layout_slim_binary(const std::uint8_t* data, std::size_t size) {
  auto graph = read_topology(data, size);
  if (!graph) return tl::unexpected(graph.error());
  return write_layout_binary(*graph, run_layout(*graph));
}

}  // namespace graph_core
