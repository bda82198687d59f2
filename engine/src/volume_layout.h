// The neighbour arithmetic of a volume: a width x height x depth grid of
// sites s = x + y * width + z * width * height (x the fastest axis), 6- or
// 26-connected. No neighbour list is stored: a site's neighbours follow from
// its index, and the weight of each pair is read in place from the caller's
// per-layer array. Everything that visits a volume's pairs (the energy sums,
// the move builders, the optimizer's neighborsOf) goes through
// forEachNeighbor, so the order below holds in one place.
//
// Forward layers: a pair is (p, layer), joining its first site p to
// p + offset, as in ebq/grid_flow_graph.h:
//   6:  0 (+1, 0, 0)   1 (0, +1, 0)   2 (0, 0, +1)
//   26: 0 (+1, 0, 0)   1 (0, +1, 0)   2 (+1, +1, 0)   3 (+1, -1, 0)
//       4 (0, 0, +1)   5 (-1, 0, +1)  6 (+1, 0, +1)   7 (0, -1, +1)
//       8 (0, +1, +1)  9 (-1, -1, +1) 10 (+1, -1, +1) 11 (-1, +1, +1)
//       12 (+1, +1, +1)
// A pair exists when both sites lie inside the volume. Its weight is
// weights.at(p, layer), except for layer 3 when antiDiagonalAtNeighbor is set:
// weights.at(p + offset, 3), the weight stored at the pair's other site (the
// layout of hosts that store every layer at the pair's smaller site).
//
// Order of a site's neighbours: take the neighbours that exist in ascending
// site order, cut that list into groups of four from its start, and visit
// the groups last to first, each group in ascending order. An interior site
// of a 6-connected volume visits s + w, s + w*h, s - w*h, s - w, s - 1,
// s + 1 (w the width, h the height). This is the order in which the general
// graph lists the same pairs registered column by column from a
// lower-triangular compressed-column matrix (its chunks of four entries,
// newest first), so a volume and the same pairs given as such a matrix (every
// pair stored) have the same energies, sums and moves, bit for bit.
#pragma once

#include <cstdint>

#include "ebq/types.h"

namespace ebq {
namespace detail {

struct VolumeLayout {
  // Most neighbours of a site, and most forward layers.
  static constexpr int kMostNeighbors = 26;
  static constexpr int kMostLayers = 13;

  // One neighbour offset of a site, with where its pair's weight lies.
  struct Neighbor {
    std::int8_t dx, dy, dz;
    // Neighbour site minus the site.
    std::int64_t delta;
    // weights.values[site * weights.rowStride + weightOffset] is the weight.
    std::int64_t weightOffset;
  };

  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t depth = 0;
  int connectivity = 6;  // 6 or 26
  StridedView weights;   // weight of layer k stored at site q: weights.at(q, k)
  std::int64_t plane = 0;
  int count = 0;  // neighbours of an interior site (6 or 26)
  // Every neighbour offset in ascending order of its site index, and the
  // same offsets in the visiting order of an interior site.
  Neighbor ascending[kMostNeighbors] = {};
  Neighbor interior[kMostNeighbors] = {};

