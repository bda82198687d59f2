// The expansion and swap drivers: when runs stop, the order of labels and
// label pairs in a sweep, and the use of rand() for the random label order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ebq/optimizer.h"
#include "ebq/testing/move_observer.h"

namespace {

using ebq::CostValue;
using ebq::DUvuverovuzizuGeneralGraph;
using ebq::LabelIndex;
using ebq::SiteIndex;

// Counts moves that reach the max-flow computation.
int solvedMoves = 0;
void countMove(bool solved) {
  if (solved) ++solvedMoves;
}
class MoveCounter {
 public:
  MoveCounter() {
    solvedMoves = 0;
    ebq::setMoveSolveObserver(countMove);
  }
  ~MoveCounter() { ebq::setMoveSolveObserver(nullptr); }
  int moves() const { return solvedMoves; }
};

CostValue noPair(SiteIndex, SiteIndex, LabelIndex, LabelIndex) { return 0.0f; }

TEST(Runs, TheFirstSweepRunsWhateverTheStartingEnergy) {
  // One site, label 0 of cost E, label 1 of cost 0: a sweep moves it to 1.
  // Starting energies where E + 1 rounds back to E (2^24 and above, infinity)
  // or compares false (NaN) still get their first sweep; only a sweep limit
  // below 1 runs none.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float start;
    std::int32_t maxIterations;
    bool sweeps;
  } cases[] = {
      {"16777215", 16777215.0f, 10, true},
      {"2^24: E + 1 rounds to E", 16777216.0f, 10, true},
      {"16777218: E + 1 rounds up", 16777218.0f, 10, true},
      {"16777220: E + 1 rounds down", 16777220.0f, 10, true},
      {"2^25", 33554432.0f, 10, true},
      {"3e9", 3.0e9f, 10, true},
      {"infinity", inf, 10, true},
      {"NaN", nan, 10, true},
      {"one sweep allowed, 2^25", 33554432.0f, 1, true},
      {"no sweeps allowed", 5.0f, 0, false},
      {"no sweeps allowed, 2^25", 33554432.0f, 0, false},
      {"negative sweep limit", 5.0f, -3, false},
  };
  for (bool swap : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (swap ? ", swap" : ", expansion"));
      const float data[2] = {c.start, 0.0f};
      DUvuverovuzizuGeneralGraph g(1, 2);
      g.setDataCostTable(data);
      g.setPairCostFn(noPair);
      MoveCounter counter;
      const float result = swap ? g.runSwap(c.maxIterations) : g.runExpansion(c.maxIterations);
      if (c.sweeps && c.start != c.start) {
        // A NaN cost gives the move a NaN terminal capacity, which the
        // network cannot weigh: the sweep runs (one move) but what it decides
        // is not asserted. Nothing counts as lower than NaN, so no second sweep.
        EXPECT_EQ(counter.moves(), 1);
      } else if (c.sweeps) {
        EXPECT_EQ(g.labeling[0], 1);
        EXPECT_EQ(result, 0.0f);
        // The first sweep lowers the energy to 0; a second (when allowed)
        // confirms it and ends the run. Each sweep solves one move.
        const int sweeps = c.maxIterations == 1 ? 1 : 2;
        EXPECT_EQ(counter.moves(), sweeps);
      } else {
        EXPECT_EQ(g.labeling[0], 0);
        EXPECT_EQ(counter.moves(), 0);
        EXPECT_EQ(result, c.start);
      }
    }
}

