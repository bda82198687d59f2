// The grid calls of ebq.FlowGraph (add_grid_edges, add_grid_terminal_weights)
// as owned data: the grid's node ids, its values in their own (broadcast)
// shape, and the walk that turns them into edges or terminal weights in a
// fixed order. The binding checks the arguments, copies them in here, and
// runs the walk to build the network; a later rebuild runs the same walk on
// the same data, so it makes exactly the same calls.
//
// Shapes are in C order (the last axis fastest), as numpy's; the flat index
// of a node is its position in that order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace ebq {
namespace python {
namespace grid {

using Sides = std::vector<std::int64_t>;

inline std::int64_t elementCount(const Sides& sides) {
  std::int64_t n = 1;
  for (const std::int64_t s : sides) n *= s;
  return n;
}

// Element strides for reading an array of shape `from` as if it had the shape
// `to` under numpy's broadcasting (axes aligned at the end, a side of 1
// repeats): 0 along repeated axes. False when `from` does not broadcast to
// `to`.
inline bool broadcastStrides(const Sides& from, const Sides& to, Sides& strides) {
  if (from.size() > to.size()) return false;
  strides.assign(to.size(), 0);
  const std::size_t lead = to.size() - from.size();
  std::int64_t step = 1;
  for (std::size_t k = from.size(); k-- > 0;) {
    if (from[k] != 1 && from[k] != to[lead + k]) return false;
    strides[lead + k] = from[k] == 1 ? 0 : step;
    step *= from[k];
  }
  return true;
}

// The check of edge capacities, fed block by block in a form the compiler
// vectorises: whether all values are capacities (finite and 0 or more; -0
// counts as 0), and then the least and the most of them. The bit patterns
// are compared as signed 32-bit integers (which the processor's baseline
// vector instructions compare, unlike unsigned ones): those of the values 0
// or more lie in 0 ... 0x7F7FFFFF in the order of the values, every negative
// value and negative NaN is below 0, and inf and NaN are above.
struct CapacityRange {
  bool valid = true;
  float least = 0.0f, most = 0.0f;  // of valid values; both 0 when there are none
};

inline float floatOfBits(std::uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

class CapacityCheck {
 public:
  void add(const float* values, std::int64_t n) {
    std::int32_t low = low_, high = high_;
    for (std::int64_t k = 0; k < n; ++k) {
      std::int32_t bits;
      std::memcpy(&bits, values + k, sizeof bits);
      bits = bits == INT32_MIN ? 0 : bits;  // -0
      low = bits < low ? bits : low;
      high = bits > high ? bits : high;
    }
    low_ = low;
    high_ = high;
    count_ += n;
  }
  bool refused() const { return low_ < 0 || high_ > 0x7F7FFFFF; }
  CapacityRange range() const {
    CapacityRange r;
    r.valid = !refused();
    if (r.valid && count_ > 0) {
      r.least = floatOfBits(static_cast<std::uint32_t>(low_));
      r.most = floatOfBits(static_cast<std::uint32_t>(high_));
    }
    return r;
  }

 private:
  std::int32_t low_ = INT32_MAX, high_ = 0;
  std::int64_t count_ = 0;
};

// The check of terminal capacities, fed as CapacityCheck is: whether any
// value is NaN or -inf (what a terminal capacity may not be).
class TerminalCheck {
 public:
  void add(const float* values, std::int64_t n) {
    std::uint32_t high = high_, minusInfinity = minusInfinity_;
    for (std::int64_t k = 0; k < n; ++k) {
      std::uint32_t bits;
      std::memcpy(&bits, values + k, sizeof bits);
      high = std::max(high, bits & 0x7FFFFFFFu);
      minusInfinity |= bits == 0xFF800000u ? 1u : 0u;
    }
    high_ = high;
    minusInfinity_ = minusInfinity;
  }
  bool refused() const { return high_ > 0x7F800000u || minusInfinity_ != 0; }

 private:
  std::uint32_t high_ = 0, minusInfinity_ = 0;
};

inline CapacityRange capacityRange(const float* values, std::int64_t n) {
  CapacityCheck check;
  check.add(values, n);
  return check.range();
}

inline bool anyNaNOrMinusInfinity(const float* values, std::int64_t n) {
  TerminalCheck check;
  check.add(values, n);
  return check.refused();
}

// Whether ids[k] == ids[0] + k for every k, in blocks that vectorise (in
// unsigned arithmetic, which wraps where ids near the end of the range would
// overflow; such ids are refused anyway).
inline bool countsUp(const std::int64_t* ids, std::int64_t n) {
  constexpr std::int64_t kBlock = 4096;
  const auto first = static_cast<std::uint64_t>(n > 0 ? ids[0] : 0);
  for (std::int64_t start = 0; start < n; start += kBlock) {
    const std::int64_t end = std::min(n, start + kBlock);
    std::uint64_t differ = 0;
    for (std::int64_t k = start; k < end; ++k)
      differ |= static_cast<std::uint64_t>(ids[k]) ^ (first + static_cast<std::uint64_t>(k));
    if (differ != 0) return false;
  }
  return true;
}

// Node ids of a grid, flat index -> node: consecutive from `first` (as
// add_grid_nodes makes them, kept without a copy) or a copy of every id.
struct NodeIds {
  std::int32_t first = 0;
  std::vector<std::int32_t> ids;  // empty when consecutive

  std::int32_t at(std::int64_t p) const {
    return ids.empty() ? first + static_cast<std::int32_t>(p) : ids[static_cast<std::size_t>(p)];
  }
};

// Values broadcast against the grid, read at `data` with `strides`: a copy
// of the caller's array in its own shape, in C order, or, where the caller's
// argument had to be converted anyway, the converted array itself, which
// nobody else sees (`kept` holds it).
struct GridValues {
  const float* data = nullptr;
  std::int64_t size = 0;
  Sides strides;  // per axis of the grid, in elements; 0 along repeated axes
  std::unique_ptr<float[]> copy;
  std::shared_ptr<const void> kept;
};

// A caller's array of single-precision values where it lies: its shape and
// its strides in elements (of any sign, 0 too).
struct ValuesInPlace {
  const float* data = nullptr;
  Sides sides;
  Sides strides;
};

// One add_grid_edges call. For every node p in C order and, at p, every
// offset j in order, whose neighbour p + step[j] exists: the edge from p to
// it gets capacity weight(p, j) * factor[j] (single precision), and its
// reverse arc the same (symmetric) or 0.
//   weight(p, j) = weights.data[w(p) + j * perOffset], w(p) the broadcast
//   position of p; perOffset is 0 except for per-direction weight layers.
// With skipZero an edge of capacity 0 both ways is not made (it carries no
// flow and changes no cut).
struct GridEdges {
  Sides sides;
  NodeIds nodes;
  GridValues weights;
  std::int64_t perOffset = 0;
  std::vector<Sides> steps;      // per offset: the step along every axis (-1, 0, 1)
  std::vector<float> factors;    // per offset
  bool symmetric = true;
  bool skipZero = true;
  std::int64_t edgeCount = 0;    // what the walk makes (set by countEdges)
};

namespace detail {

// The next row of a grid: its index along the outer axes (all but the last)
// counts up, the last outer axis fastest, and the position at[i] of the
// row's first node in an array read with strides[i] follows it.
template <std::size_t N>
void nextRow(std::vector<std::int64_t>& row, const Sides& sides, std::int64_t (&at)[N],
             const Sides* const (&strides)[N]) {
  for (std::size_t k = sides.size() - 1; k-- > 0;) {
    for (std::size_t i = 0; i < N; ++i) at[i] += (*strides[i])[k];
    if (++row[k] < sides[k]) return;
    for (std::size_t i = 0; i < N; ++i) at[i] -= row[k] * (*strides[i])[k];
    row[k] = 0;
  }
}

}  // namespace detail

// Copies the values of `from` into `to` in C order (elementCount(from.sides)
// values) and feeds them to check.add. A C-contiguous array is checked in
// one pass and copied in one block (the library's copy of a large block
// writes fresh memory faster than copies of small ones); any other is read
// once, with its strides, each block of values checked while it is still in
// the processor's cache, with no gathered copy made first.
template <class Check>
void copyChecked(const ValuesInPlace& from, float* to, Check& check) {
  const std::int64_t n = elementCount(from.sides);
  if (n == 0) return;
  bool contiguous = true;
  for (std::size_t k = from.sides.size(), step = 1; k-- > 0;) {
    if (from.sides[k] != 1 && from.strides[k] != static_cast<std::int64_t>(step)) contiguous = false;
    step *= static_cast<std::size_t>(from.sides[k]);
  }
  if (contiguous) {
    check.add(from.data, n);
    std::memcpy(to, from.data, static_cast<std::size_t>(n) * sizeof(float));
    return;
  }
  // Rows along the last axis.
  const std::int64_t width = from.sides.back(), sx = from.strides.back();
  std::vector<std::int64_t> row(from.sides.size() - 1, 0);
  std::int64_t at[1] = {0};  // position of the row's first value
  const Sides* const strides[1] = {&from.strides};
  constexpr std::int64_t kBlock = 4096;
  for (std::int64_t first = 0; first < n; first += width) {
    const float* source = from.data + at[0];
    for (std::int64_t start = 0; start < width; start += kBlock) {
      const std::int64_t count = std::min(width - start, kBlock);
      float* out = to + first + start;
      for (std::int64_t x = 0; x < count; ++x) out[x] = source[(start + x) * sx];
      check.add(out, count);
    }
    detail::nextRow(row, from.sides, at, strides);
  }
}

namespace detail {

// forEachEdge with node(p) giving the node at flat index p.
template <class Node, class Emit>
void walkEdges(const GridEdges& g, Node&& node, Emit&& emit) {
  const std::size_t axes = g.sides.size();
  const std::size_t offsets = g.steps.size();
  if (axes == 0 || offsets == 0 || elementCount(g.sides) == 0) return;
  const std::int64_t width = g.sides[axes - 1];
  const std::int64_t rows = elementCount(g.sides) / width;
  const std::int64_t xStride = g.weights.strides[axes - 1];
  // Per offset: its flat step, and the range of x whose neighbour exists.
  std::vector<std::int64_t> flatStep(offsets), low(offsets), high(offsets);
  for (std::size_t j = 0; j < offsets; ++j) {
    std::int64_t step = 0, axisStride = 1;
    for (std::size_t k = axes; k-- > 0;) {
      step += g.steps[j][k] * axisStride;
      axisStride *= g.sides[k];
    }
    flatStep[j] = step;
    const std::int64_t dx = g.steps[j][axes - 1];
    low[j] = dx < 0 ? -dx : 0;
    high[j] = width - (dx > 0 ? dx : 0);
  }
  std::vector<std::int64_t> row(axes - 1, 0);  // index of the row along the outer axes
  std::vector<std::size_t> live(offsets);      // the offsets whose row exists
  std::int64_t rowWeight[1] = {0};             // broadcast position of the row's first node
  const Sides* const weightStrides[1] = {&g.weights.strides};
  const float* values = g.weights.data;
  for (std::int64_t r = 0; r < rows; ++r) {
    std::size_t liveCount = 0;
    std::int64_t lowAll = 0, highAll = width;  // where every live offset's neighbour exists
    for (std::size_t j = 0; j < offsets; ++j) {
      bool inside = true;
      for (std::size_t k = 0; k + 1 < axes && inside; ++k) {
        const std::int64_t to = row[k] + g.steps[j][k];
        inside = to >= 0 && to < g.sides[k];
      }
      if (!inside) continue;
      live[liveCount++] = j;
      lowAll = std::max(lowAll, low[j]);
      highAll = std::min(highAll, high[j]);
    }
    const std::int64_t first = r * width;
    // The edges of node x, checking each offset's range or not. Everything
    // the loop reads is local, so that the compiler keeps it in registers
    // across the calls of emit.
    const std::size_t* const liveOffsets = live.data();
    const std::int64_t* const lows = low.data();
    const std::int64_t* const highs = high.data();
    const std::int64_t* const steps = flatStep.data();
    const float* const factors = g.factors.data();
    const float* const rowValues = values + rowWeight[0];
    const std::int64_t perOffset = g.perOffset;
    const bool skipZero = g.skipZero, symmetric = g.symmetric;
    const auto edgesAt = [&, liveCount](std::int64_t x, bool checked) {
      const std::int64_t p = first + x;
      const float* weight = rowValues + x * xStride;
      for (std::size_t l = 0; l < liveCount; ++l) {
        const std::size_t j = liveOffsets[l];
        if (checked && (x < lows[j] || x >= highs[j])) continue;
        const float c = weight[static_cast<std::int64_t>(j) * perOffset] * factors[j];
        if (skipZero && c == 0.0f) continue;
        emit(node(p), node(p + steps[j]), c, symmetric ? c : 0.0f);
      }
    };
    const std::int64_t interiorFirst = std::min(lowAll, width);
    const std::int64_t interiorEnd = std::max(interiorFirst, highAll);
    for (std::int64_t x = 0; x < interiorFirst; ++x) edgesAt(x, true);
    for (std::int64_t x = interiorFirst; x < interiorEnd; ++x) edgesAt(x, false);
    for (std::int64_t x = interiorEnd; x < width; ++x) edgesAt(x, true);
    nextRow(row, g.sides, rowWeight, weightStrides);
  }
}

}  // namespace detail

// Calls emit(from, to, capacity, reverseCapacity) for every edge of the grid
// in the order above. Reads only inside the grid and its arrays.
template <class Emit>
void forEachEdge(const GridEdges& g, Emit&& emit) {
  if (g.nodes.ids.empty()) {
    const std::int32_t first = g.nodes.first;
    detail::walkEdges(g, [first](std::int64_t p) { return first + static_cast<std::int32_t>(p); },
                      emit);
  } else {
    const std::int32_t* ids = g.nodes.ids.data();
    detail::walkEdges(g, [ids](std::int64_t p) { return ids[p]; }, emit);
  }
}

// The number of edges the walk makes, without walking where that is known:
// when no edge can be skipped, every offset contributes the product over the
// axes of (side - |step|).
inline std::int64_t countEdges(const GridEdges& g, bool noZeroCapacity) {
  if (!g.skipZero || noZeroCapacity) {
    std::int64_t total = 0;
    for (const Sides& step : g.steps) {
      std::int64_t n = 1;
      for (std::size_t k = 0; k < g.sides.size(); ++k)
        n *= std::max<std::int64_t>(0, g.sides[k] - std::abs(step[k]));
      total += n;
    }
    return total;
  }
  std::int64_t total = 0;
  forEachEdge(g, [&](std::int32_t, std::int32_t, float, float) { ++total; });
  return total;
}

// One add_grid_terminal_weights call: for every node in C order, its source
// and sink capacities.
struct GridTerminals {
  Sides sides;
  NodeIds nodes;
  GridValues source, sink;
};

// Calls add(node, source, sink) for every node of the grid in C order.
template <class Add>
void forEachTerminal(const GridTerminals& g, Add&& add) {
  const std::size_t axes = g.sides.size();
  const std::int64_t n = elementCount(g.sides);
  if (axes == 0 || n == 0) return;
  const std::int64_t width = g.sides[axes - 1];
  const std::int64_t sx = g.source.strides[axes - 1], tx = g.sink.strides[axes - 1];
  std::vector<std::int64_t> row(axes - 1, 0);
  std::int64_t at[2] = {0, 0};  // broadcast positions of the row's first node
  const Sides* const strides[2] = {&g.source.strides, &g.sink.strides};
  for (std::int64_t first = 0; first < n; first += width) {
    const float* source = g.source.data + at[0];
    const float* sink = g.sink.data + at[1];
    for (std::int64_t x = 0; x < width; ++x)
      add(g.nodes.at(first + x), source[x * sx], sink[x * tx]);
    detail::nextRow(row, g.sides, at, strides);
  }
}

}  // namespace grid
}  // namespace python
}  // namespace ebq
