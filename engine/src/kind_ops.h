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
#include "ebq/move_energy.h"
#include "ebq/optimizer.h"
#include "flow_records.h"
#include "messages.h"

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

using ExpansionBuilder = void (*)(DUvuverovuzizu& optimizer, std::int32_t count, LabelIndex alpha,
                                  MoveEnergy& energy, const SiteIndex* sites);
using SwapBuilder = void (*)(DUvuverovuzizu& optimizer, std::int32_t count, LabelIndex alpha,
                             LabelIndex beta, MoveEnergy& energy, const SiteIndex* sites);
// Energy of the current labelling over a set of sites, for the move guard:
// the `count` sites of `changed` (whose activeIndex is kChangedMark) and,
// for the pair term, every pair with at least one site in the set.
using LocalEnergyOp = EnergyValue (*)(DUvuverovuzizu& optimizer, const SiteIndex* changed,
                                      std::int32_t count);

// activeIndex of a site the guard is evaluating as changed.
inline constexpr std::int32_t kChangedMark = -2;

// The operations of one kind of a term, in one table per kind: what a
// setter installs.
struct DataOps {
  EnergyValue (*energy)(DUvuverovuzizu& optimizer);
  ExpansionBuilder expansion;
  SwapBuilder swap;
  LocalEnergyOp localEnergy;
  bool ownsRecord;  // the source is a record the optimizer made and frees
};
struct PairOps {
  EnergyValue (*energy)(DUvuverovuzizu& optimizer);
  ExpansionBuilder expansion;
  SwapBuilder swap;
  LocalEnergyOp localEnergy;
  bool ownsRecord;
};

struct OptimizerKindOps {
  using Optimizer = DUvuverovuzizu;
  // The network's term operations, inline in the builders' loops.
  using FlowAccess = detail::FlowAccess;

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

  // ---- local sums for the move guard ----------------------------------------------
  // The same terms as the sums above restricted to the changed sites, each
  // pair counted once with its larger-index site as site1 (as in pairSum):
  // from the changed site's own list when the neighbour is smaller, and for
  // a larger neighbour only when that neighbour is not itself changed (its
  // own visit counts the pair otherwise).

  template <class Kind>
  static EnergyValue dataLocal(Optimizer& o, const SiteIndex* changed, std::int32_t count) {
    auto& source = sourceOf<Kind>(o.dataCostSource);
    const LabelIndex* labeling = o.labeling;
    EnergyValue sum = 0.0f;
    for (std::int32_t i = 0; i < count; ++i)
      sum = sum + Kind::cost(source, changed[i], labeling[changed[i]]);
    return sum;
  }

  template <class Kind>
  static EnergyValue pairLocal(Optimizer& o, const SiteIndex* changed, std::int32_t count) {
    auto& source = sourceOf<Kind>(o.pairCostSource);
    const LabelIndex* labeling = o.labeling;
    const std::int32_t* activeIndex = o.activeIndex;
    EnergyValue sum = 0.0f;
    for (std::int32_t i = 0; i < count; ++i) {
      const SiteIndex s = changed[i];
      std::int32_t neighborCount;
      const SiteIndex* neighbors;
      const CostValue* weights;
      o.neighborsOf(s, neighborCount, neighbors, weights);
      for (std::int32_t j = 0; j < neighborCount; ++j) {
        const SiteIndex t = neighbors[j];
        CostValue term;
        if (t < s)
          term = Kind::cost(source, s, t, labeling[s], labeling[t]) * weights[j];
        else if (t > s && activeIndex[t] != kChangedMark)
          term = Kind::cost(source, t, s, labeling[t], labeling[s]) * weights[j];
        else
          continue;
        sum = sum + term;
      }
    }
    return sum;
  }

  // ---- move builders -------------------------------------------------------------

  template <class Kind, class Option>
  static void buildDataTerms(Optimizer& o, std::int32_t count, LabelIndex alpha, Option option,
                             MoveEnergy& energy, const SiteIndex* sites) {
    auto& source = sourceOf<Kind>(o.dataCostSource);
    TermWriter writer(energy);
    for (std::int32_t i = 0; i < count; ++i) {
      const SiteIndex s = sites[i];
      const CostValue e1 = Kind::cost(source, s, option.labelOfOne(s));
      const CostValue e0 = Kind::cost(source, s, alpha);
      writer.terminal(i, e1, e0);  // unary (e0, e1)
    }
  }

  // Where t stands against s in a neighbour entry: known to be smaller or
  // larger (the grid's inner sites), or to be found out.
  enum class Side { kSmaller, kLarger, kEither };

  // The pair terms of one move, entry by entry.
  template <class Kind, class Option>
  struct PairBuild {
    typename Kind::Source& source;
    const LabelIndex* labeling;
    const std::int32_t* activeIndex;
    LabelIndex alpha;
    Option option;
    TermWriter& writer;

    // Entry t (weight w) of the list of the active site s, whose node is the
    // writer's open node.
    template <Side kSide>
    EBQ_ALWAYS_INLINE void entry(SiteIndex s, LabelIndex sOne, SiteIndex t, CostValue w) const {
      const std::int32_t position = activeIndex[t];
      const bool smaller = kSide == Side::kSmaller || (kSide == Side::kEither && t < s);
      if (kSide != Side::kLarger && smaller && position != -1) {
        // Both take part: one pair term, built from the larger site.
        const LabelIndex tOne = option.labelOfOne(t);
        const CostValue e11 = w * Kind::cost(source, s, t, sOne, tOne);
        const CostValue e10 = w * Kind::cost(source, s, t, sOne, alpha);
        const CostValue e01 = w * Kind::cost(source, s, t, alpha, tOne);
        const CostValue e00 = w * Kind::cost(source, s, t, alpha, alpha);
        writer.pairTerm(position, e00, e01, e10, e11);
      } else if (position == -1) {
        // t keeps its label: the edge becomes a unary term of s.
        const LabelIndex tLabel = labeling[t];
        const CostValue e1 = w * Kind::cost(source, s, t, sOne, tLabel);
        const CostValue e0 = w * Kind::cost(source, s, t, alpha, tLabel);
        writer.terminalOfOpen(e1, e0);  // unary (e0, e1)
      }
      // Otherwise t >= s takes part (t == s included): the pair is added
      // when t is visited, or never for a self pair.
    }