TEST(Runs, StopAfterTheFirstSweepThatDoesNotLowerTheEnergy) {
  // Three sites on a path, all labelled 0, three labels, data costs that
  // prefer 2, 0, 1 and a Potts pair cost of 1: the first sweep reaches the
  // optimum (energy 2), the second confirms it, and the run stops. In the
  // first expansion sweep, expanding 0 has no active site and builds nothing.
  const float data[9] = {5, 5, 0, 0, 5, 5, 5, 0, 5};
  const float potts[9] = {0, 1, 1, 1, 0, 1, 1, 1, 0};
  struct Case {
    const char* name;
    bool swap;
    std::int32_t maxIterations;
    int moves;
  } cases[] = {
      {"expansion, unlimited", false, 10, 2 + 3},
      {"expansion, one sweep", false, 1, 2},
      {"swap, unlimited", true, 10, 3 + 3},
      {"swap, one sweep", true, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DUvuverovuzizuGeneralGraph g(3, 3);
    g.addNeighborPair(0, 1, 1.0f);
    g.addNeighborPair(1, 2, 1.0f);
    g.setDataCostTable(data);
    g.setPairCostTable(potts);
    MoveCounter counter;
    const float result = c.swap ? g.runSwap(c.maxIterations) : g.runExpansion(c.maxIterations);
    EXPECT_EQ(counter.moves(), c.moves);
    EXPECT_EQ(result, 2.0f);
    EXPECT_EQ(result, g.totalEnergy());
  }
}

TEST(Runs, WithOneLabelNoSwapIsMadeAndNoExpansionIsBuilt) {
  const float data[2] = {1.5f, 2.0f};
  DUvuverovuzizuGeneralGraph g(2, 1);
  g.addNeighborPair(0, 1, 1.0f);
  g.setDataCostTable(data);
  g.setPairCostFn(noPair);
  MoveCounter counter;
  EXPECT_EQ(g.expansionSweep(), 3.5f);
  EXPECT_EQ(g.swapSweep(), 3.5f);
  EXPECT_EQ(counter.moves(), 0);
}

// ---- label order -----------------------------------------------------------------

// Site s has label s (4 sites, 4 labels) and every other label costs more,
// so no move changes a label. Each data request is logged; a swap move
// (a, b) first asks for (a, b) then (a, a), an expansion of alpha first
// asks for the current label of its first active site, then for alpha.
std::vector<std::pair<SiteIndex, LabelIndex>> dataLog;
std::vector<std::pair<LabelIndex, LabelIndex>> moveLog;  // (alpha, beta or -1)
bool loggingSwaps = false;
CostValue loggedData(SiteIndex s, LabelIndex l) {
  dataLog.push_back({s, l});
  return s == l ? 0.0f : 100.0f;
}
void logMove(bool solved) {
  if (solved) {
    dataLog.clear();
    return;
  }
  // The first two requests of the move's data builder.
  const LabelIndex first = dataLog.at(0).second, second = dataLog.at(1).second;
  moveLog.push_back(loggingSwaps ? std::make_pair(second, first) : std::make_pair(second, -1));
}

// Gives the test access to the label order.
class OrderedGraph : public DUvuverovuzizuGeneralGraph {
 public:
  OrderedGraph() : DUvuverovuzizuGeneralGraph(4, 4) {
    setDataCostFn(loggedData);
    setPairCostFn(noPair);
    for (SiteIndex s = 0; s < 4; ++s) labeling[s] = s;
  }
  void setOrder(const std::vector<LabelIndex>& order) {
    for (std::size_t k = 0; k < order.size(); ++k) labelOrder[k] = order[k];
  }
  std::vector<LabelIndex> order() const { return {labelOrder, labelOrder + 4}; }
};

std::vector<std::pair<LabelIndex, LabelIndex>> movesOfSweep(OrderedGraph& g, bool swap) {
  dataLog.clear();
  moveLog.clear();
  loggingSwaps = swap;
  ebq::setMoveSolveObserver(logMove);
  if (swap)
    g.swapSweep();
  else
    g.expansionSweep();
  ebq::setMoveSolveObserver(nullptr);
  return moveLog;
}

TEST(Sweeps, VisitLabelsAndPairsInTheLabelOrder) {
  using Moves = std::vector<std::pair<LabelIndex, LabelIndex>>;
  struct Case {
    std::vector<LabelIndex> order;
    Moves expansion;
    Moves swap;
  } cases[] = {
      {{0, 1, 2, 3},
       {{0, -1}, {1, -1}, {2, -1}, {3, -1}},
       {{0, 3}, {0, 2}, {0, 1}, {1, 3}, {1, 2}, {2, 3}}},
      {{2, 0, 3, 1},
       {{2, -1}, {0, -1}, {3, -1}, {1, -1}},
       {{2, 3}, {0, 1}, {0, 3}, {0, 2}, {1, 3}, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.order[0] << c.order[1] << c.order[2] << c.order[3]);
    OrderedGraph g;
    g.setOrder(c.order);
    EXPECT_EQ(movesOfSweep(g, false), c.expansion);
    EXPECT_EQ(movesOfSweep(g, true), c.swap);
    EXPECT_EQ(g.order(), c.order);
  }
}

// The shuffle that 2 x 4 draws from the generator make of `order`.
std::vector<LabelIndex> shuffled(std::vector<LabelIndex> order, std::vector<int>& draws) {
  for (int k = 0; k < 4; ++k) {
    const int i1 = std::rand() % 4;
    const int i2 = std::rand() % 4;
    draws.push_back(i1);
    draws.push_back(i2);
    std::swap(order[i1], order[i2]);
  }
  return order;
}

TEST(Sweeps, TheRandomOrderDrawsTwicePerLabelBeforeEverySweep) {
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swap" : "expansion");
    OrderedGraph g;  // seeds the generator; reseeded below
    g.setRandomLabelOrder(true);
    // Expected orders of two sweeps from seed 77: the second shuffle starts
    // from the first one's result.
    std::srand(77);
    std::vector<int> draws;
    const auto first = shuffled({0, 1, 2, 3}, draws);
    const auto second = shuffled(first, draws);
    const int after = std::rand();

    std::srand(77);
    const auto firstMoves = movesOfSweep(g, swap);
    EXPECT_EQ(g.order(), first);
    const auto secondMoves = movesOfSweep(g, swap);
    EXPECT_EQ(g.order(), second);
    EXPECT_EQ(std::rand(), after);  // exactly 16 draws in two sweeps
    if (!swap) {
      // The moves of each sweep follow the order shuffled before it.
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(firstMoves[k].first, first[k]);
        EXPECT_EQ(secondMoves[k].first, second[k]);
      }
    }
  }
}

TEST(Sweeps, WithoutTheRandomOrderTheGeneratorIsNotTouched) {
  OrderedGraph g;
  std::srand(5);
  const int firstDraw = std::rand();
  std::srand(5);
  g.runExpansion(3);
  g.runSwap(3);
  EXPECT_EQ(std::rand(), firstDraw);
  EXPECT_EQ(g.order(), (std::vector<LabelIndex>{0, 1, 2, 3}));
}

}  // namespace
