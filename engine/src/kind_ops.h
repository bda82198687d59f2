// The operations that exist once per cost kind: the energy sums, the move
// builders and the installers that put them into the dispatch slots.
//
// Each operation is one template, instantiated per kind (cost_kinds.h) by the
// setters in optimizer.cpp. The expansion and swap builders share one data
// and one pair template; they differ only in the label that value 1 of a
// variable stands for (the site's current label, or beta).
//
// Orders that are part of the result, because energies must be reproducible
// bit for bit and because cost functions see every call:
// - data sum: sites ascending; pair sum: sites ascending, each site's
//   neighbour list in its order, an entry counted only from its larger site,
//   the product cost x weight formed in single precision before it is added;
// - data builder: the active list first to last, e1 obtained before e0;
// - pair builder: the active list last to first, each neighbour list in its
//   order; the four costs of a pair term obtained as E11, E10, E01, E00; the
//   two costs of an entry leading out of the move as e1, then e0.
#pragma once

#include <cstdint>

#include "cost_kinds.h"
#include "ebq/alloc.h"
#include "messages.h"
#include "ebq/move_energy.h"
#include "ebq/optimizer.h"

namespace ebq {
namespace detail {

// Value 1 of an expansion variable keeps the site's current label.
struct ExpansionOption {
  const LabelIndex* labeling;
  LabelIndex labelOfOne(SiteIndex site) const { return labeling[site]; }
};

// Value 1 of a swap variable selects beta.
struct SwapOption {
  LabelIndex beta;
  LabelIndex labelOfOne(SiteIndex) const { return beta; }
};

struct OptimizerKindOps {
  using Optimizer = DUvuverovuzizu;

  // ---- energy sums -------------------------------------------------------------

  template <class Kind>
  static EnergyValue dataSum(Optimizer& o) {
    auto& source = sourceOf<Kind>(o.dataCostSource);
    const LabelIndex* labeling = o.labeling;
    EnergyValue sum = 0.0f;
    for (SiteIndex s = 0; s < o.numSites; ++s) sum = sum + Kind::cost(source, s, labeling[s]);
    return sum;
  }

  template <class Kind>
  static EnergyValue pairSum(Optimizer& o) {
    auto& source = sourceOf<Kind>(o.pairCostSource);
    const LabelIndex* labeling = o.labeling;
    EnergyValue sum = 0.0f;
    for (SiteIndex s = 0; s < o.numSites; ++s) {
      std::int32_t count;
      const SiteIndex* neighbors;
      const CostValue* weights;
      o.neighborsOf(s, count, neighbors, weights);
      for (std::int32_t j = 0; j < count; ++j) {
        const SiteIndex t = neighbors[j];
        if (t < s) {
          const CostValue term = Kind::cost(source, s, t, labeling[s], labeling[t]) * weights[j];
          sum = sum + term;
        }
      }
    }
    return sum;
  }

  // ---- move builders -------------------------------------------------------------

  template <class Kind, class Option>
  static void buildDataTerms(Optimizer& o, std::int32_t count, LabelIndex alpha, Option option,
                             MoveEnergy& energy, const MoveEnergy::Variable* variables,
                             const SiteIndex* sites) {
    auto& source = sourceOf<Kind>(o.dataCostSource);
    for (std::int32_t i = 0; i < count; ++i) {
      const SiteIndex s = sites[i];
      const CostValue e1 = Kind::cost(source, s, option.labelOfOne(s));
      const CostValue e0 = Kind::cost(source, s, alpha);
      energy.addUnaryTerm(variables[i], e0, e1);
    }
  }

  template <class Kind, class Option>
  static void buildPairTerms(Optimizer& o, std::int32_t count, LabelIndex alpha, Option option,
                             MoveEnergy& energy, const MoveEnergy::Variable* variables,
                             const SiteIndex* sites) {
    auto& source = sourceOf<Kind>(o.pairCostSource);
    const LabelIndex* labeling = o.labeling;
    const std::int32_t* activeIndex = o.activeIndex;
    for (std::int32_t i = count - 1; i >= 0; --i) {
      const SiteIndex s = sites[i];
      const LabelIndex sOne = option.labelOfOne(s);
      std::int32_t neighborCount;
      const SiteIndex* neighbors;
      const CostValue* weights;
      o.neighborsOf(s, neighborCount, neighbors, weights);
      for (std::int32_t j = 0; j < neighborCount; ++j) {
        const SiteIndex t = neighbors[j];
        const CostValue w = weights[j];
        const std::int32_t position = activeIndex[t];
        if (t < s && position != -1) {
          // Both take part: one pair term, built from the larger site.
          const LabelIndex tOne = option.labelOfOne(t);
          const CostValue e11 = w * Kind::cost(source, s, t, sOne, tOne);
          const CostValue e10 = w * Kind::cost(source, s, t, sOne, alpha);
          const CostValue e01 = w * Kind::cost(source, s, t, alpha, tOne);
          const CostValue e00 = w * Kind::cost(source, s, t, alpha, alpha);
          energy.addPairTerm(variables[i], variables[position], e00, e01, e10, e11);
        } else if (position == -1) {
          // t keeps its label: the edge becomes a unary term of s.
          const LabelIndex tLabel = labeling[t];
          const CostValue e1 = w * Kind::cost(source, s, t, sOne, tLabel);
          const CostValue e0 = w * Kind::cost(source, s, t, alpha, tLabel);
          energy.addUnaryTerm(variables[i], e0, e1);
        }
        // Otherwise t >= s takes part (t == s included): the pair is added
        // when t is visited, or never for a self pair.
      }
    }
  }

