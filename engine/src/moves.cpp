// The expansion and swap drivers and the construction of one move.
//
// A driver picks the active sites of a move, records each one's position in
// activeIndex and hands the list to solveExpansionMove or solveSwapMove,
// which build a MoveEnergy through the dispatch slots (term_ops.h), solve it
// and write the winning labels back. Labels are visited in labelOrder, which
// is shuffled before every sweep when randomLabelOrder is set.
#include <cstdint>
#include <cstdlib>

#include "chunk_pool.h"
#include "ebq/alloc.h"
#include "ebq/move_energy.h"
#include "ebq/optimizer.h"
#include "ebq/testing/move_observer.h"
#include "flow_records.h"
#include "grid_moves.h"
#include "label_costs.h"
#include "messages.h"
#include "move_builders.h"
#include "optimizer_runtime.h"
#include "owned_array.h"
#include "parallel.h"
#include "sweep_driver.h"
#include "term_ops.h"
#include "volume_layout.h"

namespace ebq {

namespace {

MoveSolveObserver moveSolveObserver = nullptr;
MoveNetworkObserver moveNetworkObserver = nullptr;

// Puts activeIndex back to -1 for the listed sites however the move ends, so
// that after an exception the optimizer is still usable (in pieces for a
// large list).
class ActiveListReset {
 public:
  ActiveListReset(detail::MoveThreads& threads, std::int32_t* activeIndex, const SiteIndex* sites,
                  std::int32_t count)
      : threads_(threads), activeIndex_(activeIndex), sites_(sites), count_(count) {}
  ActiveListReset(const ActiveListReset&) = delete;
  ActiveListReset& operator=(const ActiveListReset&) = delete;
  ~ActiveListReset() {
    const auto reset = [this](std::int32_t first, std::int32_t limit) {
      for (std::int32_t i = first; i < limit; ++i) activeIndex_[sites_[i]] = -1;
    };
    try {
      threads_.forEachPiece(count_, threads_.piecesFor(count_), reset);
    } catch (...) {
      // Only the threads' own locks can fail; the reset is done here then.
      reset(0, count_);
    }
  }

 private:
  detail::MoveThreads& threads_;
  std::int32_t* activeIndex_;
  const SiteIndex* sites_;
  std::int32_t count_;
};

// Lists the sites s for which take(s) holds, in ascending order, and
// numbers them in activeIndex; returns how many. (On this thread: in pieces
// the lists of small moves would lie in other cores' caches when their
// networks are built and solved here, which costs more than it saves.)
template <class Take>
std::int32_t collectSites(const DUvuverovuzizu& optimizer, std::int32_t* activeIndex,
                          SiteIndex* list, Take take) {
  std::int32_t n = 0;
  for (SiteIndex s = 0; s < optimizer.siteCount(); ++s) {
    if (take(s)) {
      list[n] = s;
      activeIndex[s] = n;
      ++n;
    }
  }
  return n;
}

// A scratch array of at least `count` items, borrowed from a slot of the
// cache and handed back (with its size) when the scope ends, so that a run's
// moves do not fault in fresh pages for it every time. Empty when it cannot
// be allocated.
template <class T>
class BorrowedArray {
 public:
  BorrowedArray(ChunkCache& cache, KeptArraySlot slot, std::int64_t count)
      : cache_(cache), slot_(slot) {
    const ChunkCache::KeptArray kept = cache.borrowArray(slot);
    const std::size_t bytes = static_cast<std::size_t>(count > 0 ? count : 1) * sizeof(T);
    if (kept.bytes >= bytes) {
      items_ = static_cast<T*>(kept.memory);
      bytes_ = kept.bytes;
    } else {
      releaseBytes(kept.memory);
      items_ = static_cast<T*>(allocateBytes(bytes));
      bytes_ = items_ != nullptr ? bytes : 0;
    }
  }
  BorrowedArray(const BorrowedArray&) = delete;
  BorrowedArray& operator=(const BorrowedArray&) = delete;
  ~BorrowedArray() {
    if (items_ != nullptr) cache_.keepArray(slot_, items_, bytes_);
  }

  bool empty() const { return items_ == nullptr; }
  T* get() const { return items_; }
  T& operator[](std::int64_t i) const { return items_[i]; }

