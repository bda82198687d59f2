// How a cost is obtained from each kind of cost source.
//
// Every kind is a small traits record: `Source` is what dataCostSource or
// pairCostSource points at for that kind, `hasRecord` says whether the
// optimizer made (and must free) that record, `threadSafe` whether its
// costs may be read from several threads at once (tables and formulas; never
// a caller's function or object), and `cost` reads one cost.
// The energy sums and move builders (energy_sums.h, move_builders.h) are
// written once against this interface and instantiated per kind, so the kind
// is chosen once, when a source is installed, and never tested in a loop.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "ebq/optimizer.h"

namespace ebq {
namespace detail {

// ---- data term: cost(site, label) -------------------------------------------

struct DataTableKind {
  using Source = DataCostTable;
  static constexpr bool hasRecord = true;
  static constexpr bool threadSafe = true;
  static CostValue cost(const Source& source, SiteIndex site, LabelIndex label) {
    return source.view().at(site, label);
  }
  // Where cost(source, site, label) is read from (for prefetching).
  static const CostValue* address(const Source& source, SiteIndex site, LabelIndex label) {
    return source.table + static_cast<std::int64_t>(site) * source.stride + label;
  }
};

struct DataFnKind {
  using Source = DataCostFn;
  static constexpr bool hasRecord = true;
  static constexpr bool threadSafe = false;
  static CostValue cost(const Source& source, SiteIndex site, LabelIndex label) {
    return source.fn(site, label);
  }
};

struct DataFnWithContextKind {
  using Source = DataCostFnWithContext;
  static constexpr bool hasRecord = true;
  static constexpr bool threadSafe = false;
  static CostValue cost(const Source& source, SiteIndex site, LabelIndex label) {
    return source.fn(site, label, source.context);
  }
};

struct DataObjectKind {
  using Source = DataCostObject;
  static constexpr bool hasRecord = false;
  static constexpr bool threadSafe = false;
  static CostValue cost(Source& source, SiteIndex site, LabelIndex label) {
    return source.cost(site, label);
  }
};

struct DataStridedKind {
  using Source = DataCostStridedTable;
  static constexpr bool hasRecord = true;
  static constexpr bool threadSafe = true;
  static CostValue cost(const Source& source, SiteIndex site, LabelIndex label) {
    return source.at(site, label);
  }
  static const CostValue* address(const Source& source, SiteIndex site, LabelIndex label) {
    return source.values + site * source.rowStride + label * source.columnStride;
  }
};

// ---- pair term: cost(site1, site2, label1, label2) ---------------------------

struct PairTableKind {
  using Source = PairCostTable;
  static constexpr bool hasRecord = true;
  static constexpr bool threadSafe = true;
  static CostValue cost(const Source& source, SiteIndex, SiteIndex, LabelIndex label1,
                        LabelIndex label2) {
    return source.view().at(label1, label2);
  }
};

struct PairFnKind {
  using Source = PairCostFn;
  static constexpr bool hasRecord = true;
  static constexpr bool threadSafe = false;
  static CostValue cost(const Source& source, SiteIndex site1, SiteIndex site2, LabelIndex label1,
                        LabelIndex label2) {
    return source.fn(site1, site2, label1, label2);
  }
};

struct PairFnWithContextKind {
  using Source = PairCostFnWithContext;
  static constexpr bool hasRecord = true;
  static constexpr bool threadSafe = false;
  static CostValue cost(const Source& source, SiteIndex site1, SiteIndex site2, LabelIndex label1,
                        LabelIndex label2) {
    return source.fn(site1, site2, label1, label2, source.context);
  }
};

struct PairObjectKind {
  using Source = PairCostObject;
  static constexpr bool hasRecord = false;
  static constexpr bool threadSafe = false;
  static CostValue cost(Source& source, SiteIndex site1, SiteIndex site2, LabelIndex label1,
                        LabelIndex label2) {
    return source.cost(site1, site2, label1, label2);
  }
};

struct PairStridedKind {
  using Source = PairCostStridedTable;
  static constexpr bool hasRecord = true;
  static constexpr bool threadSafe = true;
  static CostValue cost(const Source& source, SiteIndex, SiteIndex, LabelIndex label1,
                        LabelIndex label2) {
    return source.at(label1, label2);
  }
};

// |label1 - label2| in single precision, the difference formed in 64 bits.
inline CostValue labelDistance(LabelIndex label1, LabelIndex label2) {
  return static_cast<CostValue>(std::llabs(static_cast<std::int64_t>(label1) - label2));
}

// One kind per distance family, so that the family is chosen once, when
// the source is installed.
template <DistanceFamily family>
struct PairDistanceKind {
  using Source = PairCostDistance;
  static constexpr bool hasRecord = true;
  static constexpr bool threadSafe = true;
  static CostValue distance(LabelIndex label1, LabelIndex label2) {
    if (family == DistanceFamily::potts) return label1 != label2 ? 1.0f : 0.0f;
    if (family == DistanceFamily::linear) return labelDistance(label1, label2);
    const std::int64_t d = static_cast<std::int64_t>(label1) - label2;
    return static_cast<CostValue>(d * d);
  }
  static CostValue cost(const Source& source, SiteIndex, SiteIndex, LabelIndex label1,
                        LabelIndex label2) {
    const CostValue d = distance(label1, label2);
    const CostValue truncated = d < source.truncation ? d : source.truncation;
    return source.scale * truncated;
  }
};

// The guide order: orderPenalty when the site with the strictly larger guide
// value has the strictly smaller label, else the label distance. NaN guide
// values compare false and never draw the penalty.
inline CostValue guidedCost(const float* guide, SiteIndex site1, SiteIndex site2, LabelIndex label1,
                            LabelIndex label2) {
  const float g1 = guide[site1];
  const float g2 = guide[site2];
  if (g1 > g2 && label1 < label2) return orderPenalty;
  if (g2 > g1 && label2 < label1) return orderPenalty;
  return labelDistance(label1, label2);
}

// A channel difference truncated toward zero to 32 bits. A difference with
// no 32-bit truncation (NaN, or magnitude 2^31 or more) is reported as a
// value whose magnitude keeps the gate closed.
inline std::int32_t truncatedDifference(float value1, float value2) {
  constexpr std::int32_t closedGate = 1;
  const float d = value1 - value2;
  if (!(d > -2147483648.0f && d < 2147483648.0f)) return closedGate;
  return static_cast<std::int32_t>(d);
}

// True when every channel differs by less than 1 between the two sites: the
// absolute truncated differences add up to 0. They are added in 64 bits, so
// that large differences in several channels cannot wrap around to an open
// gate.
inline bool gateOpen(const float* const* channels, SiteIndex site1, SiteIndex site2) {
  std::int64_t sum = 0;
  for (int c = 0; c < 3; ++c)
    sum += std::llabs(truncatedDifference(channels[c][site1], channels[c][site2]));
  return sum <= 0;
}

struct PairGuidedKind {
  using Source = PairCostGuided;
  static constexpr bool hasRecord = true;
  static constexpr bool threadSafe = true;
  static CostValue cost(const Source& source, SiteIndex site1, SiteIndex site2, LabelIndex label1,
                        LabelIndex label2) {
    return guidedCost(source.guide, site1, site2, label1, label2);
  }
};

struct PairGatedGuidedKind {
  using Source = PairCostGuided;
  static constexpr bool hasRecord = true;
  static constexpr bool threadSafe = true;
  static CostValue cost(const Source& source, SiteIndex site1, SiteIndex site2, LabelIndex label1,
                        LabelIndex label2) {
    if (!gateOpen(source.channels, site1, site2)) return labelDistance(label1, label2);
    return guidedCost(source.guide, site1, site2, label1, label2);
  }
};

// The typed source behind the optimizer's untyped reference.
template <class Kind>
typename Kind::Source& sourceOf(void* source) {
  return *static_cast<typename Kind::Source*>(source);
}

}  // namespace detail
}  // namespace ebq
