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
// where the label has changed; and, for at most 64 labels, the labels each
// tile of the network holds (bit l: some site of the tile has label l; 0
// for the ring's tiles), which a run's grid moves keep up to date so that
// a move finds its tiles without reading every label
// (GridMoves::TileLabelsInRun).
class KeptGridNetwork {
 public:
  KeptGridNetwork() = default;
  KeptGridNetwork(const KeptGridNetwork&) = delete;
  KeptGridNetwork& operator=(const KeptGridNetwork&) = delete;
  ~KeptGridNetwork() { release(); }
  grid::Network* get() const { return network_; }
  LabelIndex* costLabels() const { return costLabels_; }
  CostValue* costs() const { return costs_; }
  // Null when the labels are more than 64.
  std::uint64_t* tileLabels() const { return tileLabels_; }
  // Whether tileLabels() holds the labels of every tile as they are now.
  bool tileLabelsCurrent = false;
  // Takes the network over, with the cost arrays for `sites` sites and the
  // tile labels for `labels` labels; false (and the network destroyed) when
  // they cannot be allocated.
  bool keep(grid::Network* network, SiteIndex sites, LabelIndex labels) {
    release();
    network_ = network;
    costLabels_ = allocateArray<LabelIndex>(sites);
    costs_ = allocateArray<CostValue>(sites);
    const std::int64_t tiles = network->layout().tiles();
    if (labels <= 64) tileLabels_ = allocateArray<std::uint64_t>(tiles);
    if (costLabels_ == nullptr || costs_ == nullptr || (labels <= 64 && tileLabels_ == nullptr)) {
      release();
      return false;
    }
    for (SiteIndex s = 0; s < sites; ++s) costLabels_[s] = -1;
    if (tileLabels_ != nullptr)
      for (std::int64_t t = 0; t < tiles; ++t) tileLabels_[t] = 0;
    return true;
  }
  void release() {
    grid::destroyObject(network_);
    network_ = nullptr;
    releaseBytes(costLabels_);
    costLabels_ = nullptr;
    releaseBytes(costs_);
    costs_ = nullptr;
    releaseBytes(tileLabels_);
    tileLabels_ = nullptr;
    tileLabelsCurrent = false;
  }

 private:
  grid::Network* network_ = nullptr;
  LabelIndex* costLabels_ = nullptr;
  CostValue* costs_ = nullptr;
  std::uint64_t* tileLabels_ = nullptr;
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
  // True during a run whose labels change only through its moves, which
  // then keep the grid network's tile labels (GridMoves::TileLabelsInRun).
  bool tileLabelsInRun = false;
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
