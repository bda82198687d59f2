// Stall detectors: problems of extreme but legal shapes, each of which takes
// milliseconds to a few seconds. CTest gives every case a bound far above
// that (tests/CMakeLists.txt), so work that grows faster than the problem
// (a check in L^3, a sweep of L^2 empty moves, a pass per pair of sites)
// shows up as a timeout. Every case also checks what it got.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core_problems.h"
#include "ebq/labeling.h"

namespace {

using ebq::LabelIndex;
using ebq::SiteIndex;

constexpr LabelIndex kManyLabels = 100000;

// Data costs that make label `best` the cheapest at every site.
std::vector<float> costsFavouring(SiteIndex sites, LabelIndex labels, LabelIndex best) {
  std::vector<float> data(static_cast<std::size_t>(sites) * labels);
  for (std::size_t k = 0; k < data.size(); ++k) {
    const LabelIndex l = static_cast<LabelIndex>(k % labels);
    data[k] = l == best ? 0.0f : 1.0f + static_cast<float>((k * 2654435761u) % 1000) / 1000.0f;
  }
  return data;
}

// The property test a warning front-end makes before the run.
ebq::PairCostProperties testedAsFrontEndsDo(const ebq::Problem& p, ebq::MoveKind moves) {
  ebq::PropertyTest test;
  test.metric = moves == ebq::MoveKind::expansion;
  test.tripleBudget = ebq::metricTestBudget(p.numSites, p.numLabels);
  return ebq::pairCostProperties(p.pairCost, p.numLabels, test);
}

ebq::CostValue constantPair(SiteIndex, SiteIndex, LabelIndex a, LabelIndex b, void*) {
  return a == b ? 0.0f : 2.0f;
}

// One site, 100,000 labels, every pair-cost form and both move kinds, with
// the property test a warning front-end makes first.
TEST(Stall, OneSiteWithAHundredThousandLabels) {
  const std::vector<float> data = costsFavouring(1, kManyLabels, 77777);
  const float image[1] = {0.5f};
  const ebq::PairCostForm forms[] = {ebq::PairCostForm::potts,  ebq::PairCostForm::linear,
                                     ebq::PairCostForm::quadratic, ebq::PairCostForm::guided,
                                     ebq::PairCostForm::gatedGuided, ebq::PairCostForm::function};
  for (const ebq::PairCostForm form : forms)
    for (const ebq::MoveKind moves : {ebq::MoveKind::expansion, ebq::MoveKind::swap}) {
      SCOPED_TRACE("form " + std::to_string(static_cast<int>(form)) +
                   (moves == ebq::MoveKind::swap ? ", swap" : ", expansion"));
      ebq::Problem p = ebqtest::unitGrid(1, 1, kManyLabels, data);
      p.pairCost.form = form;
      p.pairCost.guide = image;
      for (const float*& channel : p.pairCost.channels) channel = image;
      p.pairCost.function = constantPair;
      EXPECT_FALSE(testedAsFrontEndsDo(p, moves).cancelled);
      ebq::Options o;
      o.moves = moves;
      LabelIndex label = 0;
      ebq::Result r;
      ebq::label(p, o, &label, r);
      EXPECT_EQ(label, 77777);
      EXPECT_EQ(r.stopReason, ebq::StopReason::converged);
    }
}

// A table of 2,000 labels on a 2 x 2 grid: the full semi-metric test, the
// bounded metric test and both move kinds.
TEST(Stall, ATableOfTwoThousandLabels) {
  const LabelIndex L = 2000;
  std::vector<float> table(static_cast<std::size_t>(L) * L);
  for (LabelIndex a = 0; a < L; ++a)
    for (LabelIndex b = 0; b < L; ++b)
      table[static_cast<std::size_t>(a) * L + b] = a == b ? 0.0f : 1.0f + ((a + b) % 3) * 0.25f;
  const std::vector<float> data = costsFavouring(4, L, 1234);
  for (const ebq::MoveKind moves : {ebq::MoveKind::expansion, ebq::MoveKind::swap}) {
    ebq::Problem p = ebqtest::unitGrid(2, 2, L, data);
    p.pairCost.form = ebq::PairCostForm::table;
    p.pairCost.table = table.data();
    p.pairCost.tableStride = L;
    const bool expansion = moves == ebq::MoveKind::expansion;
    const ebq::PairCostProperties properties = testedAsFrontEndsDo(p, moves);
    EXPECT_TRUE(properties.semiMetric);
    EXPECT_EQ(properties.metric, expansion);  // 1 <= 1.5 <= 1 + 1: a metric
    EXPECT_EQ(properties.metricSampled, expansion);
    ebq::Options o;
    o.moves = moves;
    std::vector<LabelIndex> labels(4);
    ebq::Result r;
    ebq::label(p, o, labels.data(), r);
    EXPECT_EQ(labels, std::vector<LabelIndex>(4, 1234));
  }
}

// Two labels over 100,000 sites linked by three pairs (a sparse matrix of
// 10^5 x 10^5 with few entries).
TEST(Stall, AHundredThousandSitesWithThreePairs) {
  const SiteIndex n = 100000;
  const std::vector<float> data = costsFavouring(n, 2, 1);
  // Pairs {1, 0}, {99999, 0} and {70000, 5} as a lower-triangular CSC.
  std::vector<std::int64_t> starts(n + 1, 0), rows = {1, 99999, 70000};
  std::vector<double> values = {1.0, 2.0, 0.5};
  for (SiteIndex j = 1; j <= n; ++j) starts[j] = j <= 5 ? 2 : 3;
  for (const ebq::MoveKind moves : {ebq::MoveKind::expansion, ebq::MoveKind::swap}) {
    ebq::Problem p;
    p.numSites = n;
    p.numLabels = 2;
    p.data = ebq::DataCostView{data.data(), 2, 1};
    p.neighborhood.form = ebq::NeighborhoodForm::pairs;
    p.neighborhood.pairs = ebq::PairListCsc{starts.data(), rows.data(), values.data(), 64, 64};
    p.pairCost.form = ebq::PairCostForm::potts;
    ebq::Options o;
    o.moves = moves;
    std::vector<LabelIndex> labels(n);
    ebq::Result r;
    ebq::label(p, o, labels.data(), r);
    EXPECT_EQ(labels, std::vector<LabelIndex>(n, 1));
  }
}

// 10^7 sites in a strip one site wide, both ways round: one sweep of two
// labels (the moves' networks are paths of 10^7 nodes).
TEST(Stall, TenMillionSitesInAStripOneSiteWide) {
  const SiteIndex n = 10000000;
  std::vector<float> data(static_cast<std::size_t>(n) * 2);
  for (SiteIndex s = 0; s < n; ++s) {
    data[2 * static_cast<std::size_t>(s)] = (s / 1000) % 2 == 0 ? 0.0f : 1.0f;
    data[2 * static_cast<std::size_t>(s) + 1] = (s / 1000) % 2 == 0 ? 1.0f : 0.0f;
  }
  for (const bool tall : {true, false}) {
    SCOPED_TRACE(tall ? "1 x 10^7" : "10^7 x 1");
    ebq::Problem p = ebqtest::unitGrid(tall ? 1 : n, tall ? n : 1, 2, data);
    p.pairCost.form = ebq::PairCostForm::potts;
    p.pairCost.scale = 0.1f;
    ebq::Options o;
    o.maxSweeps = 1;
    o.threads = ebq::defaultThreads();
    std::vector<LabelIndex> labels(n);
    ebq::Result r;
    ebq::label(p, o, labels.data(), r);
    // Runs of 1,000 sites: the pair cost (0.1 per change) never outweighs a
    // data cost of 1, so every site keeps its cheapest label.
    EXPECT_EQ(r.sweeps, 1);
    EXPECT_EQ(labels[0], 0);
    EXPECT_EQ(labels[1000], 1);
    EXPECT_EQ(labels[n - 1], ((n - 1) / 1000) % 2 == 0 ? 0 : 1);
  }
}

}  // namespace
