// DUvuverovuzizu: construction, destruction, the cost setters and the
// energies. The per-kind operations the setters install live in kind_ops.h.
#include "ebq/optimizer.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "cost_kinds.h"
#include "ebq/alloc.h"
#include "kind_ops.h"
#include "messages.h"
#include "parallel.h"

namespace ebq {

using detail::OptimizerKindOps;

DUvuverovuzizu::DUvuverovuzizu(SiteIndex siteCount, LabelIndex labelCount)
    : numLabels(labelCount),
      numSites(siteCount),
      labeling(nullptr),
      activeIndex(nullptr),
      labelOrder(nullptr),
      randomLabelOrder(0),
      ownedDataTable(nullptr),
      ownedPairTable(nullptr),
      dataCostSource(nullptr),
      pairCostSource(nullptr),
      dataOps(nullptr),
      pairOps(nullptr),
      threadCount(1),
      piecePool(nullptr),
      moveSitesAscending(false),
      moveGuard(false),
      guardRefusals(0) {
  // allocateArray refuses a negative count.
  activeIndex = allocateArray<std::int32_t>(numSites);
  labelOrder = allocateArray<LabelIndex>(numLabels);
  labeling = allocateArray<LabelIndex>(numSites);
  if (activeIndex == nullptr || labelOrder == nullptr || labeling == nullptr) {
    releaseBytes(activeIndex);
    releaseBytes(labelOrder);
    releaseBytes(labeling);
    throw RUVazizazer{detail::kNotEnoughMemory};
  }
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
  delete piecePool;
  releaseBytes(labelOrder);
  releaseBytes(activeIndex);
  releaseBytes(labeling);
  // A record of a table kind does not own its values: an owned table is
  // freed after its record.
  if (dataOps != nullptr && dataOps->ownsRecord) releaseBytes(dataCostSource);
  if (pairOps != nullptr && pairOps->ownsRecord) releaseBytes(pairCostSource);
  releaseBytes(ownedDataTable);
  releaseBytes(ownedPairTable);
}

void DUvuverovuzizu::setThreadCount(std::int32_t threads) {
  const std::int32_t count = threads < 1 ? 1 : threads;
  if (count == threadCount) return;
  delete piecePool;  // started for the old count
  piecePool = nullptr;
  threadCount = count;
}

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
  if (size > std::numeric_limits<std::int32_t>::max()) throw RUVazizazer{detail::kNotEnoughMemory};
  CostValue* table = allocateArray<CostValue>(size);
  if (table == nullptr) throw RUVazizazer{detail::kNotEnoughMemory};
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
  OptimizerKindOps::setData<detail::DataTableKind>(*this, source);
}
void DUvuverovuzizu::setDataCostFn(DataCostFunction fn) {
  OptimizerKindOps::setData<detail::DataFnKind>(*this, DataCostFn{fn});
}
void DUvuverovuzizu::setDataCostFnWithContext(DataCostFunctionWithContext fn, void* context) {
  setDataCostFnWithContext(DataCostFnWithContext{fn, context});
}
void DUvuverovuzizu::setDataCostFnWithContext(const DataCostFnWithContext& source) {
  OptimizerKindOps::setData<detail::DataFnWithContextKind>(*this, source);
}
void DUvuverovuzizu::setDataCostObject(DataCostObject* object) {
  OptimizerKindOps::setDataObject(*this, object);
}

void DUvuverovuzizu::setDataCostStridedTable(const DataCostStridedTable& source) {
  OptimizerKindOps::setData<detail::DataStridedKind>(*this, source);
}

void DUvuverovuzizu::setDataCostAt(SiteIndex site, LabelIndex label, CostValue value) {
  if (ownedDataTable == nullptr) {
    if (dataCostSource != nullptr) throw RUVazizazer{detail::kDataAlreadyInitialized};
    ownedDataTable = installOwnedTable(static_cast<std::int64_t>(numLabels) * numSites,
                                       [this](CostValue* t) { setDataCostTable(t); });
  }
  ownedDataTable[static_cast<std::int64_t>(site) * numLabels + label] = value;
}

void DUvuverovuzizu::setPairCostTable(const CostValue* table) {
  setPairCostTable(PairCostTable{table, numLabels});
}
void DUvuverovuzizu::setPairCostTable(const PairCostTable& source) {
  OptimizerKindOps::setPair<detail::PairTableKind>(*this, source);
}
void DUvuverovuzizu::setPairCostFn(PairCostFunction fn) {
  OptimizerKindOps::setPair<detail::PairFnKind>(*this, PairCostFn{fn});
}
void DUvuverovuzizu::setPairCostFnWithContext(PairCostFunctionWithContext fn, void* context) {
  setPairCostFnWithContext(PairCostFnWithContext{fn, context});
}
void DUvuverovuzizu::setPairCostFnWithContext(const PairCostFnWithContext& source) {
  OptimizerKindOps::setPair<detail::PairFnWithContextKind>(*this, source);
}
void DUvuverovuzizu::setPairCostObject(PairCostObject* object) {
  OptimizerKindOps::setPairObject(*this, object);
}

void DUvuverovuzizu::setPairCostStridedTable(const PairCostStridedTable& source) {
  OptimizerKindOps::setPair<detail::PairStridedKind>(*this, source);
}
void DUvuverovuzizu::setPairCostDistance(const PairCostDistance& source) {
  using detail::PairDistanceKind;
  switch (source.family) {
    case DistanceFamily::potts:
      return OptimizerKindOps::setPair<PairDistanceKind<DistanceFamily::potts>>(*this, source);
    case DistanceFamily::linear:
      return OptimizerKindOps::setPair<PairDistanceKind<DistanceFamily::linear>>(*this, source);
    case DistanceFamily::quadratic:
      return OptimizerKindOps::setPair<PairDistanceKind<DistanceFamily::quadratic>>(*this, source);
  }
  throw RUVazizazer{detail::kUnknownDistanceFamily};
}
void DUvuverovuzizu::setPairCostGuided(const PairCostGuided& source) {
  OptimizerKindOps::setPair<detail::PairGuidedKind>(*this, source);
}
void DUvuverovuzizu::setPairCostGatedGuided(const PairCostGuided& source) {
  OptimizerKindOps::setPair<detail::PairGatedGuidedKind>(*this, source);
}

CostValue distancePairCost(const PairCostDistance& source, LabelIndex label1, LabelIndex label2) {
  using detail::PairDistanceKind;
  switch (source.family) {
    case DistanceFamily::potts:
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
  ownedPairTable[static_cast<std::int64_t>(label1) * numLabels + label2] = value;
}

// ---- energies -------------------------------------------------------------------

EnergyValue DUvuverovuzizu::dataEnergy() {
  if (!readyToOptimize()) throw RUVazizazer{detail::kNotReady};
  return dataOps->energy(*this);
}

EnergyValue DUvuverovuzizu::pairEnergy() {
  if (!readyToOptimize()) throw RUVazizazer{detail::kNotReady};
  return pairOps->energy(*this);
}

EnergyValue DUvuverovuzizu::totalEnergy() {
  if (!readyToOptimize()) throw RUVazizazer{detail::kNotReady};
  const EnergyValue pair = pairOps->energy(*this);
  const EnergyValue data = dataOps->energy(*this);
  return pair + data;
}

}  // namespace ebq
