// DUvuverovuzizuGridGraph: a 4-connected grid, sites numbered row by row.
//
// Every site lists the neighbours that exist, horizontal before vertical and
// the row above before the row below; horizontally left before right, except
// in the top and bottom rows, which list the right neighbour first. A grid
// one site wide or one site high follows the same rule (its single row is
// both the top and the bottom row); a 1 x 1 grid has no neighbours.
#include <cstdint>
#include <limits>

#include "ebq/alloc.h"
#include "ebq/optimizer.h"
#include "messages.h"
#include "optimizer_runtime.h"

namespace ebq {

namespace {

// width x height in 64 bits; negative sizes and products beyond the 32-bit
// site range cannot be allocated.
SiteIndex gridSiteCount(std::int32_t width, std::int32_t height) {
  const std::int64_t count = static_cast<std::int64_t>(width) * height;
  if (width < 0 || height < 0 || count > std::numeric_limits<SiteIndex>::max())
    throw RUVazizazer{detail::kNotEnoughMemory};
  return static_cast<SiteIndex>(count);
}

}  // namespace

DUvuverovuzizuGridGraph::DUvuverovuzizuGridGraph(std::int32_t gridWidth, std::int32_t gridHeight,
                                                 LabelIndex labelCount)
    : DUvuverovuzizu(gridSiteCount(gridWidth, gridHeight), labelCount),
      unitWeights{1.0f, 1.0f, 1.0f, 1.0f},
      hasEdgeWeights(0),
      width(gridWidth),
      height(gridHeight),
      gridNeighborCounts(nullptr),
      gridNeighbors(nullptr),
      gridWeights(nullptr) {
  gridNeighborCounts = allocateArray<std::int32_t>(numSites);
  gridNeighbors = allocateArray<SiteIndex>(4 * static_cast<std::int64_t>(numSites));
  if (gridNeighborCounts == nullptr || gridNeighbors == nullptr) {
    releaseBytes(gridNeighborCounts);
    releaseBytes(gridNeighbors);
    throw RUVazizazer{detail::kNotEnoughMemory};
  }
  const std::int32_t w = width;
  const std::int32_t h = height;
  if (w >= 2 && h >= 2) {
    const std::int32_t interior[] = {-1, +1, -w, +w};
    const std::int32_t leftColumn[] = {+1, -w, +w};
    const std::int32_t rightColumn[] = {-1, -w, +w};
    const std::int32_t topRow[] = {+1, -1, +w};
    const std::int32_t bottomRow[] = {+1, -1, -w};
    const std::int32_t topLeft[] = {+1, +w};
    const std::int32_t topRight[] = {-1, +w};
    const std::int32_t bottomLeft[] = {+1, -w};
    const std::int32_t bottomRight[] = {-1, -w};
    fillNeighborBlock(1, h - 1, 1, w - 1, 4, interior);
    fillNeighborBlock(1, h - 1, 0, 1, 3, leftColumn);
    fillNeighborBlock(1, h - 1, w - 1, w, 3, rightColumn);
    fillNeighborBlock(0, 1, 1, w - 1, 3, topRow);
    fillNeighborBlock(h - 1, h, 1, w - 1, 3, bottomRow);
    fillNeighborBlock(0, 1, 0, 1, 2, topLeft);
    fillNeighborBlock(0, 1, w - 1, w, 2, topRight);
    fillNeighborBlock(h - 1, h, 0, 1, 2, bottomLeft);
    fillNeighborBlock(h - 1, h, w - 1, w, 2, bottomRight);
  } else if (h == 1 && w >= 2) {
    // One row, both the top and the bottom row: right before left.
    const std::int32_t middle[] = {+1, -1};
    const std::int32_t leftEnd[] = {+1};
    const std::int32_t rightEnd[] = {-1};
    fillNeighborBlock(0, 1, 1, w - 1, 2, middle);
    fillNeighborBlock(0, 1, 0, 1, 1, leftEnd);
    fillNeighborBlock(0, 1, w - 1, w, 1, rightEnd);
  } else if (w == 1 && h >= 2) {
    // One column: above before below.
    const std::int32_t middle[] = {-1, +1};
    const std::int32_t topEnd[] = {+1};
    const std::int32_t bottomEnd[] = {-1};
    fillNeighborBlock(1, h - 1, 0, 1, 2, middle);
    fillNeighborBlock(0, 1, 0, 1, 1, topEnd);
    fillNeighborBlock(h - 1, h, 0, 1, 1, bottomEnd);
  } else if (w == 1 && h == 1) {
    gridNeighborCounts[0] = 0;
  }
  // A width or height of 0 has no sites at all.
  setGridView(detail::GridView{width, gridNeighborCounts, gridNeighbors, nullptr});
}

DUvuverovuzizuGridGraph::~DUvuverovuzizuGridGraph() {
  releaseBytes(gridNeighborCounts);
  releaseBytes(gridNeighbors);
  if (hasEdgeWeights) releaseBytes(gridWeights);
}

void DUvuverovuzizuGridGraph::fillNeighborBlock(std::int32_t firstRow, std::int32_t rowLimit,
                                                std::int32_t firstColumn, std::int32_t columnLimit,
                                                std::int32_t n, const std::int32_t* offsets) {
  for (std::int32_t y = firstRow; y < rowLimit; ++y) {
    for (std::int32_t x = firstColumn; x < columnLimit; ++x) {
      const SiteIndex s = x + y * width;
      gridNeighborCounts[s] = n;
      SiteIndex* slots = gridNeighbors + 4 * static_cast<std::int64_t>(s);
      for (std::int32_t j = 0; j < n; ++j) slots[j] = s + offsets[j];
    }
  }
}

void DUvuverovuzizuGridGraph::neighborsOf(SiteIndex site, std::int32_t& count,
                                          const SiteIndex*& indices, const CostValue*& weights) {
  const std::int64_t first = 4 * static_cast<std::int64_t>(site);
  count = gridNeighborCounts[site];
  indices = gridNeighbors + first;
  weights = hasEdgeWeights ? gridWeights + first : unitWeights;
}

bool DUvuverovuzizuGridGraph::readyToOptimize() {
  // The grid is final from construction; only the two cost sources matter.
  return DUvuverovuzizu::readyToOptimize();
}

void DUvuverovuzizuGridGraph::setPairCostTableDirectional(const CostValue* table,
                                                          const CostValue* downWeights,
                                                          const CostValue* rightWeights) {
  // Checked before anything is allocated, so that a refused call reports
  // the refusal and changes nothing.
  if (pairCostSource != nullptr) throw RUVazizazer{detail::kPairAlreadyInitialized};
  CostValue* weights = allocateArray<CostValue>(4 * static_cast<std::int64_t>(numSites));
  if (weights == nullptr) throw RUVazizazer{detail::kNotEnoughMemory};
  try {
    setPairCostTable(table);
  } catch (...) {
    releaseBytes(weights);
    throw;
  }
  installEdgeWeights(weights, downWeights, rightWeights);
}

void DUvuverovuzizuGridGraph::setEdgeWeights(const CostValue* downWeights,
                                             const CostValue* rightWeights) {
  if (hasEdgeWeights) throw RUVazizazer{detail::kNeighborhoodFixed};
  CostValue* weights = allocateArray<CostValue>(4 * static_cast<std::int64_t>(numSites));
  if (weights == nullptr) throw RUVazizazer{detail::kNotEnoughMemory};
  installEdgeWeights(weights, downWeights, rightWeights);
}

void DUvuverovuzizuGridGraph::installEdgeWeights(CostValue* weights, const CostValue* downWeights,
                                                 const CostValue* rightWeights) {
  // Both lists of an edge carry the weight stored at its smaller site (1
  // where that direction has no array). The vertical cases are tested
  // first: in a grid one site wide the neighbour above is also s - 1.
  const auto weightAt = [](const CostValue* direction, SiteIndex s) {
    return direction != nullptr ? direction[s] : 1.0f;
  };
  for (SiteIndex s = 0; s < numSites; ++s) {
    const SiteIndex* neighbors = gridNeighbors + 4 * static_cast<std::int64_t>(s);
    CostValue* slots = weights + 4 * static_cast<std::int64_t>(s);
    for (std::int32_t k = 0; k < gridNeighborCounts[s]; ++k) {
      const std::int32_t d = s - neighbors[k];
      if (d == width)
        slots[k] = weightAt(downWeights, s - width);
      else if (d == -width)
        slots[k] = weightAt(downWeights, s);
      else if (d == 1)
        slots[k] = weightAt(rightWeights, s - 1);
      else
        slots[k] = weightAt(rightWeights, s);
    }
  }
  gridWeights = weights;
  hasEdgeWeights = 1;
  setGridView(detail::GridView{width, gridNeighborCounts, gridNeighbors, gridWeights});
}

}  // namespace ebq
