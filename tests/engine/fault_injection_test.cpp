// Fault injection over whole engine runs: for every allocation k that a run
// makes, the run is repeated with exactly the k-th allocation refused. Each
// such run must end in RUVazizazer with the message of what failed ("Not
// enough memory!" for an array of the flow network, through
// throwingErrorHandler; "Not enough memory" for the optimizer's and the
// neighbourhood's own arrays), must free everything (the sanitizer build's
// leak check), and a run on fresh objects afterwards must give the result of
// the run without faults, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "alloc_faults.h"
#include "bits.h"
#include "ebq/flow_graph.h"
#include "ebq/optimizer.h"
#include "grid_moves.h"
#include "problems.h"
#include "test_hooks.h"
#include "volume_graph.h"

namespace {

using ebqtest::AllocationFaults;
using ebqtest::bitsOf;
using Fingerprint = std::vector<std::uint32_t>;

Fingerprint labelsAndEnergy(ebq::DUvuverovuzizu& optimizer) {
  Fingerprint f;
  for (ebq::SiteIndex s = 0; s < optimizer.siteCount(); ++s)
    f.push_back(static_cast<std::uint32_t>(optimizer.labelOf(s)));
  f.push_back(bitsOf(optimizer.totalEnergy()));
  return f;
}

// A network whose node and arc arrays grow several times while it is built
// and whose list of push orphans grows during its first push: a 300-node
// chain of unit arcs from the source to the sink saturates at once and
// orphans every chain node.
Fingerprint flowNetworkRun() {
  ebq::FlowGraph graph(ebq::throwingErrorHandler);
  ebqtest::Lcg rng(11);
  std::vector<ebq::FlowGraph::NodeId> nodes;
  for (int i = 0; i < 1100; ++i) nodes.push_back(graph.addNode());
  graph.addTerminalWeights(nodes[0], 1.0f, 0.0f);
  for (int i = 0; i + 1 < 300; ++i) graph.addEdge(nodes[i], nodes[i + 1], 1.0f, 0.0f);
  graph.addTerminalWeights(nodes[299], 0.0f, 1.0f);
  for (int i = 300; i < 1100; ++i)
    graph.addTerminalWeights(nodes[i], rng.eighths(4), rng.eighths(4));
  for (int e = 0; e < 600; ++e)
    graph.addEdge(nodes[300 + rng.below(800)], nodes[300 + rng.below(800)], rng.eighths(3),
                  rng.eighths(3));
  Fingerprint f{bitsOf(graph.maxflow())};
  for (ebq::FlowGraph::NodeId n : nodes)
    f.push_back(static_cast<std::uint32_t>(graph.segmentOf(n)));
  return f;
}

const ebqtest::Problem& generalProblem() {
  static const ebqtest::Problem p = ebqtest::sampleProblem(5, 30, 5, 70);
  return p;
}

void addPairsAndLabels(ebq::DUvuverovuzizuGeneralGraph& optimizer, const ebqtest::Problem& p) {
  for (ebq::SiteIndex s = 0; s < p.numSites; ++s) optimizer.labeling[s] = p.initialLabels[s];
  for (const ebqtest::Edge& e : p.edges) optimizer.addNeighborPair(e.a, e.b, e.weight);
}

// Data table and plain pair function, expansion: the plug-ins' combination.
Fingerprint generalExpansionRun() {
  const ebqtest::Problem& p = generalProblem();
  ebq::DUvuverovuzizuGeneralGraph optimizer(p.numSites, p.numLabels);
  optimizer.setDataCostTable(p.data.data());
  optimizer.setPairCostFn(ebqtest::truncatedLinear);
  addPairsAndLabels(optimizer, p);
  optimizer.runExpansion(10);
  return labelsAndEnergy(optimizer);
}

ebq::CostValue dataFromContext(ebq::SiteIndex site, ebq::LabelIndex label, void* context) {
  return static_cast<const ebqtest::Problem*>(context)->dataCost(site, label);
}

// Data function with context and an owned pair table, swap.
Fingerprint generalSwapRun() {
  const ebqtest::Problem& p = generalProblem();
  ebq::DUvuverovuzizuGeneralGraph optimizer(p.numSites, p.numLabels);
  optimizer.setDataCostFnWithContext(dataFromContext, const_cast<ebqtest::Problem*>(&p));
  for (ebq::LabelIndex a = 0; a < p.numLabels; ++a)
    for (ebq::LabelIndex b = 0; b < p.numLabels; ++b)
      optimizer.setPairCostAt(a, b, p.pairCost(a, b));
  addPairsAndLabels(optimizer, p);
  optimizer.runSwap(10);
  return labelsAndEnergy(optimizer);
}

// A 7 x 6 grid with an owned data table and per-edge weights, expansion
// then swap; with threads > 1, moves build their networks in pieces of a few
// sites, so the pieces' own arrays are refused too. On the grid solver the
// moves allocate no flow network, but the grid max-flow's arrays, kept from
// move to move, and its search's queues and masks.
Fingerprint gridRunOn(std::int32_t threads, bool gridSolver = false) {
  constexpr std::int32_t width = 7, height = 6, labels = 4;
  const ebqtest::Problem p = ebqtest::sampleProblem(9, width * height, labels, 0);
  ebqtest::Lcg rng(3);
  std::vector<float> down, right, table;
  for (std::int32_t s = 0; s < width * height; ++s) {
    down.push_back(0.25f + rng.eighths(2));
    right.push_back(0.25f + rng.eighths(2));
  }
  for (std::int32_t a = 0; a < labels; ++a)
    for (std::int32_t b = 0; b < labels; ++b) table.push_back(p.pairCost(a, b) * 3.0f);
  ebq::DUvuverovuzizuGridGraph optimizer(width, height, labels);
  for (ebq::SiteIndex s = 0; s < p.numSites; ++s)
    for (ebq::LabelIndex l = 0; l < labels; ++l) optimizer.setDataCostAt(s, l, p.dataCost(s, l));
  optimizer.setPairCostTableDirectional(table.data(), down.data(), right.data());
  for (ebq::SiteIndex s = 0; s < p.numSites; ++s) optimizer.setLabelOf(s, p.initialLabels[s]);
  optimizer.setThreadCount(threads);
  ebq::detail::GridMoves::setSolver(optimizer, gridSolver);
  const ebqtest::SitesPerPiece pieces(threads > 1 ? 4 : 0);
  optimizer.runExpansion(10);
  optimizer.runSwap(2);
  return labelsAndEnergy(optimizer);
}

Fingerprint gridRun() { return gridRunOn(1); }
Fingerprint gridThreadsRun() {
  const Fingerprint f = gridRunOn(3);
  EXPECT_EQ(f, gridRun()) << "threads change the result";
  return f;
}
Fingerprint gridSolverRun() { return gridRunOn(1, true); }
Fingerprint gridSolverThreadsRun() {
  const Fingerprint f = gridRunOn(3, true);
  EXPECT_EQ(f, gridSolverRun()) << "threads change the result";
  return f;
}

// A 4 x 3 x 4 volume, 26-connected, with an owned data table and weights
// per layer, expansion then swap on three threads in pieces of one plane:
// the pieces' arrays are refused too, and the result is that of one thread.
Fingerprint volumeRunOn(std::int32_t threads) {
  constexpr std::int32_t width = 4, height = 3, depth = 4, labels = 3, sites = 48;
  const ebqtest::Problem p = ebqtest::sampleProblem(11, sites, labels, 0);
  ebqtest::Lcg rng(5);
  std::vector<float> layers, table;
  for (std::int32_t k = 0; k < 13 * sites; ++k) layers.push_back(0.25f + rng.eighths(2));
  for (std::int32_t a = 0; a < labels; ++a)
    for (std::int32_t b = 0; b < labels; ++b) table.push_back(p.pairCost(a, b) * 3.0f);
  ebq::detail::VolumeGraph optimizer(
      width, height, depth, 26, ebq::StridedView{layers.data(), 1, sites}, false, 1.0f, labels);
  for (ebq::SiteIndex s = 0; s < sites; ++s)
    for (ebq::LabelIndex l = 0; l < labels; ++l) optimizer.setDataCostAt(s, l, p.dataCost(s, l));
  optimizer.setPairCostTable(table.data());
  for (ebq::SiteIndex s = 0; s < sites; ++s) optimizer.setLabelOf(s, p.initialLabels[s]);
  optimizer.setThreadCount(threads);
  const ebqtest::SitesPerPiece pieces(threads > 1 ? 12 : 0);
  optimizer.runExpansion(10);
  optimizer.runSwap(2);
  return labelsAndEnergy(optimizer);
}

Fingerprint volumeThreadsRun() {
  const Fingerprint f = volumeRunOn(3);
  EXPECT_EQ(f, volumeRunOn(1)) << "threads change the result";
  return f;
}

struct Scenario {
  const char* name;
  std::function<Fingerprint()> run;
  bool buildsOwnArrays;  // expects "Not enough memory" failures too
  bool usesFlowNetwork = true;  // expects "Not enough memory!" failures
};

class FaultInjection : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultInjection, EveryAllocationFailureEndsInItsMessageAndLeavesTheEngineSound) {
  const Scenario& scenario = GetParam();
  Fingerprint normal;
  long allocations = 0;
  {
    const AllocationFaults counter = AllocationFaults::countOnly();
    normal = scenario.run();
    allocations = counter.allocations();
  }
  ASSERT_GT(allocations, 0);
  long flowFailures = 0, arrayFailures = 0;
  for (long k = 1; k <= allocations; ++k) {
    {
      const AllocationFaults fault = AllocationFaults::onlyThe(k);
      try {
        scenario.run();
        ADD_FAILURE() << "allocation " << k << " of " << allocations
                      << " was refused without an error";
      } catch (const ebq::RUVazizazer& e) {
        ASSERT_TRUE(fault.fired()) << "k=" << k;
        const char* expected = ebqtest::expectedExhaustionMessage(fault.firstFailedKind());
        EXPECT_STREQ(e.message, expected)
            << "k=" << k << ", " << fault.firstFailedBytes() << " bytes";
        EXPECT_TRUE(ebq::isOutOfMemory(e)) << "k=" << k << ": " << e.message;
        (fault.firstFailedKind() == ebq::AllocationKind::flowNetwork ? flowFailures
                                                                     : arrayFailures) += 1;
      }
    }
    EXPECT_EQ(scenario.run(), normal) << "fresh run after the failure of allocation " << k;
  }
  RecordProperty("faults_injected", static_cast<int>(allocations));
  std::printf("%s: %ld allocations, each refused once (%ld flow network arrays, %ld other)\n",
              scenario.name, allocations, flowFailures, arrayFailures);
  EXPECT_EQ(flowFailures > 0, scenario.usesFlowNetwork);
  if (scenario.buildsOwnArrays) {
    EXPECT_GT(arrayFailures, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(EngineRuns, FaultInjection,
                         ::testing::Values(Scenario{"flow_network", flowNetworkRun, false},
                                           Scenario{"general_expansion", generalExpansionRun, true},
                                           Scenario{"general_swap", generalSwapRun, true},
                                           Scenario{"grid", gridRun, true},
                                           Scenario{"grid_threads", gridThreadsRun, true},
                                           Scenario{"grid_solver", gridSolverRun, true, false},
                                           Scenario{"grid_solver_threads", gridSolverThreadsRun,
                                                    true, false},
                                           Scenario{"volume_threads", volumeThreadsRun, true}),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

// The front-ends choose their out-of-memory report by isOutOfMemory alone:
// the two memory texts (also as copies) count, the engine's and the core's
// other refusals and texts that merely begin like a memory text do not.
TEST(OutOfMemoryDecision, OnlyTheTwoMemoryTextsCount) {
  struct Case {
    std::string message;
    bool outOfMemory;
  };
  const Case cases[] = {
      {"Not enough memory", true},
      {"Not enough memory!", true},
      {"Not enough memory for the inputs converted to single precision", false},
      {"Not enough memor", false},
      {"not enough memory", false},
      {"Data Costs are already initialized", false},
      {"Smoothness term is not set up yet!", false},
      {"Starting labels must lie in 0 to numLabels - 1", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // A copy of the text, as a front-end that kept the message would pass.
    EXPECT_EQ(ebq::isOutOfMemory(c.message.c_str()), c.outOfMemory) << '"' << c.message << '"';
    EXPECT_EQ(ebq::isOutOfMemory(ebq::Error{c.message.c_str()}), c.outOfMemory)
        << '"' << c.message << '"';
  }
  EXPECT_FALSE(ebq::isOutOfMemory(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(ebq::isOutOfMemory(ebq::RUVazizazer{nullptr}));
}

}  // namespace
