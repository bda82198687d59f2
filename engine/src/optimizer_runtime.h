// The optimizer's run-time state, behind its one private pointer: what the
// moves keep from one move to the next and the neighbourhood's arrays they
// read directly. None of it is part of the optimizer's interface.
#pragma once

#include <cstdint>

#include "chunk_pool.h"
#include "ebq/alloc.h"
#include "grid_search.h"
#include "ebq/types.h"
#include "parallel.h"

namespace ebq {
namespace detail {

struct VolumeLayout;

// The grid's own arrays, for move builders that take a site's neighbours
// from its position instead of calling neighborsOf: width 0 for every
// neighbourhood but the 4-connected grid (set by its constructor). A
// volume's layout (volume_layout.h) instead, for the energy sums and move
// builders that walk a volume directly: null for every other neighbourhood.
struct GridView {
  std::int32_t width = 0;
  const std::int32_t* counts = nullptr;  // neighbours per site (4 inside the grid)
  const SiteIndex* neighbors = nullptr;  // four slots per site
  const CostValue* weights = nullptr;    // four slots per site, or null: every weight 1
  const VolumeLayout* volume = nullptr;
};

// The grid max-flow network of a grid's moves, made by the first grid move
// and kept for the next ones (grid_moves.h), and beside it each site's data
// cost under the label it had when the cost was last read (label -1: none
// yet), so that a move reads the cost of a site's current label again only
// where the label has changed.
class KeptGridNetwork {
 public:
  KeptGridNetwork() = default;
  KeptGridNetwork(const KeptGridNetwork&) = delete;
  KeptGridNetwork& operator=(const KeptGridNetwork&) = delete;
  ~KeptGridNetwork() { release(); }
  grid::Network* get() const { return network_; }
  LabelIndex* costLabels() const { return costLabels_; }
  CostValue* costs() const { return costs_; }
  // Takes the network over, with the cost arrays for `sites` sites; false
  // (and the network destroyed) when they cannot be allocated.
  bool keep(grid::Network* network, SiteIndex sites) {
    release();
    network_ = network;
    costLabels_ = allocateArray<LabelIndex>(sites);
    costs_ = allocateArray<CostValue>(sites);
    if (costLabels_ == nullptr || costs_ == nullptr) {
      release();
      return false;
    }
    for (SiteIndex s = 0; s < sites; ++s) costLabels_[s] = -1;
    return true;
  }
  void release() {
    grid::destroyObject(network_);
    network_ = nullptr;
    releaseBytes(costLabels_);
    costLabels_ = nullptr;
    releaseBytes(costs_);
    costs_ = nullptr;
  }

 private:
  grid::Network* network_ = nullptr;
  LabelIndex* costLabels_ = nullptr;
  CostValue* costs_ = nullptr;
};

class LabelCostTerms;

struct OptimizerRuntime {
  GridView grid;
  // The labelling core's label costs, or null (always for the compatible
  // runs): when set, every move adds their terms, and the guard counts them.
  LabelCostTerms* labelCosts = nullptr;
  // Whole-labelling moves of the 4-connected grid on the grid max-flow
  // (GridMoves::setSolver), and its network.
  bool gridSolver = false;
  KeptGridNetwork gridNetwork;
  // See setThreadCount.
  MoveThreads threads;
  // True while a move runs over a site list in ascending site order (the
  // whole-labelling moves); the grid then builds its pair terms in pieces.
  bool moveSitesAscending = false;
  // See setInterruptCheck.
  bool (*interruptCheck)(void*) = nullptr;
  void* interruptContext = nullptr;
  bool lastMoveInterrupted = false;
  // When set, a move whose result would raise the energy is not applied.
  bool moveGuard = false;
  std::int64_t guardRefusals = 0;
  // Chunk memory and kept arrays of the moves' flow networks and scratch
  // arrays, kept from one move to the next during a run and released when
  // the run ends (and at destruction).
  ChunkCache moveChunkCache;
};

}  // namespace detail
}  // namespace ebq