 private:
  ChunkCache& cache_;
  KeptArraySlot slot_;
  T* items_ = nullptr;
  std::size_t bytes_ = 0;
};

void minimizeObserved(MoveEnergy& energy) {
  if (moveNetworkObserver != nullptr) moveNetworkObserver(energy);
  if (moveSolveObserver != nullptr) moveSolveObserver(false);
  energy.minimize();
  if (moveSolveObserver != nullptr) moveSolveObserver(true);
}

// Sizes the flow network of the first move of a run for every move of the
// run: a node per site and two arcs per neighbour entry that a move can turn
// into a pair term (entries leading to a smaller site). Later moves borrow
// these arrays from the cache and fill them in place. (A volume counts its
// pairs from its sizes.)
void sizeForEveryMove(MoveEnergy& energy, DUvuverovuzizu& optimizer,
                      const detail::OptimizerRuntime& runtime) {
  if (const detail::VolumeLayout* v = runtime.grid.volume) {
    energy.reserve(optimizer.siteCount(), 2 * detail::VolumeLayout::pairCount(
                                                  v->width, v->height, v->depth, v->connectivity));
    return;
  }
  std::int64_t pairEntries = 0;
  for (SiteIndex s = 0; s < optimizer.siteCount(); ++s) {
    std::int32_t count;
    const SiteIndex* neighbors;
    const CostValue* weights;
    optimizer.neighborsOf(s, count, neighbors, weights);
    for (std::int32_t j = 0; j < count; ++j) pairEntries += neighbors[j] < s ? 1 : 0;
  }
  energy.reserve(optimizer.siteCount(), 2 * pairEntries);
}

// The steps every move shares: readiness, then (for a non-empty list) a
// MoveEnergy with one variable per active site in list order (the variable
// of sites[i] is node i of the fresh network), its terms from build(energy),
// the minimisation and readBack(energy); none of the last two when build
// returns false (the labelling the move starts from is its only minimum).
// Whatever happens, activeIndex is -1 again for the listed sites and the
// network's memory goes back to the cache; labels change only in readBack.
template <class Build, class ReadBack>
void solveMove(DUvuverovuzizu& optimizer, std::int32_t* activeIndex,
               detail::OptimizerRuntime& runtime, std::int32_t count, const SiteIndex* sites,
               Build build, ReadBack readBack) {
  ActiveListReset reset(runtime.threads, activeIndex, sites, count);
  if (!optimizer.readyToOptimize()) throw RUVazizazer{detail::kMoveNotReady};
  if (count == 0) return;
  MoveEnergy energy(throwingErrorHandler, &runtime.moveChunkCache);
  if (energy.nodeCapacity() == 0) sizeForEveryMove(energy, optimizer, runtime);
  energy.reserve(count, 0);
  // A fresh network numbers its nodes from 0: the builders and the read-back
  // address the variable of sites[i] as node i. The data builder writes
  // every node's record first.
  detail::FlowRecords::addUnwrittenNodes(energy, count);
  if (!build(energy)) return;  // the move's start is its only minimum
  minimizeObserved(energy);
  readBack(energy);
}

}  // namespace

void setMoveSolveObserver(MoveSolveObserver observer) noexcept { moveSolveObserver = observer; }

void setMoveNetworkObserver(MoveNetworkObserver observer) noexcept {
  moveNetworkObserver = observer;
}

void setSitesPerPieceForTesting(std::int32_t sites) noexcept {
  detail::sitesPerPiece = sites > 0 ? sites : detail::kDefaultSitesPerPiece;
}

// ---- one move ------------------------------------------------------------------------

void DUvuverovuzizu::watchForInterrupt(MoveEnergy& energy) const {
  energy.setInterruptCheck(runtime->interruptCheck, runtime->interruptContext);
}

bool DUvuverovuzizu::endedByInterrupt(const MoveEnergy& energy) {
  runtime->lastMoveInterrupted = energy.interrupted();
  return runtime->lastMoveInterrupted;
}

void DUvuverovuzizu::solveExpansionMove(std::int32_t count, const SiteIndex* sites,
                                        LabelIndex alpha) {
  runtime->lastMoveInterrupted = false;
  solveMove(
      *this, activeIndex, *runtime, count, sites,
      [&](MoveEnergy& energy) {
        watchForInterrupt(energy);
        dataOps->expansion(*this, count, alpha, energy, sites);
        pairOps->expansion(*this, count, alpha, energy, sites);
        return runtime->labelCosts == nullptr ||
               runtime->labelCosts->addMoveTerms(labeling, activeIndex, numSites, count, sites,
                                                 alpha, detail::ExpansionOption{labeling}, energy);
      },
      [&](MoveEnergy& energy) {
        if (endedByInterrupt(energy)) return;
        // Value 0 (source side) takes alpha; value 1 keeps the label.
        applyMove(count, sites, [&](std::int32_t i) {
          return detail::FlowRecords::segmentOf(energy, i) == 0 ? alpha : labeling[sites[i]];
        });
      });
}

void DUvuverovuzizu::solveSwapMove(std::int32_t count, const SiteIndex* sites, LabelIndex alpha,
                                   LabelIndex beta) {
  runtime->lastMoveInterrupted = false;
  solveMove(
      *this, activeIndex, *runtime, count, sites,
      [&](MoveEnergy& energy) {
        watchForInterrupt(energy);
        dataOps->swap(*this, count, alpha, beta, energy, sites);
        pairOps->swap(*this, count, alpha, beta, energy, sites);
        return runtime->labelCosts == nullptr ||
               runtime->labelCosts->addMoveTerms(labeling, activeIndex, numSites, count, sites,
                                                 alpha, detail::SwapOption{beta}, energy);
      },
      [&](MoveEnergy& energy) {
        if (endedByInterrupt(energy)) return;
        // Value 0 takes alpha, value 1 beta.
        applyMove(count, sites, [&](std::int32_t i) {
          return detail::FlowRecords::segmentOf(energy, i) == 0 ? alpha : beta;
        });
      });
}

template <class NewLabel>
void DUvuverovuzizu::applyMove(std::int32_t count, const SiteIndex* sites, NewLabel newLabel) {
  if (!runtime->moveGuard) {
    // Every site's new label depends on its own node alone: in pieces.
    runtime->threads.forEachPiece(count, runtime->threads.piecesFor(count),
                                  [&](std::int32_t first, std::int32_t limit) {
                                    for (std::int32_t i = first; i < limit; ++i)
                                      labeling[sites[i]] = newLabel(i);
                                  });
    return;
  }
  // The sites the move changes, with their new labels.
  BorrowedArray<SiteIndex> changed(runtime->moveChunkCache, KeptArraySlot::moveChangedSites, count);
  BorrowedArray<LabelIndex> labels(runtime->moveChunkCache, KeptArraySlot::moveOldLabels, count);
  if (changed.empty() || labels.empty()) throw RUVazizazer{detail::kNotEnoughMemory};
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const SiteIndex s = sites[i];
    const LabelIndex l = newLabel(i);
    if (l == labeling[s]) continue;
    changed[n] = s;
    labels[n] = l;
    activeIndex[s] = detail::kChangedMark;
    ++n;
  }
  keepUnlessRaised(n, changed.get(), labels.get());
}

