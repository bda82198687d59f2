// The installers of the cost kinds: a setter's record, and the one table of
// operations of its kind (energy sums, move builders) in the term's dispatch
// slot. Each table is instantiated once per kind (cost_kinds.h) by the
// setters in optimizer.cpp.
#pragma once

#include "cost_kinds.h"
#include "ebq/alloc.h"
#include "ebq/optimizer.h"
#include "energy_sums.h"
#include "grid_moves.h"
#include "messages.h"
#include "move_builders.h"
#include "term_ops.h"

namespace ebq {
namespace detail {

struct CostInstaller {
  using Optimizer = DUvuverovuzizu;

  template <class Kind>
  static constexpr DataOps dataOpsOf{&EnergySums::dataSum<Kind, EnergyValue>,
                                     &EnergySums::dataSum<Kind, double>,
                                     &MoveBuilders::dataExpansion<Kind>,
                                     &MoveBuilders::dataSwap<Kind>, &EnergySums::dataLocal<Kind>,
                                     Kind::hasRecord,
                                     &GridMoves::dataExpansion<Kind>,
                                     &GridMoves::dataSwap<Kind>,
                                     &GridMoves::dataExpansion<Kind, VolumeMoveNetwork>,
                                     &GridMoves::dataSwap<Kind, VolumeMoveNetwork>};
  template <class Kind>
  static constexpr PairOps pairOpsOf{&EnergySums::pairSum<Kind, EnergyValue>,
                                     &EnergySums::pairSum<Kind, double>,
                                     &MoveBuilders::pairExpansion<Kind>,
                                     &MoveBuilders::pairSwap<Kind>,
                                     &EnergySums::pairLocal<Kind>,
                                     Kind::hasRecord,
                                     Kind::threadSafe,
                                     &GridMoves::pairExpansion<Kind>,
                                     &GridMoves::pairSwap<Kind>,
                                     &GridMoves::pairExpansion<Kind, VolumeMoveNetwork>,
                                     &GridMoves::pairSwap<Kind, VolumeMoveNetwork>};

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
