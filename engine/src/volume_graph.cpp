// VolumeGraph (volume_graph.h).
#include "volume_graph.h"

#include <climits>

#include "messages.h"
#include "optimizer_runtime.h"

namespace ebq {
namespace detail {

namespace {

// Runs while the base class is being constructed, so a refused size throws before weight_ and
// layout_ exist. The limit is INT32_MAX sites: 1300 x 1300 x 1300 gives 2,197,000,000 and throws.
SiteIndex volumeSiteCount(std::int32_t width, std::int32_t height, std::int32_t depth) {
  const std::int64_t count = static_cast<std::int64_t>(width) * height * depth;
  if (width < 0 || height < 0 || depth < 0 || count > INT32_MAX)
    throw RUVazizazer{kNotEnoughMemory};
  return static_cast<SiteIndex>(count);
}

}  // namespace

VolumeGraph::VolumeGraph(std::int32_t width, std::int32_t height, std::int32_t depth,
                         int connectivity, const StridedView& weights, bool antiDiagonalAtNeighbor,
                         CostValue weight, LabelIndex numLabels)
    : DUvuverovuzizu(volumeSiteCount(width, height, depth), numLabels), weight_(weight) {
  // With both strides 0, every site and layer resolves to element 0, so the one weight_ serves all
  // pairs. The view then points into this object.
  const StridedView view = weights.values != nullptr ? weights : StridedView{&weight_, 0, 0};
  layout_ = VolumeLayout::make(width, height, depth, connectivity, view, antiDiagonalAtNeighbor);
  GridView grid;
  // The view takes the member's address, so it refers to layout_ only while this object lives.
  grid.volume = &layout_;
  setGridView(grid);
}

VolumeGraph::~VolumeGraph() = default;

void VolumeGraph::neighborsOf(SiteIndex site, std::int32_t& count, const SiteIndex*& indices,
                              const CostValue*& weights) {
  std::int32_t n = 0;
  // In a 6-connected 3 x 3 x 3 volume, site 13 lists 16, 22, 4, 10, 12, 14, and corner site 0 only
  // 1, 3, 9.
  layout_.forEachNeighbor(site, [&](SiteIndex t, CostValue w) {
    listedSites_[n] = t;
    listedWeights_[n] = w;
    ++n;
  });
  count = n;
  indices = listedSites_;
  weights = listedWeights_;
}

bool VolumeGraph::readyToOptimize() { return DUvuverovuzizu::readyToOptimize(); }

}  // namespace detail
}  // namespace ebq