void DUvuverovuzizu::keepUnlessRaised(std::int32_t n, const SiteIndex* changed,
                                      LabelIndex* labels) {
  if (n == 0) return;
  const auto localEnergy = [&] {
    const EnergyValue pair = pairOps->localEnergy(*this, changed, n);
    const EnergyValue data = dataOps->localEnergy(*this, changed, n);
    return pair + data;
  };
  // Exchanges labeling and labels at the changed sites.
  const auto exchange = [&] {
    for (std::int32_t k = 0; k < n; ++k) {
      const LabelIndex kept = labeling[changed[k]];
      labeling[changed[k]] = labels[k];
      labels[k] = kept;
    }
  };
  // The label costs the move would stop and start paying (changed sites
  // still at their old labels, labels holding the new ones).
  EnergyValue lost = 0.0f, gained = 0.0f;
  if (runtime->labelCosts != nullptr)
    runtime->labelCosts->changeOfMove(labeling, changed, labels, n, lost, gained);
  const EnergyValue before = localEnergy() + lost;
  exchange();
  const EnergyValue after = localEnergy() + gained;
  if (after > before) {
    exchange();
    ++runtime->guardRefusals;
  }
}

// ---- grid moves ------------------------------------------------------------------------

namespace detail {

template <class Network>
void GridMoves::searchAndReadBack(Optimizer& o, grid::Network& network, const Network& n,
                                  LabelIndex alpha, LabelIndex beta, bool swap) {
  OptimizerRuntime& r = *o.runtime;
  if (moveSolveObserver != nullptr) moveSolveObserver(false);
  double pushed = 0.0;
  const grid::SolveEnd end = network.solve(pushed, r.interruptCheck, r.interruptContext);
  if (moveSolveObserver != nullptr) moveSolveObserver(true);
  if (end == grid::SolveEnd::outOfMemory) throw RUVazizazer{kNotEnoughMemory};
  if (end == grid::SolveEnd::interrupted) {
    r.lastMoveInterrupted = true;
    return;
  }
  // Source side: alpha; sink side: the site's label (expansion) or beta.
  const grid::Cell* cells = n.cells;
  LabelIndex* labeling = o.labeling;
  if (r.moveGuard) {
    readBackGuarded(o, n, alpha, beta, swap);
    return;
  }
  const InExpansion inExpansion{labeling, alpha};
  const InSwap inSwap{labeling, alpha, beta};
  r.threads.forEachPiece(n.tileRows(), piecesOf(o, n, true),
                         [&](std::int32_t first, std::int32_t limit) {
                           const auto ahead = [&](SiteIndex s) EBQ_INLINE_LAMBDA {
                             GridMoveNetwork::prefetchSite(labeling, s);
                           };
                           n.forEachSite(first, limit, ahead, [&](std::int32_t, std::int32_t, SiteIndex s,
                                                           std::uint32_t p) EBQ_INLINE_LAMBDA {
                             if (!(swap ? inSwap(s) : inExpansion(s))) return;
                             if (grid::inSourceTree(cells[p].info))
                               labeling[s] = alpha;
                             else if (swap)
                               labeling[s] = beta;
                           });
                         });
}

template <class Network>
void GridMoves::readBackGuarded(Optimizer& o, const Network& n, LabelIndex alpha, LabelIndex beta,
                                bool swap) {
  OptimizerRuntime& r = *o.runtime;
  BorrowedArray<SiteIndex> changed(r.moveChunkCache, KeptArraySlot::moveChangedSites, o.numSites);
  BorrowedArray<LabelIndex> labels(r.moveChunkCache, KeptArraySlot::moveOldLabels, o.numSites);
  if (changed.empty() || labels.empty()) throw RUVazizazer{kNotEnoughMemory};
  // The sites in site order, row by row: a row's sites in one tile are
  // consecutive cells, and the next tile of the row starts a tile's cells
  // further on.
  const grid::Layout& layout = *n.layout;
  const Shape g = shapeOf(o);
  const std::int32_t tileX = 1 << layout.lx;
  const std::uint32_t tileSites = 1u << (layout.lx + layout.ly + layout.lz);
  const LabelIndex* labeling = o.labeling;
  const grid::Cell* cells = n.cells;
  std::int32_t count = 0;
  SiteIndex s = 0;
  for (std::int32_t z = 0; z < g.depth; ++z)
    for (std::int32_t y = 0; y < g.height; ++y) {
      std::uint32_t base = layout.indexOf(0, y, z);
      for (std::int32_t x0 = 0; x0 < g.width; x0 += tileX, base += tileSites) {
        GridMoveNetwork::prefetchSite(cells, base + GridMoveNetwork::kTilesAhead * tileSites);
        const std::int32_t columns = g.width - x0 < tileX ? g.width - x0 : tileX;
        for (std::int32_t dx = 0; dx < columns; ++dx, ++s) {
          const LabelIndex label = labeling[s];
          if (swap ? label != alpha && label != beta : label == alpha) continue;
          const LabelIndex next = grid::inSourceTree(cells[base + static_cast<std::uint32_t>(dx)].info)
                                      ? alpha
                                  : swap ? beta
                                         : label;
          if (next == label) continue;
          changed[count] = s;
          labels[count] = next;
          ++count;
        }
      }
    }
  // The guard reads the changed sites by their mark; it is taken off
  // however the guard ends.
  for (std::int32_t k = 0; k < count; ++k) o.activeIndex[changed[k]] = kChangedMark;
  const ActiveListReset reset(r.threads, o.activeIndex, changed.get(), count);
  o.keepUnlessRaised(count, changed.get(), labels.get());
}

template <class Network>
void GridMoves::markMoveTiles(Optimizer& o, grid::Network& network, const Network& n,
                              LabelIndex alpha, LabelIndex beta, bool swap) {
  KeptGridNetwork& kept = o.runtime->gridNetwork;
  std::uint64_t* const tileLabels = o.runtime->tileLabelsInRun ? kept.tileLabels() : nullptr;
  if (tileLabels == nullptr) {
    if (swap)
      markTiles(o, n, InSwap{o.labeling, alpha, beta}, network.tileMarks());
    else
      markTiles(o, n, InExpansion{o.labeling, alpha}, network.tileMarks());
    return;
  }
  if (!kept.tileLabelsCurrent) {
    Network every = n;
    every.marks = nullptr;
    readTileLabels(o, every, tileLabels);
  }
  // Not current again until the move's labels are read back.
  kept.tileLabelsCurrent = false;
  marksFromTileLabels(tileLabels, network.layout().tiles(), alpha, beta, swap,
                      network.tileMarks());
}

template <class Network>
void GridMoves::keepTileLabels(Optimizer& o, const Network& n) {
  KeptGridNetwork& kept = o.runtime->gridNetwork;
  if (!o.runtime->tileLabelsInRun || kept.tileLabels() == nullptr) return;
  readTileLabels(o, n, kept.tileLabels());
  kept.tileLabelsCurrent = true;
}

void GridMoves::solve(Optimizer& o, LabelIndex alpha, LabelIndex beta, bool swap) {
  OptimizerRuntime& r = *o.runtime;
  if (!o.readyToOptimize()) throw RUVazizazer{kMoveNotReady};
  const Shape shape = shapeOf(o);
  grid::Network* network = r.gridNetwork.get();
  if (network == nullptr) {
    network = grid::makeNetwork(shape.connectivity, shape.width, shape.height, shape.depth,
                                grid::NetworkUse::move);
    if (network == nullptr || !r.gridNetwork.keep(network, o.numSites, o.numLabels))
      throw RUVazizazer{kNotEnoughMemory};
  }
  if (const VolumeLayout* volume = r.grid.volume) {
    VolumeMoveNetwork n = VolumeMoveNetwork::of(*network, *volume, shape.connectivity);
    // Only the tiles that hold sites of the move are written and searched.
    markMoveTiles(o, *network, n, alpha, beta, swap);
    network->useMarkedTiles();
    n.marks = network->tileMarks();
    if (swap) {
      o.dataOps->volumeSwap(o, alpha, beta, n);
      o.pairOps->volumeSwap(o, alpha, beta, n);
    } else {
      o.dataOps->volumeExpansion(o, alpha, beta, n);
      o.pairOps->volumeExpansion(o, alpha, beta, n);
    }
    searchAndReadBack(o, *network, n, alpha, beta, swap);
    keepTileLabels(o, n);
    return;
  }
  const GridMoveNetwork n{&network->layout(),
                          {network->residuals(0), network->residuals(1), network->residuals(2),
                           network->residuals(3)},
                          network->cells(),
                          shape.width,
                          shape.height,
                          network->tileMarks()};
  // Only the tiles that hold sites of the move are written and searched.
  markMoveTiles(o, *network, n, alpha, beta, swap);
  network->useMarkedTiles();
  if (swap) {
    o.dataOps->gridSwap(o, alpha, beta, n);
    o.pairOps->gridSwap(o, alpha, beta, n);
  } else {
    o.dataOps->gridExpansion(o, alpha, beta, n);
    o.pairOps->gridExpansion(o, alpha, beta, n);
  }
  searchAndReadBack(o, *network, n, alpha, beta, swap);
  keepTileLabels(o, n);
}

}  // namespace detail