  // The slot forms of the builders.
  template <class Kind>
  static void dataExpansion(Optimizer& o, std::int32_t count, LabelIndex alpha, MoveEnergy& energy,
                            const MoveEnergy::Variable* variables, const SiteIndex* sites) {
    buildDataTerms<Kind>(o, count, alpha, ExpansionOption{o.labeling}, energy, variables, sites);
  }
  template <class Kind>
  static void pairExpansion(Optimizer& o, std::int32_t count, LabelIndex alpha, MoveEnergy& energy,
                            const MoveEnergy::Variable* variables, const SiteIndex* sites) {
    buildPairTerms<Kind>(o, count, alpha, ExpansionOption{o.labeling}, energy, variables, sites);
  }
  template <class Kind>
  static void dataSwap(Optimizer& o, std::int32_t count, LabelIndex alpha, LabelIndex beta,
                       MoveEnergy& energy, const MoveEnergy::Variable* variables, const SiteIndex* sites) {
    buildDataTerms<Kind>(o, count, alpha, SwapOption{beta}, energy, variables, sites);
  }
  template <class Kind>
  static void pairSwap(Optimizer& o, std::int32_t count, LabelIndex alpha, LabelIndex beta,
                       MoveEnergy& energy, const MoveEnergy::Variable* variables, const SiteIndex* sites) {
    buildPairTerms<Kind>(o, count, alpha, SwapOption{beta}, energy, variables, sites);
  }

  // ---- installation ----------------------------------------------------------------

  // Records are plain values made with allocateArray; nothing else to undo.
  static void releaseRecord(void* record) { releaseBytes(record); }

  template <class Kind>
  static void installData(Optimizer& o, void* source) {
    o.dataCostSource = source;
    o.dataEnergyOp = &dataSum<Kind>;
    o.dataExpansionOp = &dataExpansion<Kind>;
    o.dataSwapOp = &dataSwap<Kind>;
    o.dataReleaseOp = Kind::hasRecord ? &releaseRecord : nullptr;
  }

  template <class Kind>
  static void installPair(Optimizer& o, void* source) {
    o.pairCostSource = source;
    o.pairEnergyOp = &pairSum<Kind>;
    o.pairExpansionOp = &pairExpansion<Kind>;
    o.pairSwapOp = &pairSwap<Kind>;
    o.pairReleaseOp = Kind::hasRecord ? &releaseRecord : nullptr;
  }

  // A copy of `record` that the optimizer owns; "Not enough memory" when it
  // cannot be allocated.
  template <class Record>
  static Record* copyRecord(const Record& record) {
    Record* copy = allocateArray<Record>(1);
    if (copy == nullptr) throw RUVazizazer{kNotEnoughMemory};
    *copy = record;
    return copy;
  }

  // The setters: refuse a second source of the term, then install. A refused
  // or failed call changes nothing.
  template <class Kind>
  static void setData(Optimizer& o, const typename Kind::Source& record) {
    if (o.dataCostSource != nullptr) throw RUVazizazer{kDataAlreadyInitialized};
    installData<Kind>(o, copyRecord(record));
  }
  template <class Kind>
  static void setPair(Optimizer& o, const typename Kind::Source& record) {
    if (o.pairCostSource != nullptr) throw RUVazizazer{kPairAlreadyInitialized};
    installPair<Kind>(o, copyRecord(record));
  }
  static void setDataObject(Optimizer& o, DataCostObject* object) {
    if (o.dataCostSource != nullptr) throw RUVazizazer{kDataAlreadyInitialized};
    installData<DataObjectKind>(o, object);
  }
  static void setPairObject(Optimizer& o, PairCostObject* object) {
    if (o.pairCostSource != nullptr) throw RUVazizazer{kPairAlreadyInitialized};
    installPair<PairObjectKind>(o, object);
  }
};

}  // namespace detail
}  // namespace ebq
