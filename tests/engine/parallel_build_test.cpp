// A move's network built on several threads is the network built on one:
// every node's terminal residual and every out-list, arc by arc in list
// order (target, residual, reverse residual), compared bit for bit for every
// move of expansion and swap sweeps. Pieces are made as small as a few
// sites so that small grids and volumes are cut into many of them, one row
// or one plane thick included, with costs that take every branch of a pair
// term (tables that are not metrics, with non-zero diagonals).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "ebq/flow_graph.h"
#include "ebq/optimizer.h"
#include "ebq/testing/move_observer.h"
#include "volume_graph.h"

namespace {

using ebq::CostValue;
using ebq::FlowGraph;
using ebq::LabelIndex;
using ebq::SiteIndex;

std::uint32_t bitsOf(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Every move's network, recorded by the observer.
std::vector<std::vector<std::uint32_t>> networks;

void recordNetwork(const FlowGraph& g) {
  std::vector<std::uint32_t> record;
  for (FlowGraph::NodeId n = 0; n < g.nodeCount(); ++n) {
    record.push_back(bitsOf(g.terminalResidualOf(n)));
    for (FlowGraph::ArcId a = g.firstOutArc(n); a != FlowGraph::noArc; a = g.nextOutArc(a)) {
      record.push_back(static_cast<std::uint32_t>(g.arcTarget(a)));
      record.push_back(bitsOf(g.arcResidual(a)));
      record.push_back(bitsOf(g.arcResidual(FlowGraph::reverseArc(a))));
      EXPECT_EQ(g.arcTarget(FlowGraph::reverseArc(a)), n);
    }
    record.push_back(0xFFFFFFFFu);  // end of the node's list
  }
  networks.push_back(std::move(record));
}

struct Case {
  int width, height, labels;
  bool edgeWeights;
  int depth = 1;
  int connectivity = 4;  // 6 or 26: a volume
};

struct Outcome {
  std::vector<std::vector<std::uint32_t>> networks;
  std::vector<LabelIndex> labels;
};

// Two expansion sweeps, two swap sweeps and an expansion over a reversed
// site list (which stays on one thread), from a seeded random start.
Outcome runCase(const Case& c, int threads) {
  std::mt19937 random(1234u + static_cast<unsigned>(c.width * 131 + c.height + 7 * (c.depth - 1)));
  std::uniform_int_distribution<int> small(0, 9);
  const int planeSites = c.width * c.height;
  std::vector<CostValue> data(static_cast<std::size_t>(planeSites) * c.depth * c.labels);
  for (CostValue& d : data) d = 0.37f * static_cast<float>(small(random));
  std::vector<CostValue> pair(static_cast<std::size_t>(c.labels) * c.labels);
  for (CostValue& p : pair) p = 0.61f * static_cast<float>(small(random)) - 0.9f;
  std::vector<CostValue> down(planeSites), right(planeSites);
  for (CostValue& w : down) w = 0.25f * static_cast<float>(1 + small(random));
  for (CostValue& w : right) w = 0.25f * static_cast<float>(1 + small(random));

  const int sites = c.width * c.height * c.depth;
  // A volume's layers, one array of sites x layers read in place.
  std::vector<CostValue> layers;
  if (c.connectivity != 4)
    for (int k = 0; k < sites * (c.connectivity == 6 ? 3 : 13); ++k)
      layers.push_back(0.25f * static_cast<float>(1 + small(random)));
  std::unique_ptr<ebq::DUvuverovuzizu> optimizer;
  if (c.connectivity == 4) {
    auto planar = std::make_unique<ebq::DUvuverovuzizuGridGraph>(c.width, c.height, c.labels);
    if (c.edgeWeights) planar->setEdgeWeights(down.data(), right.data());
    optimizer = std::move(planar);
  } else {
    const ebq::StridedView view =
        c.edgeWeights ? ebq::StridedView{layers.data(), 1, sites} : ebq::StridedView{};
    optimizer = std::make_unique<ebq::detail::VolumeGraph>(
        c.width, c.height, c.depth, c.connectivity, view, false, 1.0f, c.labels);
  }
  ebq::DUvuverovuzizu& grid = *optimizer;
  grid.setDataCostTable(data.data());
  grid.setPairCostTable(pair.data());
  grid.setThreadCount(threads);
  std::uniform_int_distribution<int> label(0, c.labels - 1);
  for (SiteIndex s = 0; s < sites; ++s) grid.setLabelOf(s, label(random));

  networks.clear();
  ebq::setMoveNetworkObserver(recordNetwork);
  ebq::setSitesPerPieceForTesting(3);
  grid.expansionSweep();
  grid.expansionSweep();
  grid.swapSweep();
  grid.swapSweep();
  std::vector<SiteIndex> reversed;
  for (SiteIndex s = sites - 1; s >= 0; --s) reversed.push_back(s);
  grid.expandLabelOnSites(0, reversed.data(), sites);
  ebq::setSitesPerPieceForTesting(0);
  ebq::setMoveNetworkObserver(nullptr);

  Outcome run;
  run.networks = networks;
  for (SiteIndex s = 0; s < sites; ++s) run.labels.push_back(grid.labelOf(s));
  return run;
}

TEST(ParallelBuild, NetworksAreTheSameBitsForEveryThreadCount) {
  const Case cases[] = {
      {1, 40, 3, true},
      {40, 1, 3, true},
      {2, 25, 4, false},
      {3, 17, 4, true},
      {9, 11, 5, true},
      {16, 16, 4, false},
      {31, 7, 6, true},
      {64, 48, 5, true},
      // Volumes: planes of one row or column, pieces of one plane, both
      // connectivities.
      {5, 4, 4, true, 6, 6},
      {3, 3, 4, true, 9, 26},
      {1, 6, 3, true, 7, 26},
      {6, 1, 3, false, 8, 6},
      {7, 5, 5, true, 12, 26},
      {4, 4, 4, false, 5, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << " x " << c.height << " x " << c.depth << ", " << c.connectivity
                 << "-connected, " << c.labels << " labels" << (c.edgeWeights ? ", weights" : ""));
    const Outcome single = runCase(c, 1);
    ASSERT_FALSE(single.networks.empty());
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      const Outcome many = runCase(c, threads);
      ASSERT_EQ(many.networks.size(), single.networks.size());
      for (std::size_t m = 0; m < single.networks.size(); ++m)
        ASSERT_EQ(many.networks[m], single.networks[m]) << "move " << m;
      EXPECT_EQ(many.labels, single.labels);
    }
  }
}

}  // namespace