// ---- single moves ----------------------------------------------------------------------

void DUvuverovuzizu::expandLabel(LabelIndex alpha) {
  runtime->moveSitesAscending = true;
  if (detail::GridMoves::applies(*this)) {
    // The grid moves find their sites from the labels.
    runtime->lastMoveInterrupted = false;
    detail::GridMoves::solve(*this, alpha, alpha, false);
    return;
  }
  BorrowedArray<SiteIndex> list(runtime->moveChunkCache, KeptArraySlot::moveSites, numSites);
  if (list.empty()) throw RUVazizazer{detail::kNotEnoughMemory};
  const std::int32_t n = collectSites(*this, activeIndex, list.get(),
                                      [&](SiteIndex s) { return labeling[s] != alpha; });
  runtime->moveSitesAscending = true;
  solveExpansionMove(n, list.get(), alpha);
}

void DUvuverovuzizu::expandLabelOnSites(LabelIndex alpha, const SiteIndex* sites,
                                        std::int32_t count) {
  BorrowedArray<SiteIndex> list(runtime->moveChunkCache, KeptArraySlot::moveSites, count);
  if (list.empty()) throw RUVazizazer{detail::kNotEnoughMemory};
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const SiteIndex s = sites[i];
    if (labeling[s] != alpha) {
      activeIndex[s] = n;
      list[n] = s;
      ++n;
    }
  }
  runtime->moveSitesAscending = false;
  solveExpansionMove(n, list.get(), alpha);
}

