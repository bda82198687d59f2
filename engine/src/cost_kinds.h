// How a cost is obtained from each kind of cost source.
//
// Every kind is a small traits record: `Source` is what dataCostSource or
// pairCostSource points at for that kind, `hasRecord` says whether the
// optimizer made (and must free) that record, and `cost` reads one cost.
// The energy sums and move builders (kind_ops.h) are written once against
// this interface and instantiated per kind, so the kind is chosen once, when
// a source is installed, and never tested in a loop.
#pragma once

#include <cstdint>

#include "ebq/optimizer.h"

namespace ebq {
namespace detail {

// ---- data term: cost(site, label) -------------------------------------------

struct DataTableKind {
  using Source = DataCostTable;
  static constexpr bool hasRecord = true;
  static CostValue cost(const Source& source, SiteIndex site, LabelIndex label) {
    return source.table[static_cast<std::int64_t>(site) * source.stride + label];
  }
};

struct DataFnKind {
  using Source = DataCostFn;
  static constexpr bool hasRecord = true;
  static CostValue cost(const Source& source, SiteIndex site, LabelIndex label) {
    return source.fn(site, label);
  }
};

struct DataFnWithContextKind {
  using Source = DataCostFnWithContext;
  static constexpr bool hasRecord = true;
  static CostValue cost(const Source& source, SiteIndex site, LabelIndex label) {
    return source.fn(site, label, source.context);
  }
};

struct DataObjectKind {
  using Source = DataCostObject;
  static constexpr bool hasRecord = false;
  static CostValue cost(Source& source, SiteIndex site, LabelIndex label) {
    return source.cost(site, label);
  }
};

// ---- pair term: cost(site1, site2, label1, label2) ---------------------------

struct PairTableKind {
  using Source = PairCostTable;
  static constexpr bool hasRecord = true;
  static CostValue cost(const Source& source, SiteIndex, SiteIndex, LabelIndex label1,
                        LabelIndex label2) {
    return source.table[static_cast<std::int64_t>(label1) * source.stride + label2];
  }
};

struct PairFnKind {
  using Source = PairCostFn;
  static constexpr bool hasRecord = true;
  static CostValue cost(const Source& source, SiteIndex site1, SiteIndex site2, LabelIndex label1,
                        LabelIndex label2) {
    return source.fn(site1, site2, label1, label2);
  }
};

struct PairFnWithContextKind {
  using Source = PairCostFnWithContext;
  static constexpr bool hasRecord = true;
  static CostValue cost(const Source& source, SiteIndex site1, SiteIndex site2, LabelIndex label1,
                        LabelIndex label2) {
    return source.fn(site1, site2, label1, label2, source.context);
  }
};

struct PairObjectKind {
  using Source = PairCostObject;
  static constexpr bool hasRecord = false;
  static CostValue cost(Source& source, SiteIndex site1, SiteIndex site2, LabelIndex label1,
                        LabelIndex label2) {
    return source.cost(site1, site2, label1, label2);
  }
};

// The typed source behind the optimizer's untyped reference.
template <class Kind>
typename Kind::Source& sourceOf(void* source) {
  return *static_cast<typename Kind::Source*>(source);
}

}  // namespace detail
}  // namespace ebq
