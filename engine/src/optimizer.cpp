// DUvuverovuzizu: construction, destruction, the cost setters and the
// energies. The per-kind operations the setters install: cost_install.h.
#include "ebq/optimizer.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <new>

#include "cost_install.h"
#include "cost_kinds.h"
#include "ebq/alloc.h"
#include "energy_figures.h"
#include "energy_sums.h"
#include "messages.h"
#include "optimizer_runtime.h"
#include "term_ops.h"

namespace ebq {

using detail::CostInstaller;

// Starts with neither cost term set: the source and ops pointers of both terms stay null until a
// setter installs them, and readyToOptimize checks the sources for exactly that. All four blocks
// are requested before any is looked at, so one check covers them.
DUvuverovuzizu::DUvuverovuzizu(SiteIndex siteCount, LabelIndex labelCount)
    : labeling(nullptr),
      numLabels(labelCount),
      numSites(siteCount),
      activeIndex(nullptr),
      labelOrder(nullptr),
      randomLabelOrder(0),
      ownedDataTable(nullptr),
      ownedPairTable(nullptr),
      dataCostSource(nullptr),
      pairCostSource(nullptr),
      dataOps(nullptr),
      pairOps(nullptr),
      runtime(nullptr) {
  // allocateArray refuses a negative count.
  activeIndex = allocateArray<std::int32_t>(numSites);
  labelOrder = allocateArray<LabelIndex>(numLabels);
  labeling = allocateArray<LabelIndex>(numSites);
  void* state = allocateBytes(sizeof(detail::OptimizerRuntime));
  // A constructor that throws never has its destructor run, so whatever was obtained must be given
  // back here. The blocks that failed are null and are passed to releaseBytes as well.
  if (activeIndex == nullptr || labelOrder == nullptr || labeling == nullptr || state == nullptr) {
    releaseBytes(activeIndex);
    releaseBytes(labelOrder);
    releaseBytes(labeling);
    releaseBytes(state);
    throw RUVazizazer{detail::kNotEnoughMemory};
  }
  // Built in place in raw bytes, and only once all four blocks are known to exist; the destructor
  // must therefore end it by an explicit call before releasing the bytes.
  runtime = new (state) detail::OptimizerRuntime();
  // Labels start in ascending order: three labels give 0, 1, 2.
  for (LabelIndex l = 0; l < numLabels; ++l) labelOrder[l] = l;
  for (SiteIndex s = 0; s < numSites; ++s) {
    labeling[s] = 0;
    activeIndex[s] = -1;
  }
  // Every construction reseeds the process-wide generator with the calendar
  // time in whole seconds, cut to 32 bits.
  std::srand(static_cast<unsigned>(static_cast<std::uint32_t>(std::time(nullptr))));
}

DUvuverovuzizu::~DUvuverovuzizu() {
  // First the threads stop and the moves' kept memory goes.
  runtime->~OptimizerRuntime();
  releaseBytes(runtime);
  releaseBytes(labelOrder);
  releaseBytes(activeIndex);
  releaseBytes(labeling);
  // A record of a table kind does not own its values: an owned table is
  // freed after its record.
  if (dataOps != nullptr && dataOps->ownsRecord) releaseBytes(dataCostSource);
  // Null ops mean that no pair term was installed. When ownsRecord is false, the source is left
  // alone here.
  if (pairOps != nullptr && pairOps->ownsRecord) releaseBytes(pairCostSource);
  // Both owned tables are null unless setDataCostAt or setPairCostAt created them.
  releaseBytes(ownedDataTable);
  releaseBytes(ownedPairTable);
}

// Values below 1 count as 1. Leaving out the second argument also switches off the choice by move
// size that setThreadCountByMoveSize may have turned on. Helpers already running survive if the
// count stays the same.
void DUvuverovuzizu::setThreadCount(std::int32_t threads) { runtime->threads.setCount(threads); }

// With an unchanged count only the sizing rule changes: setCount stores that flag before it
// returns early, so running helpers are kept.
void DUvuverovuzizu::setThreadCountByMoveSize(std::int32_t most) {
  runtime->threads.setCount(most, true);
}

std::int32_t threadsForMoveSize(std::int64_t sites, std::int32_t most) {
  // A piece needs 32768 * 8 = 262144 sites. With 1000000 sites and most = 8, the division gives 3,
  // so the answer is 3; with 500000 sites it gives 1. The default constant is used, so a lowered
  // sitesPerPiece does not alter this answer.
  return detail::piecesOf(sites, most < 1 ? 1 : most,
                          static_cast<std::int64_t>(detail::kDefaultSitesPerPiece) *
                              detail::kBySizePieceFactor);
}

// Becomes true once a step has gone through MoveThreads::run and its helper object exists, even if
// that object could start no thread. Setting a different count makes it false again.
bool DUvuverovuzizu::threadsStarted() const { return runtime->threads.started(); }

void DUvuverovuzizu::setMoveGuard(bool on) { runtime->moveGuard = on; }

// Only the two pointers are stored, so whatever context points to must live as long as the check
// may be called.
void DUvuverovuzizu::setInterruptCheck(bool (*check)(void* context), void* context) {
  runtime->interruptCheck = check;
  runtime->interruptContext = context;
}

bool DUvuverovuzizu::moveInterrupted() const { return runtime->lastMoveInterrupted; }

// A running total: setMoveGuard changes only the switch and leaves this count as it is.
std::int64_t DUvuverovuzizu::movesRefusedByGuard() const { return runtime->guardRefusals; }

// The view is copied and replaced as a whole, but its arrays are not: they must outlive their use
// through the runtime.
void DUvuverovuzizu::setGridView(const detail::GridView& view) { runtime->grid = view; }

// A missing term is reported by an exception, not by returning false. With both missing, the pair
// term is the one named.
bool DUvuverovuzizu::readyToOptimize() {
  if (pairCostSource == nullptr) throw RUVazizazer{detail::kPairTermMissing};
  if (dataCostSource == nullptr) throw RUVazizazer{detail::kDataTermMissing};
  return true;
}

// ---- cost setters --------------------------------------------------------------

namespace {

// A zero-filled table of `size` values for the "At" setters. The size is
// formed in 64 bits; one beyond the 32-bit range would wrap around in 32-bit
// index arithmetic and is refused like an allocation failure.
CostValue* newZeroTable(std::int64_t size) {
  // For example, 50000 labels would need 2500000000 pair values, above the limit of 2147483647.
  if (size > std::numeric_limits<std::int32_t>::max()) throw RUVazizazer{detail::kNotEnoughMemory};
  CostValue* table = allocateArray<CostValue>(size);
  if (table == nullptr) throw RUVazizazer{detail::kNotEnoughMemory};
  // Entries that the caller never sets therefore cost 0.
  for (std::int64_t i = 0; i < size; ++i) table[i] = 0.0f;
  return table;
}

// A new zero table installed through `install`; freed again if that throws.
template <class Install>
CostValue* installOwnedTable(std::int64_t size, Install install) {
  CostValue* table = newZeroTable(size);
  try {
    install(table);
  } catch (...) {
    // The caller's owned pointer is assigned only after this function returns, so on a throw it is
    // still null: the destructor cannot free the table a second time, and a later call can try
    // again.
    releaseBytes(table);
    throw;
  }
  return table;
}

}  // namespace

void DUvuverovuzizu::setDataCostTable(const CostValue* table) {
  setDataCostTable(DataCostTable{table, numLabels});
}
void DUvuverovuzizu::setDataCostTable(const DataCostTable& source) {
  CostInstaller::setData<detail::DataTableKind>(*this, source);
}
void DUvuverovuzizu::setDataCostFn(DataCostFunction fn) {
  CostInstaller::setData<detail::DataFnKind>(*this, DataCostFn{fn});
}
void DUvuverovuzizu::setDataCostFnWithContext(DataCostFunctionWithContext fn, void* context) {
  setDataCostFnWithContext(DataCostFnWithContext{fn, context});
}
void DUvuverovuzizu::setDataCostFnWithContext(const DataCostFnWithContext& source) {
  CostInstaller::setData<detail::DataFnWithContextKind>(*this, source);
}
void DUvuverovuzizu::setDataCostObject(DataCostObject* object) {
  CostInstaller::setDataObject(*this, object);
}

void DUvuverovuzizu::setDataCostStridedTable(const DataCostStridedTable& source) {
  CostInstaller::setData<detail::DataStridedKind>(*this, source);
}

void DUvuverovuzizu::setDataCostAt(SiteIndex site, LabelIndex label, CostValue value) {
  if (ownedDataTable == nullptr) {
    // A source without an owned table came from another setter, and single values cannot be
    // written into it.
    if (dataCostSource != nullptr) throw RUVazizazer{detail::kDataAlreadyInitialized};
    // The cast comes before the multiplication, so the product is formed in 64 bits and
    // newZeroTable sees the true size.
    ownedDataTable = installOwnedTable(static_cast<std::int64_t>(numLabels) * numSites,
                                       [this](CostValue* t) { setDataCostTable(t); });
  }
  // One row of numLabels values per site: with 4 labels, site 3 and label 2 go to index 14. This
  // writes to the table already installed, so later calls need no new installation.
  ownedDataTable[static_cast<std::int64_t>(site) * numLabels + label] = value;
}

void DUvuverovuzizu::setPairCostTable(const CostValue* table) {
  setPairCostTable(PairCostTable{table, numLabels});
}
void DUvuverovuzizu::setPairCostTable(const PairCostTable& source) {
  CostInstaller::setPair<detail::PairTableKind>(*this, source);
}
void DUvuverovuzizu::setPairCostFn(PairCostFunction fn) {
  CostInstaller::setPair<detail::PairFnKind>(*this, PairCostFn{fn});
}
void DUvuverovuzizu::setPairCostFnWithContext(PairCostFunctionWithContext fn, void* context) {
  setPairCostFnWithContext(PairCostFnWithContext{fn, context});
}
void DUvuverovuzizu::setPairCostFnWithContext(const PairCostFnWithContext& source) {
  CostInstaller::setPair<detail::PairFnWithContextKind>(*this, source);
}
void DUvuverovuzizu::setPairCostObject(PairCostObject* object) {
  CostInstaller::setPairObject(*this, object);
}

void DUvuverovuzizu::setPairCostStridedTable(const PairCostStridedTable& source) {
  CostInstaller::setPair<detail::PairStridedKind>(*this, source);
}
void DUvuverovuzizu::setPairCostDistance(const PairCostDistance& source) {
  using detail::PairDistanceKind;
  // The family is known only at run time, while each kind is a separate template instance; the
  // switch turns one into the other.
  switch (source.family) {
    case DistanceFamily::potts:
      return CostInstaller::setPair<PairDistanceKind<DistanceFamily::potts>>(*this, source);
    case DistanceFamily::linear:
      return CostInstaller::setPair<PairDistanceKind<DistanceFamily::linear>>(*this, source);
    case DistanceFamily::quadratic:
      return CostInstaller::setPair<PairDistanceKind<DistanceFamily::quadratic>>(*this, source);
  }
  // Reached only when family holds a value other than the three enumerators.
  throw RUVazizazer{detail::kUnknownDistanceFamily};
}
void DUvuverovuzizu::setPairCostGuided(const PairCostGuided& source) {
  CostInstaller::setPair<detail::PairGuidedKind>(*this, source);
}
void DUvuverovuzizu::setPairCostGatedGuided(const PairCostGuided& source) {
  CostInstaller::setPair<detail::PairGatedGuidedKind>(*this, source);
}

CostValue distancePairCost(const PairCostDistance& source, LabelIndex label1, LabelIndex label2) {
  using detail::PairDistanceKind;
  switch (source.family) {
    case DistanceFamily::potts:
      // Distance costs are asked for without sites, so zeros fill those two arguments. The kind is
      // the same one setPairCostDistance installs for this family.
      return PairDistanceKind<DistanceFamily::potts>::cost(source, 0, 0, label1, label2);
    case DistanceFamily::linear:
      return PairDistanceKind<DistanceFamily::linear>::cost(source, 0, 0, label1, label2);
    case DistanceFamily::quadratic:
      return PairDistanceKind<DistanceFamily::quadratic>::cost(source, 0, 0, label1, label2);
  }
  throw RUVazizazer{detail::kUnknownDistanceFamily};
}

CostValue guidedPairCost(const PairCostGuided& images, SiteIndex site1, SiteIndex site2,
                         LabelIndex label1, LabelIndex label2) {
  // Unlike the distance costs, the real sites are passed on, together with the images.
  return detail::PairGuidedKind::cost(images, site1, site2, label1, label2);
}
CostValue gatedGuidedPairCost(const PairCostGuided& images, SiteIndex site1, SiteIndex site2,
                              LabelIndex label1, LabelIndex label2) {
  return detail::PairGatedGuidedKind::cost(images, site1, site2, label1, label2);
}

void DUvuverovuzizu::setPairCostAt(LabelIndex label1, LabelIndex label2, CostValue value) {
  if (ownedPairTable == nullptr) {
    if (pairCostSource != nullptr) throw RUVazizazer{detail::kPairAlreadyInitialized};
    ownedPairTable = installOwnedTable(static_cast<std::int64_t>(numLabels) * numLabels,
                                       [this](CostValue* t) { setPairCostTable(t); });
  }
  // Only this ordered pair is set: with 3 labels, (1, 2) is index 5 and (2, 1) is index 7, so a
  // symmetric cost takes two calls.
  ownedPairTable[static_cast<std::int64_t>(label1) * numLabels + label2] = value;
}

// ---- energies -------------------------------------------------------------------

EnergyValue DUvuverovuzizu::dataEnergy() {
  // Both terms must be installed, even though only the data term is summed here.
  if (!readyToOptimize()) throw RUVazizazer{detail::kNotReady};
  return dataOps->energy(*this);
}

EnergyValue DUvuverovuzizu::pairEnergy() {
  if (!readyToOptimize()) throw RUVazizazer{detail::kNotReady};
  return pairOps->energy(*this);
}

EnergyValue DUvuverovuzizu::totalEnergy() {
  if (!readyToOptimize()) throw RUVazizazer{detail::kNotReady};
  // The pair term is evaluated before the data term, which fixes the order in which the two sums
  // run.
  const EnergyValue pair = pairOps->energy(*this);
  const EnergyValue data = dataOps->energy(*this);
  return pair + data;
}

detail::EnergyFigures detail::energyFigures(DUvuverovuzizu& optimizer) {
  // Makes the same readiness check as the energy methods before EnergySums reads the optimizer.
  if (!optimizer.readyToOptimize()) throw RUVazizazer{detail::kNotReady};
  return EnergySums::figures(optimizer);
}

}  // namespace ebq
