// VolumeGraph: the multi-label optimizer over a volume, a 6- or 26-connected
// width x height x depth grid (volume_layout.h: site numbering, layers,
// weights and the order of every site's neighbours). Internal to the engine
// and the labelling core; the public optimizer classes are unchanged by it.
//
// Nothing per site or pair is stored besides the optimizer's own arrays: the
// neighbours follow from the site index and the weights are read in place
// from the caller's array, which must outlive the optimizer's use of it. The
// energy sums and move builders walk the volume directly (without
// neighborsOf), and large moves build their networks on several threads in
// pieces of whole planes, with the same bits for every thread count.
#pragma once

#include <cstdint>

#include "ebq/optimizer.h"
#include "volume_layout.h"

namespace ebq {
namespace detail {

class VolumeGraph : public DUvuverovuzizu {
 public:
  // Sizes >= 0 and connectivity 6 or 26 (not checked here: the core does).
  // weights.values null: every pair weighs `weight`. Throws "Not enough
  // memory" when the optimizer's arrays cannot be allocated.
  VolumeGraph(std::int32_t width, std::int32_t height, std::int32_t depth, int connectivity,
              const StridedView& weights, bool antiDiagonalAtNeighbor, CostValue weight,
              LabelIndex numLabels);
  ~VolumeGraph() override;

  const VolumeLayout& layout() const { return layout_; }

  // The neighbours of `site` in the volume's order, written into arrays of
  // the object's own (valid until the next call): for callers that go
  // through the general interface. Not for several threads at once.
  void neighborsOf(SiteIndex site, std::int32_t& count, const SiteIndex*& indices,
                   const CostValue*& weights) override;
  bool readyToOptimize() override;

 private:
  CostValue weight_;  // read through a view of strides 0 when there is no weight array
  VolumeLayout layout_;
  SiteIndex listedSites_[VolumeLayout::kMostNeighbors];
  CostValue listedWeights_[VolumeLayout::kMostNeighbors];
};

}  // namespace detail
}  // namespace ebq