void DUvuverovuzizu::swapLabels(LabelIndex alpha, LabelIndex beta) {
  runtime->moveSitesAscending = true;
  if (detail::GridMoves::applies(*this)) {
    runtime->lastMoveInterrupted = false;
    detail::GridMoves::solve(*this, alpha, beta, true);
    return;
  }
  BorrowedArray<SiteIndex> list(runtime->moveChunkCache, KeptArraySlot::moveSites, numSites);
  if (list.empty()) throw RUVazizazer{detail::kNotEnoughMemory};
  const std::int32_t n = collectSites(*this, activeIndex, list.get(), [&](SiteIndex s) {
    return labeling[s] == alpha || labeling[s] == beta;
  });
  runtime->moveSitesAscending = true;
  solveSwapMove(n, list.get(), alpha, beta);
}

void DUvuverovuzizu::swapLabelsOnSites(LabelIndex alpha, LabelIndex beta, const SiteIndex* first,
                                       std::int32_t firstCount, const SiteIndex* second,
                                       std::int32_t secondCount) {
  // Every listed site takes part, whatever its label.
  const std::int32_t count = firstCount + secondCount;
  BorrowedArray<SiteIndex> list(runtime->moveChunkCache, KeptArraySlot::moveSites, count);
  if (list.empty()) throw RUVazizazer{detail::kNotEnoughMemory};
  for (std::int32_t i = 0; i < firstCount; ++i) {
    list[i] = first[i];
    activeIndex[first[i]] = i;
  }
  for (std::int32_t j = 0; j < secondCount; ++j) {
    list[firstCount + j] = second[j];
    activeIndex[second[j]] = firstCount + j;
  }
  runtime->moveSitesAscending = false;
  solveSwapMove(count, list.get(), alpha, beta);
}