    // Every entry of the list of s, in its order.
    void listEntries(SiteIndex s, LabelIndex sOne, std::int32_t neighborCount,
                     const SiteIndex* neighbors, const CostValue* weights) const {
      for (std::int32_t j = 0; j < neighborCount; ++j)
        entry<Side::kEither>(s, sOne, neighbors[j], weights[j]);
    }
  };

  template <class Kind, class Option>
  static void buildPairTerms(Optimizer& o, std::int32_t count, LabelIndex alpha, Option option,
                             MoveEnergy& energy, const SiteIndex* sites) {
    TermWriter writer(energy);
    const PairBuild<Kind, Option> build{
        sourceOf<Kind>(o.pairCostSource), o.labeling, o.activeIndex, alpha, option, writer};
    const Optimizer::GridView grid = o.gridView;
    if (grid.width == 0) {
      for (std::int32_t i = count - 1; i >= 0; --i) {
        const SiteIndex s = sites[i];
        std::int32_t neighborCount;
        const SiteIndex* neighbors;
        const CostValue* weights;
        o.neighborsOf(s, neighborCount, neighbors, weights);
        writer.open(i);
        build.listEntries(s, option.labelOfOne(s), neighborCount, neighbors, weights);
        writer.close();
      }
      return;
    }
    // The grid: the same entries in the same order as its lists (an inner
    // site lists s - 1, s + 1, s - width, s + width), the inner sites' taken
    // from their position.
    static constexpr CostValue kUnitWeights[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const std::int32_t width = grid.width;
    for (std::int32_t i = count - 1; i >= 0; --i) {
      const SiteIndex s = sites[i];
      const LabelIndex sOne = option.labelOfOne(s);
      const std::int64_t slot = 4 * static_cast<std::int64_t>(s);
      const CostValue* weights = grid.weights != nullptr ? grid.weights + slot : kUnitWeights;
      writer.open(i);
      if (grid.counts[s] == 4) {
        build.template entry<Side::kSmaller>(s, sOne, s - 1, weights[0]);
        build.template entry<Side::kLarger>(s, sOne, s + 1, weights[1]);
        build.template entry<Side::kSmaller>(s, sOne, s - width, weights[2]);
        build.template entry<Side::kLarger>(s, sOne, s + width, weights[3]);
      } else {
        build.listEntries(s, sOne, grid.counts[s], grid.neighbors + slot, weights);
      }
      writer.close();
    }
  }

  // The slot forms of the builders.
  template <class Kind>
  static void dataExpansion(Optimizer& o, std::int32_t count, LabelIndex alpha, MoveEnergy& energy,
                            const SiteIndex* sites) {
    buildDataTerms<Kind>(o, count, alpha, ExpansionOption{o.labeling}, energy, sites);
  }
  template <class Kind>
  static void pairExpansion(Optimizer& o, std::int32_t count, LabelIndex alpha, MoveEnergy& energy,
                            const SiteIndex* sites) {
    buildPairTerms<Kind>(o, count, alpha, ExpansionOption{o.labeling}, energy, sites);
  }
  template <class Kind>
  static void dataSwap(Optimizer& o, std::int32_t count, LabelIndex alpha, LabelIndex beta,
                       MoveEnergy& energy, const SiteIndex* sites) {
    buildDataTerms<Kind>(o, count, alpha, SwapOption{beta}, energy, sites);
  }
  template <class Kind>
  static void pairSwap(Optimizer& o, std::int32_t count, LabelIndex alpha, LabelIndex beta,
                       MoveEnergy& energy, const SiteIndex* sites) {
    buildPairTerms<Kind>(o, count, alpha, SwapOption{beta}, energy, sites);
  }

  // ---- installation ----------------------------------------------------------------

  template <class Kind>
  static constexpr DataOps dataOpsOf{&dataSum<Kind>, &dataExpansion<Kind>, &dataSwap<Kind>,
                                     &dataLocal<Kind>, Kind::hasRecord};
  template <class Kind>
  static constexpr PairOps pairOpsOf{&pairSum<Kind>, &pairExpansion<Kind>, &pairSwap<Kind>,
                                     &pairLocal<Kind>, Kind::hasRecord};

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
    o.dataCostSource = copyRecord(record);
    o.dataOps = &dataOpsOf<Kind>;
  }
  template <class Kind>
  static void setPair(Optimizer& o, const typename Kind::Source& record) {
    if (o.pairCostSource != nullptr) throw RUVazizazer{kPairAlreadyInitialized};
    o.pairCostSource = copyRecord(record);
    o.pairOps = &pairOpsOf<Kind>;
  }
  static void setDataObject(Optimizer& o, DataCostObject* object) {
    if (o.dataCostSource != nullptr) throw RUVazizazer{kDataAlreadyInitialized};
    o.dataCostSource = object;
    o.dataOps = &dataOpsOf<DataObjectKind>;
  }
  static void setPairObject(Optimizer& o, PairCostObject* object) {
    if (o.pairCostSource != nullptr) throw RUVazizazer{kPairAlreadyInitialized};
    o.pairCostSource = object;
    o.pairOps = &pairOpsOf<PairObjectKind>;
  }
};

}  // namespace detail
}  // namespace ebq