  // Forward layers of a connectivity (6: 3, 26: 13, any other value: 0)
  // and the offset of one.
  static int layerCount(int connectivity) {
    return connectivity == 6 ? 3 : connectivity == 26 ? kMostLayers : 0;
  }
  static void layerOffset(int connectivity, int layer, int& dx, int& dy, int& dz) {
    static constexpr std::int8_t k6[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    static constexpr std::int8_t k26[13][3] = {
        {1, 0, 0},  {0, 1, 0}, {1, 1, 0},   {1, -1, 0}, {0, 0, 1},  {-1, 0, 1}, {1, 0, 1},
        {0, -1, 1}, {0, 1, 1}, {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}};
    const std::int8_t* o = connectivity == 6 ? k6[layer] : k26[layer];
    dx = o[0];
    dy = o[1];
    dz = o[2];
  }

  // Pairs of a width x height x depth volume (sizes >= 0).
  static std::int64_t pairCount(std::int64_t width, std::int64_t height, std::int64_t depth,
                                int connectivity) {
    const auto along = [](std::int64_t extent, int d) {
      const std::int64_t n = extent - (d < 0 ? -d : d);
      return n > 0 ? n : 0;
    };
    std::int64_t pairs = 0;
    for (int k = 0; k < layerCount(connectivity); ++k) {
      int dx, dy, dz;
      layerOffset(connectivity, k, dx, dy, dz);
      pairs += along(width, dx) * along(height, dy) * along(depth, dz);
    }
    return pairs;
  }

  // The layout of a volume (sizes >= 0, connectivity 6 or 26) whose weights
  // are read through `weightView` as described above.
  static VolumeLayout make(std::int32_t width, std::int32_t height, std::int32_t depth,
                           int connectivity, const StridedView& weightView,
                           bool antiDiagonalAtNeighbor) {
    VolumeLayout v;
    v.width = width;
    v.height = height;
    v.depth = depth;
    v.connectivity = connectivity;
    v.weights = weightView;
    v.plane = static_cast<std::int64_t>(width) * height;
    // Offsets (dz, dy, dx) in lexicographic order are the neighbours in
    // ascending site order; the centre is skipped.
    const int layers = layerCount(connectivity);
    int n = 0;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          for (int k = 0; k < layers; ++k) {
            int lx, ly, lz;
            layerOffset(connectivity, k, lx, ly, lz);
            const bool forward = lx == dx && ly == dy && lz == dz;
            const bool backward = lx == -dx && ly == -dy && lz == -dz;
            if (!forward && !backward) continue;
            Neighbor& e = v.ascending[n++];
            e.dx = static_cast<std::int8_t>(dx);
            e.dy = static_cast<std::int8_t>(dy);
            e.dz = static_cast<std::int8_t>(dz);
            e.delta = dx + dy * static_cast<std::int64_t>(width) + dz * v.plane;
            // The pair's first site, relative to the site: the site itself
            // for a forward offset, the neighbour for a backward one.
            const std::int64_t layerDelta =
                lx + ly * static_cast<std::int64_t>(width) + lz * v.plane;
            std::int64_t stored = forward ? 0 : e.delta;
            if (k == 3 && connectivity == 26 && antiDiagonalAtNeighbor) stored += layerDelta;
            e.weightOffset = stored * weightView.rowStride + k * weightView.columnStride;
          }
    v.count = n;
    int next = 0;
    for (int group = (n - 1) / 4; group >= 0; --group)
      for (int i = 4 * group; i < 4 * group + 4 && i < n; ++i) v.interior[next++] = v.ascending[i];
    return v;
  }

  SiteIndex siteCount() const { return static_cast<SiteIndex>(plane * depth); }

  CostValue weightOf(SiteIndex site, const Neighbor& e) const {
    return weights.values[site * weights.rowStride + e.weightOffset];
  }

  // f(neighbour, weight) for every neighbour of `site`, in the order above.
  template <class F>
  void forEachNeighbor(SiteIndex site, F&& f) const {
    const std::int32_t z = static_cast<std::int32_t>(site / plane);
    const std::int64_t inPlane = site - z * plane;
    const std::int32_t y = static_cast<std::int32_t>(inPlane / width);
    const std::int32_t x =
        static_cast<std::int32_t>(inPlane - static_cast<std::int64_t>(y) * width);
    if (x > 0 && x + 1 < width && y > 0 && y + 1 < height && z > 0 && z + 1 < depth) {
      for (int i = 0; i < count; ++i) {
        const Neighbor& e = interior[i];
        f(static_cast<SiteIndex>(site + e.delta), weightOf(site, e));
      }
      return;
    }
    // On a face, edge or corner: the neighbours that exist, grouped as above.
    const Neighbor* present[kMostNeighbors];
    int n = 0;
    for (int i = 0; i < count; ++i) {
      const Neighbor& e = ascending[i];
      const std::int64_t nx = x + e.dx, ny = y + e.dy, nz = z + e.dz;
      if (nx >= 0 && nx < width && ny >= 0 && ny < height && nz >= 0 && nz < depth)
        present[n++] = &e;
    }
    for (int group = (n - 1) / 4; group >= 0; --group)
      for (int i = 4 * group; i < 4 * group + 4 && i < n; ++i)
        f(static_cast<SiteIndex>(site + present[i]->delta), weightOf(site, *present[i]));
  }
};

}  // namespace detail
}  // namespace ebq
