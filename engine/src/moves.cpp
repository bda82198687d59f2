// The expansion and swap drivers and the construction of one move.
//
// A driver picks the active sites of a move, records each one's position in
// activeIndex and hands the list to solveExpansionMove or solveSwapMove,
// which build a MoveEnergy through the dispatch slots (kind_ops.h), solve it
// and write the winning labels back. Labels are visited in labelOrder, which
// is shuffled before every sweep when randomLabelOrder is set.
#include <cstdint>
#include <cstdlib>

#include "ebq/alloc.h"
#include "ebq/move_energy.h"
#include "ebq/optimizer.h"
#include "ebq/testing/move_observer.h"
#include "flow_records.h"
#include "kind_ops.h"
#include "messages.h"
#include "owned_array.h"
#include "sweep_driver.h"

namespace ebq {

namespace {

MoveSolveObserver moveSolveObserver = nullptr;
MoveNetworkObserver moveNetworkObserver = nullptr;

// Puts activeIndex back to -1 for the listed sites however the move ends, so
// that after an exception the optimizer is still usable (in pieces for a
// large list).
class ActiveListReset {
 public:
  ActiveListReset(DUvuverovuzizu& optimizer, std::int32_t* activeIndex, const SiteIndex* sites,
                  std::int32_t count)
      : optimizer_(optimizer), activeIndex_(activeIndex), sites_(sites), count_(count) {}
  ActiveListReset(const ActiveListReset&) = delete;
  ActiveListReset& operator=(const ActiveListReset&) = delete;
  ~ActiveListReset() {
    using Ops = detail::OptimizerKindOps;
    const auto reset = [this](std::int32_t first, std::int32_t limit) {
      for (std::int32_t i = first; i < limit; ++i) activeIndex_[sites_[i]] = -1;
    };
    const std::int32_t pieces = Ops::pieceCount(optimizer_, count_);
    try {
      if (pieces > 1) {
        Ops::runPieces(optimizer_, pieces, [&](std::int32_t k) {
          reset(Ops::pieceStart(count_, pieces, k), Ops::pieceStart(count_, pieces, k + 1));
        });
        return;
      }
    } catch (...) {
      // Only the threads' own locks can fail; the reset is done here then.
    }
    reset(0, count_);
  }

