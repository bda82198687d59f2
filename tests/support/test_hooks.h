// The engine's test hooks (ebq/testing/move_observer.h) for the scope of a
// test: each object holds its setting while it lives and puts the engine's
// own back (0) when it ends, also when the code under test throws, so that
// no setting outlives the runs that asked for it.
#pragma once

#include <cstdint>

#include "ebq/testing/grid_search.h"
#include "ebq/testing/move_observer.h"

namespace ebqtest {

template <void (*set)(std::int32_t) noexcept>
class ScopedSetting {
 public:
  explicit ScopedSetting(std::int32_t value) { set(value); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;
  ~ScopedSetting() { set(0); }
};

// Moves built on several threads cut their sites into pieces of this many
// sites, so that small problems take the paths of large ones.
using SitesPerPiece = ScopedSetting<ebq::setSitesPerPieceForTesting>;
// The fan-out of the label costs' trees.
using LabelCostFanOut = ScopedSetting<ebq::setLabelCostFanOutForTesting>;
// Not 0: every move builds the node of every label-cost term it can change.
using LabelCostEveryNode = ScopedSetting<ebq::setLabelCostEveryNodeForTesting>;
// The search of the grid max-flow networks made while it lives.
using GridSearch = ScopedSetting<ebq::setGridSearchForTesting>;

// Both grid searches, for tests that run each of them in turn.
inline constexpr std::int32_t kGridSearches[] = {ebq::kTwoTreeGridSearch,
                                                 ebq::kBreadthFirstGridSearch};
inline const char* gridSearchName(std::int32_t search) {
  return search == ebq::kBreadthFirstGridSearch ? "breadth-first search" : "two-tree search";
}

}  // namespace ebqtest
