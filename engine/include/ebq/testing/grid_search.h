// Instrumentation for tests and benchmarks; part of the build tree only
// (never installed).
//
// setGridSearchForTesting chooses the search of every grid max-flow network
// made from then on (GridFlowGraph and the grid moves): kTwoTreeGridSearch,
// the two-tree augmenting-path search; kBreadthFirstGridSearch, the
// incremental breadth-first search with distance labels; kDefaultGridSearch
// (0) restores the default (the rule of searchFor in
// engine/src/grid_search_ibfs.h, by connectivity and by whether the network
// is a move's or GridFlowGraph's). Process-wide: set it only while no
// network is being made on another thread.
#pragma once

#include <cstdint>

namespace ebq {

inline constexpr std::int32_t kDefaultGridSearch = 0;
inline constexpr std::int32_t kTwoTreeGridSearch = 1;
inline constexpr std::int32_t kBreadthFirstGridSearch = 2;

void setGridSearchForTesting(std::int32_t search) noexcept;

}  // namespace ebq