 private:
  DUvuverovuzizu& optimizer_;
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

// The slots of the optimizer's ChunkCache that keep the moves' scratch
// arrays from one move to the next (slots 0 to 3 hold the flow network's
// arrays, see flow_graph.cpp).
enum ScratchSlot { kSiteListSlot = 4, kChangedSitesSlot = 5, kOldLabelsSlot = 6 };

// A scratch array of at least `count` items kept in a cache slot between
// moves, so that a run's moves do not fault in fresh pages for it every
// time. Empty when it cannot be allocated.
template <class T>
class KeptScratch {
 public:
  KeptScratch(ChunkCache& cache, int slot, std::int64_t count) : cache_(cache), slot_(slot) {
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
  KeptScratch(const KeptScratch&) = delete;
  KeptScratch& operator=(const KeptScratch&) = delete;
  ~KeptScratch() {
    if (items_ != nullptr) cache_.keepArray(slot_, items_, bytes_);
  }

  bool empty() const { return items_ == nullptr; }
  T* get() const { return items_; }
  T& operator[](std::int64_t i) const { return items_[i]; }

 private:
  ChunkCache& cache_;
  int slot_;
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
// these arrays from the cache and fill them in place.
void sizeForEveryMove(MoveEnergy& energy, DUvuverovuzizu& optimizer) {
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
// the minimisation and readBack(energy).
// Whatever happens, activeIndex is -1 again for the listed sites and the
// network's memory goes back to the cache; labels change only in readBack.
template <class Build, class ReadBack>
void solveMove(DUvuverovuzizu& optimizer, std::int32_t* activeIndex, ChunkCache& chunkCache,
               std::int32_t count, const SiteIndex* sites, Build build, ReadBack readBack) {
  ActiveListReset reset(optimizer, activeIndex, sites, count);
  if (!optimizer.readyToOptimize()) throw RUVazizazer{detail::kMoveNotReady};
  if (count == 0) return;
  MoveEnergy energy(throwingErrorHandler, &chunkCache);
  if (energy.nodeCapacity() == 0) sizeForEveryMove(energy, optimizer);
  energy.reserve(count, 0);
  // A fresh network numbers its nodes from 0: the builders and the read-back
  // address the variable of sites[i] as node i. The data builder writes
  // every node's record first.
  detail::FlowAccess::addUnwrittenNodes(energy, count);
  build(energy);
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
  energy.setInterruptCheck(interruptCheck, interruptContext);
}

bool DUvuverovuzizu::endedByInterrupt(const MoveEnergy& energy) {
  lastMoveInterrupted = energy.interrupted();
  return lastMoveInterrupted;
}

void DUvuverovuzizu::solveExpansionMove(std::int32_t count, const SiteIndex* sites,
                                        LabelIndex alpha) {
  lastMoveInterrupted = false;
  solveMove(
      *this, activeIndex, moveChunkCache, count, sites,
      [&](MoveEnergy& energy) {
        watchForInterrupt(energy);
        dataOps->expansion(*this, count, alpha, energy, sites);
        pairOps->expansion(*this, count, alpha, energy, sites);
      },
      [&](MoveEnergy& energy) {
        if (endedByInterrupt(energy)) return;
        // Value 0 (source side) takes alpha; value 1 keeps the label.
        applyMove(count, sites, [&](std::int32_t i) {
          return detail::FlowAccess::segmentOf(energy, i) == 0 ? alpha : labeling[sites[i]];
        });
      });
}

void DUvuverovuzizu::solveSwapMove(std::int32_t count, const SiteIndex* sites, LabelIndex alpha,
                                   LabelIndex beta) {
  lastMoveInterrupted = false;
  solveMove(
      *this, activeIndex, moveChunkCache, count, sites,
      [&](MoveEnergy& energy) {
        watchForInterrupt(energy);
        dataOps->swap(*this, count, alpha, beta, energy, sites);
        pairOps->swap(*this, count, alpha, beta, energy, sites);
      },
      [&](MoveEnergy& energy) {
        if (endedByInterrupt(energy)) return;
        // Value 0 takes alpha, value 1 beta.
        applyMove(count, sites, [&](std::int32_t i) {
          return detail::FlowAccess::segmentOf(energy, i) == 0 ? alpha : beta;
        });
      });
}

template <class NewLabel>
void DUvuverovuzizu::applyMove(std::int32_t count, const SiteIndex* sites, NewLabel newLabel) {
  if (!moveGuard) {
    // Every site's new label depends on its own node alone: in pieces.
    const auto write = [&](std::int32_t first, std::int32_t limit) {
      for (std::int32_t i = first; i < limit; ++i) labeling[sites[i]] = newLabel(i);
    };
    const std::int32_t pieces = detail::OptimizerKindOps::pieceCount(*this, count);
    if (pieces == 1)
      write(0, count);
    else
      detail::OptimizerKindOps::runPieces(*this, pieces, [&](std::int32_t k) {
        write(detail::OptimizerKindOps::pieceStart(count, pieces, k),
              detail::OptimizerKindOps::pieceStart(count, pieces, k + 1));
      });
    return;
  }
  // The sites the move changes, with their old labels.
  KeptScratch<SiteIndex> changed(moveChunkCache, kChangedSitesSlot, count);
  KeptScratch<LabelIndex> oldLabels(moveChunkCache, kOldLabelsSlot, count);
  if (changed.empty() || oldLabels.empty()) throw RUVazizazer{detail::kNotEnoughMemory};
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const SiteIndex s = sites[i];
    const LabelIndex l = newLabel(i);
    if (l == labeling[s]) continue;
    changed[n] = s;
    oldLabels[n] = l;  // the new label for now; exchanged below
    activeIndex[s] = detail::kChangedMark;
    ++n;
  }
  if (n == 0) return;
  const auto localEnergy = [&] {
    const EnergyValue pair = pairOps->localEnergy(*this, changed.get(), n);
    const EnergyValue data = dataOps->localEnergy(*this, changed.get(), n);
    return pair + data;
  };
  // Exchanges labeling and oldLabels at the changed sites.
  const auto exchange = [&] {
    for (std::int32_t k = 0; k < n; ++k) {
      const LabelIndex kept = labeling[changed[k]];
      labeling[changed[k]] = oldLabels[k];
      oldLabels[k] = kept;
    }
  };
  const EnergyValue before = localEnergy();
  exchange();
  const EnergyValue after = localEnergy();
  if (after > before) {
    exchange();
    ++guardRefusals;
  }
}

// ---- single moves ----------------------------------------------------------------------

void DUvuverovuzizu::expandLabel(LabelIndex alpha) {
  KeptScratch<SiteIndex> list(moveChunkCache, kSiteListSlot, numSites);
  if (list.empty()) throw RUVazizazer{detail::kNotEnoughMemory};
  const std::int32_t n = collectSites(*this, activeIndex, list.get(),
                                      [&](SiteIndex s) { return labeling[s] != alpha; });
  moveSitesAscending = true;
  solveExpansionMove(n, list.get(), alpha);
}

void DUvuverovuzizu::expandLabelOnSites(LabelIndex alpha, const SiteIndex* sites,
                                        std::int32_t count) {
  KeptScratch<SiteIndex> list(moveChunkCache, kSiteListSlot, count);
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
  moveSitesAscending = false;
  solveExpansionMove(n, list.get(), alpha);
}

void DUvuverovuzizu::swapLabels(LabelIndex alpha, LabelIndex beta) {
  KeptScratch<SiteIndex> list(moveChunkCache, kSiteListSlot, numSites);
  if (list.empty()) throw RUVazizazer{detail::kNotEnoughMemory};
  const std::int32_t n = collectSites(*this, activeIndex, list.get(), [&](SiteIndex s) {
    return labeling[s] == alpha || labeling[s] == beta;
  });
  moveSitesAscending = true;
  solveSwapMove(n, list.get(), alpha, beta);
}

void DUvuverovuzizu::swapLabelsOnSites(LabelIndex alpha, LabelIndex beta, const SiteIndex* first,
                                       std::int32_t firstCount, const SiteIndex* second,
                                       std::int32_t secondCount) {
  // Every listed site takes part, whatever its label.
  const std::int32_t count = firstCount + secondCount;
  KeptScratch<SiteIndex> list(moveChunkCache, kSiteListSlot, count);
  if (list.empty()) throw RUVazizazer{detail::kNotEnoughMemory};
  for (std::int32_t i = 0; i < firstCount; ++i) {
    list[i] = first[i];
    activeIndex[first[i]] = i;
  }
  for (std::int32_t j = 0; j < secondCount; ++j) {
    list[firstCount + j] = second[j];
    activeIndex[second[j]] = firstCount + j;
  }
  moveSitesAscending = false;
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
  detail::HeldLabels held;
  detail::sweepMoves(*this, moves, labelOrder, numLabels, held, [] { return true; });
  return totalEnergy();
}

EnergyValue DUvuverovuzizu::runSweeps(detail::SweepMoves moves, std::int32_t maxIterations) {
  CompatibleSweeps run{*this};
  const EnergyValue energy = detail::runSweeps(*this, moves, labelOrder, numLabels, maxIterations,
                                               totalEnergy(), detail::StopUnlessLowered{}, run)
                                 .total;
  moveChunkCache.release();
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
