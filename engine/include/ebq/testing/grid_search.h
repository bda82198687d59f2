// Instrumentation for tests and benchmarks; part of the build tree only
// (never installed).
//
// setGridSearchForTesting chooses the search of every grid max-flow network
// made from then on (GridFlowGraph and the grid moves): kTwoTreeGridSearch,
// the two-tree augmenting-path search; kBreadthFirstGridSearch, the
// incremental breadth-first search with distance labels; kDefaultGridSearch
// (0) restores the default (the breadth-first search for 8-connected grids,
// the two-tree search for the others). Process-wide: set it only while no network is
// being made on another thread.
#pragma once

#include <cstdint>

namespace ebq {

inline constexpr std::int32_t kDefaultGridSearch = 0;
inline constexpr std::int32_t kTwoTreeGridSearch = 1;
inline constexpr std::int32_t kBreadthFirstGridSearch = 2;

void setGridSearchForTesting(std::int32_t search) noexcept;

}  // namespace ebq
