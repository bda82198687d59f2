// The pairs of an 8-connected grid in compressed-column form (see
// eightConnectedPairs in ebq/labeling.h).
#include <cstdint>
#include <new>

#include "ebq/labeling.h"

namespace ebq {

namespace {
constexpr char kGridTooLarge[] = "The grid has too many pairs for one pair list";

CostValue weightAt(const CostValue* weights, SiteIndex s) {
  return weights != nullptr ? weights[s] : 1.0f;
}
}  // namespace

void eightConnectedPairs(const GridNeighborhood& grid, const CostValue* diagonalWeights,
                         const CostValue* antiDiagonalWeights, GridPairs& out) {
  const std::int32_t w = grid.width;
  const std::int32_t h = grid.height;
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
      if (x + 1 < w) add(j + 1, weightAt(grid.rightWeights, j));
      if (y + 1 < h) {
        if (x > 0) add(j + w - 1, weightAt(antiDiagonalWeights, j));
        add(j + w, weightAt(grid.downWeights, j));
        if (x + 1 < w) add(j + w + 1, weightAt(diagonalWeights, j));
      }
      out.columnStarts[static_cast<std::size_t>(j) + 1] =
          static_cast<std::int32_t>(out.rows.size());
    }
  }
}

}  // namespace ebq
