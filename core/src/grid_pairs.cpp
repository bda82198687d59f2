// The pairs of an 8-connected grid in compressed-column form (see
// eightConnectedPairs in ebq/labeling.h), from per-direction arrays or from
// a GridNeighborhood's layers or single weight (grid_forms.h).
#include <cstdint>
#include <new>

#include "ebq/labeling.h"
#include "grid_forms.h"

namespace ebq {

namespace {
constexpr char kGridTooLarge[] = "The grid has too many pairs for one pair list";

CostValue weightAt(const CostValue* weights, SiteIndex s) {
  return weights != nullptr ? weights[s] : 1.0f;
}

// Directions of weightOf(direction, j): the pair of site j with j + 1,
// j + width, j + width + 1 and j + width - 1.
enum Direction { kRight, kDown, kDiagonal, kAntiDiagonal };

template <class WeightOf>
void eightConnectedPairsWith(std::int32_t w, std::int32_t h, const WeightOf& weightOf,
                             GridPairs& out) {
  const std::int64_t sites = static_cast<std::int64_t>(w) * h;
  // At most four pairs per site: right, down-left, down, down-right.
  if (w < 0 || h < 0 || 4 * sites > INT32_MAX) throw Error{kGridTooLarge};
  try {
    out.columnStarts.assign(static_cast<std::size_t>(sites) + 1, 0);
    out.rows.clear();
    out.values.clear();
    out.rows.reserve(static_cast<std::size_t>(4 * sites));
    out.values.reserve(static_cast<std::size_t>(4 * sites));
  } catch (const std::bad_alloc&) {
    throw Error{kNotEnoughMemory};
  }
  const auto add = [&](SiteIndex row, CostValue weight) {
    out.rows.push_back(row);
    out.values.push_back(weight);
  };
  // Column j holds the pairs of site j with its larger neighbours, rows
  // ascending: j + 1, j + w - 1, j + w, j + w + 1.
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const SiteIndex j = x + y * w;
      if (x + 1 < w) add(j + 1, weightOf(kRight, j));
      if (y + 1 < h) {
        if (x > 0) add(j + w - 1, weightOf(kAntiDiagonal, j));
        add(j + w, weightOf(kDown, j));
        if (x + 1 < w) add(j + w + 1, weightOf(kDiagonal, j));
      }
      out.columnStarts[static_cast<std::size_t>(j) + 1] =
          static_cast<std::int32_t>(out.rows.size());
    }
  }
}
}  // namespace

void eightConnectedPairs(const GridNeighborhood& grid, const CostValue* diagonalWeights,
                         const CostValue* antiDiagonalWeights, GridPairs& out) {
  const CostValue* arrays[4] = {grid.rightWeights, grid.downWeights, diagonalWeights,
                                antiDiagonalWeights};
  eightConnectedPairsWith(
      grid.width, grid.height,
      [&](int direction, SiteIndex j) { return weightAt(arrays[direction], j); }, out);
}

namespace detail {

void gridPairsOf(const GridNeighborhood& grid, GridPairs& out) {
  const std::int32_t w = grid.width;
  if (grid.layers.values == nullptr) {
    const CostValue weight = grid.weight;
    eightConnectedPairsWith(
        w, grid.height, [weight](int, SiteIndex) { return weight; }, out);
    return;
  }
  // Layers 0 .. 2 start at j; the pair j -- j + w - 1 is layer 3's pair of
  // its larger site p = j + w - 1 (p -- p + 1 - w), stored at p, or at j
  // when stored at the pair's other site.
  const StridedView& layers = grid.layers;
  const std::int32_t antiShift = grid.antiDiagonalAtNeighbor ? 0 : w - 1;
  eightConnectedPairsWith(
      w, grid.height,
      [&](int direction, SiteIndex j) {
        if (direction == kAntiDiagonal) return layers.at(j + antiShift, 3);
        return layers.at(j, direction == kRight ? 0 : direction == kDown ? 1 : 2);
      },
      out);
}

}  // namespace detail
}  // namespace ebq
