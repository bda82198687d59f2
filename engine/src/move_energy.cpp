/*
 * Builds an energy as a flow network plus a constant kept outside it.
 */
#include "ebq/move_energy.h"

#include "flow_records.h"

namespace ebq {

void MoveEnergy::addPairTerm(Variable x, Variable y, float e00, float e01, float e10, float e11) {
  detail::FlowRecords::addPairTerm(*this, x, y, e00, e01, e10, e11);
}

float MoveEnergy::minimize() { return maxflow() + energyConstant; }

void MoveEnergy::reset() {
  FlowGraph::reset();
  // A constant left over would offset the next result of minimize().
  energyConstant = 0.0f;
}

}  // namespace ebq
