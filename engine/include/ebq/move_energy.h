// Two-label energy minimised exactly by one max-flow computation.
//
// Variables take 0 or 1; value 0 means the variable's node ended on the
// source side of the minimum cut. The energy of an assignment is
// energyConstant plus the unary terms at their variables' values plus the
// pair terms at their two variables' values; it equals energyConstant plus
// the cost of the cut that puts the 0-variables on the source side.
//
// A pair term (e00, e01, e10, e11) is representable by non-negative arc
// capacities only when e01 + e10 >= e00 + e11. A term below that limit
// (which also arises from one single-precision rounding on a term exactly on
// the limit) would need a negative capacity; addPairTerm clamps that capacity
// to 0 instead. This raises only the cost of the (0,1) or (1,0) assignment,
// never (0,0) or (1,1), so no negative capacity enters the network.
//
// A variable is the handle of its node (a FlowGraph::NodeId): the variables
// are numbered 0, 1, 2, ... in the order they are added.
#pragma once

#include <cstdint>

#include "ebq/flow_graph.h"

namespace ebq {

class MoveEnergy : public FlowGraph {
 public:
  using Variable = FlowGraph::NodeId;

  explicit MoveEnergy(ErrorHandler errorHandler, ChunkCache* chunkCache = nullptr)
      : FlowGraph(errorHandler, chunkCache) {}

  Variable addVariable() { return addNode(); }
  // count new variables; returns the first, the others follow it.
  Variable addVariables(std::int32_t count) { return addNodes(count); }

  // Cost e0 when x = 0 and e1 when x = 1.
  void addUnaryTerm(Variable x, float e0, float e1) { addTerminalWeights(x, e1, e0); }

  // Cost eab when x = a and y = b; x and y are different variables.
  void addPairTerm(Variable x, Variable y, float e00, float e01, float e10, float e11);

  // Minimum of the energy: max-flow value plus energyConstant.
  float minimize();

  // 0 or 1, valid after minimize().
  std::int32_t valueOf(Variable x) const { return segmentOf(x); }

  // Empties the energy (no variables, energyConstant 0) and keeps its memory.
  void reset();

  float energyConstant = 0.0f;
};

}  // namespace ebq
