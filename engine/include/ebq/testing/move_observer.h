// Instrumentation for tests and benchmarks; part of the build tree only
// (never installed).
//
// When set, the observer is called with false just before and with true just
// after the max-flow computation of every move. Null (the default) costs one
// test per move. The observer is process-wide: set it only while no run is
// going on in another thread.
//
// The network observer is called with every move's network just before its
// max-flow computation, so that a test can compare networks record by
// record; the same rules apply.
//
// setSitesPerPieceForTesting sets how many sites each thread of a move must
// at least get (the default keeps small moves on one thread); 0 restores the
// default. Tests use it to cut small problems into many pieces.
//
// setLabelCostFanOutForTesting sets the fan-out of the trees by which a move
// represents label costs (2 or more; 0 restores the default, 16), so that
// problems of a handful of sites have trees of several levels.
//
// setLabelCostEveryNodeForTesting(1) makes every move build the node of
// every label-cost term it can change, also of those its network shows
// every minimum keeps, and the network of every expansion (0 restores the
// default, which leaves them out).
#pragma once

#include <cstdint>

namespace ebq {

class FlowGraph;

using MoveSolveObserver = void (*)(bool solved);
void setMoveSolveObserver(MoveSolveObserver observer) noexcept;

using MoveNetworkObserver = void (*)(const FlowGraph& network);
void setMoveNetworkObserver(MoveNetworkObserver observer) noexcept;

void setSitesPerPieceForTesting(std::int32_t sites) noexcept;

void setLabelCostFanOutForTesting(std::int32_t fanOut) noexcept;

void setLabelCostEveryNodeForTesting(std::int32_t every) noexcept;

}  // namespace ebq