// ---- sweeps and runs (the loop itself: sweep_driver.h) ----------------------------

void DUvuverovuzizu::permuteLabelOrder() {
  const std::int32_t n = numLabels;
  for (std::int32_t k = 0; k < n; ++k) {
    const std::int32_t i1 = std::rand() % numLabels;
    const std::int32_t i2 = std::rand() % numLabels;
    const LabelIndex kept = labelOrder[i1];
    labelOrder[i1] = labelOrder[i2];
    labelOrder[i2] = kept;
  }
}

// The compatible runs' parts for the sweep driver: labelOrder, shuffled with
// rand() before every sweep when randomLabelOrder is set; totals in single
// precision; nothing to report or undo between moves.
struct DUvuverovuzizu::CompatibleSweeps {
  DUvuverovuzizu& optimizer;
  void beforeSweep() {
    if (optimizer.randomLabelOrder) optimizer.permuteLabelOrder();
  }
  bool afterMove() { return true; }
  EnergyValue totalAfter(EnergyValue) { return optimizer.totalEnergy(); }
  bool afterSweep(EnergyValue, std::int32_t) { return true; }
};

EnergyValue DUvuverovuzizu::sweepOnce(detail::SweepMoves moves) {
  if (randomLabelOrder) permuteLabelOrder();
  const detail::GridMoves::TileLabelsInRun keptTileLabels(*this);
  detail::HeldLabels held;
  detail::sweepMoves(*this, moves, labelOrder, numLabels, held, [] { return true; });
  return totalEnergy();
}

EnergyValue DUvuverovuzizu::runSweeps(detail::SweepMoves moves, std::int32_t maxIterations) {
  CompatibleSweeps run{*this};
  const detail::GridMoves::TileLabelsInRun keptTileLabels(*this);
  const EnergyValue energy = detail::runSweeps(*this, moves, labelOrder, numLabels, maxIterations,
                                               totalEnergy(), detail::StopUnlessLowered{}, run)
                                 .total;
  runtime->moveChunkCache.release();
  return energy;
}

EnergyValue DUvuverovuzizu::expansionSweep() { return sweepOnce(detail::SweepMoves::expansion); }
EnergyValue DUvuverovuzizu::swapSweep() { return sweepOnce(detail::SweepMoves::swap); }

EnergyValue DUvuverovuzizu::runExpansion(std::int32_t maxIterations) {
  return runSweeps(detail::SweepMoves::expansion, maxIterations);
}
EnergyValue DUvuverovuzizu::runSwap(std::int32_t maxIterations) {
  return runSweeps(detail::SweepMoves::swap, maxIterations);
}

}  // namespace ebq
