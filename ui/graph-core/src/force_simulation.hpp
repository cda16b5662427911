#pragma once
// The layout's force simulation and its Barnes-Hut quadtree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace graph_core::detail {

// Root square: side 3200 centred on (400, 300).
constexpr double kRootMinX = -1200.0;
constexpr double kRootMinY = -1300.0;
constexpr double kRootSide = 3200.0;
constexpr double kMinCellSide = 1e-10;
constexpr double kCharge = -800.0;
constexpr double kThetaSquared = 0.81;  // opening angle 0.9

// Barnes-Hut cells live in one pool rebuilt every tick; children are pool
// indices (-1 until needed).
struct QuadCell {
  bool single = false;
  std::uint32_t body = 0;
  double cx = 0, cy = 0;
  double mass = 0;
  double min_x, min_y, side;
  std::int32_t child[4] = {-1, -1, -1, -1};
};

class QuadTree {
 public:
  std::size_t cell_count() const { return cells_.size(); }
  double root_mass() const { return cells_.empty() ? 0.0 : cells_[0].mass; }

  void reset(std::size_t expected) {
    cells_.clear();
    cells_.reserve(expected);
    cells_.push_back(make_cell(kRootMinX, kRootMinY, kRootSide));
  }

  void insert(std::uint32_t body, const double* x, const double* y) { insert_at(0, body, x, y); }

  // Adds the many-body push on `body` into (fx, fy).
  void accumulate(std::uint32_t body, double px, double py, double alpha, double& fx, double& fy) const {
    // Depth-first, children in quadrant order; the stack holds them reversed.
    std::int32_t stack[256];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const QuadCell& cell = cells_[static_cast<std::size_t>(stack[--top])];
      if (cell.mass == 0) continue;
      const double dx = cell.cx - px;
      const double dy = cell.cy - py;
      const double d2 = std::max(dx * dx + dy * dy, 1.0);
      double strength;
      if (cell.single) {
        if (cell.body == body) continue;
        strength = kCharge;
      } else if (cell.side * cell.side / d2 < kThetaSquared) {
        strength = kCharge * cell.mass;
      } else {
        for (int q = 3; q >= 0; --q) {
          if (cell.child[q] >= 0) stack[top++] = cell.child[q];
        }
        continue;
      }
      fx += dx * alpha * strength / d2;
      fy += dy * alpha * strength / d2;
    }
  }

 private:
  static QuadCell make_cell(double min_x, double min_y, double side) {
    QuadCell c;
    c.min_x = min_x;
    c.min_y = min_y;
    c.side = side;
    return c;
  }

  std::int32_t child_for(std::size_t cell_index, double px, double py) {
    const double half = cells_[cell_index].side / 2;
    const double mid_x = cells_[cell_index].min_x + half;
    const double mid_y = cells_[cell_index].min_y + half;
    const int q = 2 * (py >= mid_y ? 1 : 0) + (px >= mid_x ? 1 : 0);
    if (cells_[cell_index].child[q] < 0) {
      const double cmin_x = cells_[cell_index].min_x + ((q & 1) ? half : 0.0);
      const double cmin_y = cells_[cell_index].min_y + ((q & 2) ? half : 0.0);
      cells_.push_back(make_cell(cmin_x, cmin_y, half));
      cells_[cell_index].child[q] = static_cast<std::int32_t>(cells_.size() - 1);
    }
    return cells_[cell_index].child[q];
  }

  // Depth is bounded: sides halve from 3200 until they fall below 1e-10.
  void insert_at(std::size_t cell_index, std::uint32_t body, const double* x, const double* y) {
    QuadCell* cell = &cells_[cell_index];
    if (cell->mass == 0) {
      cell->single = true;
      cell->body = body;
      cell->cx = x[body];
      cell->cy = y[body];
      cell->mass = 1;
      return;
    }
    if (cell->side < kMinCellSide) return;  // coincident bodies stop here
    const double old_mass = cell->mass;
    const double new_mass = old_mass + 1;
    cell->cx = (x[body] + old_mass * cell->cx) / new_mass;
    cell->cy = (y[body] + old_mass * cell->cy) / new_mass;
    cell->mass = new_mass;
    const bool held_one = cell->single;
    const std::uint32_t old_body = cell->body;
    cell->single = false;
    if (held_one) {
      const std::int32_t c = child_for(cell_index, x[old_body], y[old_body]);
      insert_at(static_cast<std::size_t>(c), old_body, x, y);
    }
    const std::int32_t c = child_for(cell_index, x[body], y[body]);
    insert_at(static_cast<std::size_t>(c), body, x, y);
  }

  std::vector<QuadCell> cells_;
};

// Runs the ticks from the given start positions (moved in place) with one
// rest length per edge; answers the number of ticks run.
unsigned simulate(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges, const std::vector<double>& rest,
                  std::vector<double>& x, std::vector<double>& y);

}  // namespace graph_core::detail
