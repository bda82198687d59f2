// The core's own helpers for grids described by a GridNeighborhood
// (ebq/labeling.h).
#pragma once

#include "ebq/labeling.h"

namespace ebq {
namespace detail {

// The pairs of an 8-connected (or 26-connected, depth 1) grid in the order
// of eightConnectedPairs, weighed by the grid's layers or its single weight.
void gridPairsOf(const GridNeighborhood& grid, GridPairs& out);

}  // namespace detail
}  // namespace ebq
