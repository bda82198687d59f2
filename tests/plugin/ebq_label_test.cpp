// ebq_label through the stand-in host: what Octave cannot show. Ctrl-C (the
// stand-in's interrupt), the 8-connected weights at the image borders read
// inside their storage (the stand-in's arrays are exactly as long as their
// values), sizes beyond 32 bits, warnings once per call, and the results'
// forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "mexhost.h"

namespace {

using mexhost::ArrayPtr;
using mexhost::makeChar;
using mexhost::makeDouble;
using mexhost::makeSingle;

mexhost::CallResult run(const std::vector<const mxArray*>& inputs, int nlhs = 3) {
  return mexhost::call(mexFunction, nlhs, inputs);
}

double scalar(const mxArray* array) { return mexhost::valuesOf(array).at(0); }

// An h x w image with `labels` labels, costs that vary, the start all label 1.
std::vector<float> costs(mwSize h, mwSize w, mwSize labels) {
  std::vector<float> values(h * w * labels);
  for (std::size_t k = 0; k < values.size(); ++k)
    values[k] = static_cast<float>((k * 7919) % 23) / 4.0f;
  return values;
}

TEST(EbqLabel, InterruptStopsTheRunAndReturnsNothing) {
  const ArrayPtr unary = makeSingle({6, 7, 5}, costs(6, 7, 5));
  const ArrayPtr weights = makeDouble({1, 1}, {2.0});
  const ArrayPtr linear = makeChar("linear");
  // Polls before the interrupt, and the counts the message gives: one poll
  // after every move and one at the end of every sweep (five moves each).
  const std::vector<std::pair<int, const char*>> cases = {
      {0, "after 0 sweeps and 1 move;"},
      {3, "after 0 sweeps and 4 moves;"},
      {5, "after 1 sweep and 5 moves;"},
      {12, "after 2 sweeps and 11 moves;"},
  };
  for (const auto& [polls, counts] : cases) {
    mexhost::interruptAfterPolls(polls);
    const mexhost::CallResult r = run({unary.get(), weights.get(), linear.get()});
    ASSERT_TRUE(r.error) << polls;
    EXPECT_EQ(r.errorId, "ebq_label:interrupted");
    EXPECT_EQ(*r.error, std::string("Interrupted (Ctrl-C) ") + counts + " no result is returned");
    EXPECT_EQ(r.interruptPolls, polls + 1);
    for (const ArrayPtr& result : r.results) EXPECT_EQ(result, nullptr);
  }
  // A volume stops the same way.
  const ArrayPtr volume = makeSingle({3, 2, 7, 5}, costs(6, 7, 5));
  mexhost::interruptAfterPolls(0);
  const mexhost::CallResult v = run({volume.get(), weights.get(), linear.get()});
  ASSERT_TRUE(v.error);
  EXPECT_EQ(v.errorId, "ebq_label:interrupted");
  EXPECT_EQ(*v.error, "Interrupted (Ctrl-C) after 0 sweeps and 1 move; no result is returned");
  for (const ArrayPtr& result : v.results) EXPECT_EQ(result, nullptr);
  // Disarmed after the call: the same call runs to its end.
  const mexhost::CallResult r = run({unary.get(), weights.get(), linear.get()});
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_GT(r.interruptPolls, 0);
  EXPECT_EQ(mexhost::textOf(mexhost::fieldOf(r.results[2].get(), "StopReason")), "converged");
}

// Ctrl-C during the pair-cost test before the run (a table of 1,500 labels:
// its semi-metric test asks once, after a million entries): the call ends
// with the interrupt error and no result, and the next call tests in full.
TEST(EbqLabel, InterruptStopsThePairCostTest) {
  const mwSize L = 1500;
  std::vector<float> table(L * L, 1.0f);
  for (mwSize a = 0; a < L; ++a) table[a * L + a] = 0.0f;
  const ArrayPtr pairCost = makeSingle({L, L}, table);
  const ArrayPtr unary = makeSingle({1, 2, L}, costs(1, 2, L));
  const ArrayPtr weights = makeDouble({1, 1}, {1.0});
  mexhost::interruptAfterPolls(0);
  const mexhost::CallResult r = run({unary.get(), weights.get(), pairCost.get()});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.errorId, "ebq_label:interrupted");
  EXPECT_EQ(*r.error, "Interrupted (Ctrl-C) while testing PairCost; no result is returned");
  EXPECT_EQ(r.interruptPolls, 1);
  for (const ArrayPtr& result : r.results) EXPECT_EQ(result, nullptr);
  const mexhost::CallResult next = run({unary.get(), weights.get(), pairCost.get()});
  ASSERT_FALSE(next.error) << *next.error;
  EXPECT_GT(next.interruptPolls, 1);
}

// An image ({h, w}) or volume ({h, w, d}) of 3 labels with weight layers
// (sites fastest), as single and as double, against the same problem as an
// L x N Unary with the sparse Pairwise of `entries`: the same labels and
// energy, and Labels of the image's or volume's shape.
void expectLayersMatchPairs(const std::vector<mwSize>& shape, mwSize layerCount,
                            const std::vector<float>& layerValues,
                            const std::vector<mexhost::SparseEntry>& entries) {
  const mwSize labels = 3;
  mwSize n = 1;
  for (mwSize e : shape) n *= e;
  std::vector<float> unaryValues = costs(n, 1, labels);
  std::vector<float> columns(n * labels);  // labels x sites
  for (mwSize s = 0; s < n; ++s)
    for (mwSize l = 0; l < labels; ++l) columns[l + s * labels] = unaryValues[s + l * n];
  std::vector<mwSize> unaryShape = shape, layerShape = shape;
  unaryShape.push_back(labels);
  layerShape.push_back(layerCount);
  const ArrayPtr unary = makeSingle(unaryShape, unaryValues);
  const ArrayPtr unaryColumns = makeSingle({labels, n}, columns);
  const ArrayPtr layersSingle = makeSingle(layerShape, layerValues);
  const ArrayPtr layersDouble =
      makeDouble(layerShape, std::vector<double>(layerValues.begin(), layerValues.end()));
  const ArrayPtr pairs = mexhost::makeSparse(n, n, entries);
  const ArrayPtr table = makeSingle({3, 3}, {0, 2, 1, 1, 0, 2, 2, 1, 0});
  const mexhost::CallResult sparse = run({unaryColumns.get(), pairs.get(), table.get()});
  ASSERT_FALSE(sparse.error) << *sparse.error;
  for (const mxArray* layers : {layersSingle.get(), layersDouble.get()}) {
    const mexhost::CallResult grid = run({unary.get(), layers, table.get()});
    ASSERT_FALSE(grid.error) << *grid.error;
    EXPECT_EQ(mexhost::extentsOf(grid.results[0].get()), shape);
    EXPECT_EQ(mexhost::valuesOf(grid.results[0].get()), mexhost::valuesOf(sparse.results[0].get()));
    EXPECT_EQ(scalar(grid.results[1].get()), scalar(sparse.results[1].get()));
  }
}

// Every shape whose borders the 8-connected weights must respect, single
// (read in place) and double (converted): the grid form equals the same
// pairs as a sparse Pairwise, written out from the layer definitions.
TEST(EbqLabel, EightConnectedLayersMatchTheirPairs) {
  const mwSize shapes[][2] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {3, 4}, {4, 3}};
  const int offsets[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
  for (const auto& shape : shapes) {
    const mwSize h = shape[0], w = shape[1], n = h * w;
    std::vector<float> layerValues(n * 4);
    for (std::size_t k = 0; k < layerValues.size(); ++k)
      layerValues[k] = static_cast<float>(1 + k % 5);
    std::vector<mexhost::SparseEntry> entries;
    for (int layer = 0; layer < 4; ++layer)
      for (mwSize j = 0; j < w; ++j)
        for (mwSize i = 0; i < h; ++i) {
          const long i2 = static_cast<long>(i) + offsets[layer][0];
          const long j2 = static_cast<long>(j) + offsets[layer][1];
          if (i2 >= static_cast<long>(h) || j2 < 0 || j2 >= static_cast<long>(w)) continue;
          const mwIndex a = i + j * h, b = static_cast<mwIndex>(i2 + j2 * static_cast<long>(h));
          entries.push_back({std::max(a, b), std::min(a, b), layerValues[i + j * h + layer * n]});
        }
    SCOPED_TRACE(::testing::Message() << h << " x " << w);
    expectLayersMatchPairs({h, w}, 4, layerValues, entries);
  }
}

// The same for volumes, 6- and 26-connected, with every face, edge and
// corner: the layers are read inside their storage (entries that leave the
// volume are NaN and never read), Labels is H x W x D, and the run is the
// run of the same pairs as a sparse Pairwise.
TEST(EbqLabel, VolumeLayersMatchTheirPairs) {
  const mwSize shapes[][3] = {{1, 1, 2}, {2, 1, 3}, {1, 3, 2}, {3, 4, 2}, {2, 2, 3}};
  const int layers26[13][3] = {{1, 0, 0},  {0, 1, 0},  {1, 1, 0},  {1, -1, 0}, {0, 0, 1},
                               {-1, 0, 1}, {1, 0, 1},  {0, -1, 1}, {0, 1, 1},  {-1, -1, 1},
                               {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}};
  const int layers6[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const auto& shape : shapes)
    for (const int connectivity : {6, 26}) {
      const mwSize h = shape[0], w = shape[1], d = shape[2], n = h * w * d;
      const mwSize K = connectivity == 6 ? 3 : 13;
      std::vector<float> layerValues(n * K, std::numeric_limits<float>::quiet_NaN());
      std::vector<mexhost::SparseEntry> entries;
      for (mwSize layer = 0; layer < K; ++layer)
        for (mwSize k = 0; k < d; ++k)
          for (mwSize j = 0; j < w; ++j)
            for (mwSize i = 0; i < h; ++i) {
              const int* o = connectivity == 6 ? layers6[layer] : layers26[layer];
              const long i2 = static_cast<long>(i) + o[0], j2 = static_cast<long>(j) + o[1],
                         k2 = static_cast<long>(k) + o[2];
              if (i2 < 0 || i2 >= static_cast<long>(h) || j2 < 0 || j2 >= static_cast<long>(w) ||
                  k2 >= static_cast<long>(d))
                continue;
              const mwIndex a = i + j * h + k * h * w;
              const mwIndex b = static_cast<mwIndex>(i2 + j2 * static_cast<long>(h) +
                                                     k2 * static_cast<long>(h * w));
              const float weight = static_cast<float>(1 + (a + 3 * layer) % 5) / 2.0f;
              layerValues[a + layer * n] = weight;
              entries.push_back({std::max(a, b), std::min(a, b), weight});
            }
      std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
        return x.column != y.column ? x.column < y.column : x.row < y.row;
      });
      SCOPED_TRACE(::testing::Message()
                   << h << " x " << w << " x " << d << ", " << connectivity << "-connected");
      expectLayersMatchPairs({h, w, d}, K, layerValues, entries);
    }
}

// A volume beyond the pair limit of a move or the site limit is refused
// before any of its values is read (these arrays have none).
TEST(EbqLabel, VolumesBeyondTheLimitsAreRefused) {
  const ArrayPtr potts = makeChar("potts");
  const ArrayPtr none = makeDouble({0, 0});
  const ArrayPtr name = makeChar("Connectivity");
  const ArrayPtr twentySix = makeDouble({1, 1}, {26.0});
  const ArrayPtr big = mexhost::makeShapeOnly(mxSINGLE_CLASS, {1000, 1000, 100, 2});
  const ArrayPtr wide = mexhost::makeShapeOnly(mxSINGLE_CLASS, {65536, 65536, 2, 2});
  const struct {
    std::vector<const mxArray*> inputs;
    const char* message;
  } cases[] = {
      {{big.get(), none.get(), potts.get(), name.get(), twentySix.get()},
       "Unary: a volume of 1000 x 1000 x 100 voxels has 1289212596 neighbour pairs 26-connected, "
       "more than the 1073741823 a move can hold"},
      {{wide.get(), none.get(), potts.get()},
       "Unary must have at most 2147483647 sites and labels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const mexhost::CallResult r = run(c.inputs);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.errorId, "ebq_label:badInput");
    EXPECT_EQ(*r.error, c.message);
  }
}

TEST(EbqLabel, SizesBeyondThirtyTwoBitsAreRefused) {
  const ArrayPtr potts = makeChar("potts");
  const ArrayPtr none = makeDouble({0, 0});
  const ArrayPtr wide = mexhost::makeShapeOnly(mxSINGLE_CLASS, {65536, 65536, 2});
  const ArrayPtr tall = mexhost::makeShapeOnly(mxSINGLE_CLASS, {mwSize{1} << 31, 1});
  for (const mxArray* unary : {wide.get(), tall.get()}) {
    const mexhost::CallResult r = run({unary, none.get(), potts.get()});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.errorId, "ebq_label:badInput");
    EXPECT_NE(r.error->find("at most 2147483647"), std::string::npos) << *r.error;
  }
}

TEST(EbqLabel, WarningsOncePerCallAndResultForms) {
  // Negative weights everywhere and a table that is not a metric, with a
  // non-zero diagonal: three warnings, each once.
  const ArrayPtr unary = makeSingle({2, 3, 2}, costs(2, 3, 2));
  const ArrayPtr weights = makeSingle({2, 3, 2}, std::vector<float>(12, -1.0f));
  const ArrayPtr table = makeSingle({2, 2}, {1, 5, 5, 0});
  const mexhost::CallResult r = run({unary.get(), weights.get(), table.get()});
  ASSERT_FALSE(r.error) << *r.error;
  std::vector<std::string> ids;
  for (const mexhost::Warning& warning : r.warnings) ids.push_back(warning.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ebq_label:negativeWeights",
                                           "ebq_label:pairCostDiagonal", "ebq_label:notMetric"}));
  const mxArray* info = r.results[2].get();
  EXPECT_EQ(
      mexhost::extentsOf(mexhost::fieldOf(info, "EnergyPerSweep")),
      (std::vector<mwSize>{1, static_cast<mwSize>(scalar(mexhost::fieldOf(info, "Sweeps")))}));
  EXPECT_EQ(mxGetClassID(mexhost::fieldOf(info, "Seed")), mxUINT64_CLASS);
  EXPECT_EQ(
      scalar(mexhost::fieldOf(info, "PairEnergy")) + scalar(mexhost::fieldOf(info, "DataEnergy")),
      scalar(r.results[1].get()));
  // One result only: Labels, nothing else created and left behind.
  const mexhost::CallResult one = run({unary.get(), weights.get(), table.get()}, 1);
  ASSERT_FALSE(one.error);
  EXPECT_EQ(one.arraysCreated, 1);
  EXPECT_EQ(mexhost::valuesOf(one.results[0].get()), mexhost::valuesOf(r.results[0].get()));
}

// Inputs that are legal but probably a mistake warn once, those that cannot
// mean what they seem are refused naming the argument; a refusal creates no
// array.
TEST(EbqLabel, MistakesAreWarnedOrRefused) {
  const ArrayPtr image = makeSingle({2, 3}, costs(2, 3, 1));
  const ArrayPtr none = makeDouble({0, 0});
  const ArrayPtr potts = makeChar("potts");
  // Three sites, two labels, as a graph: site 2 (1-based) has no finite cost.
  const float inf = std::numeric_limits<float>::infinity();
  const ArrayPtr blocked = makeSingle({2, 3}, {0, 1, inf, inf, 2, 0});
  const ArrayPtr chain = mexhost::makeSparse(3, 3, {{1, 0, 1.0}, {2, 1, 1.0}});
  // The same graph's Unary transposed: 3 x 2 read as 3 labels of 2 sites.
  const ArrayPtr transposed = makeSingle({3, 2}, {0, 1, 2, 1, 2, 0});
  const ArrayPtr unary = makeSingle({2, 3, 2}, costs(2, 3, 2));
  const ArrayPtr truncation = makeChar("Truncation");
  const ArrayPtr half = makeDouble({1, 1}, {0.5});
  const ArrayPtr two = makeDouble({1, 1}, {2.0});
  const ArrayPtr verbose = makeChar("Verbose");
  const ArrayPtr on = makeChar("on");
  struct Case {
    const char* name;
    std::vector<const mxArray*> inputs;
    const char* warning;  // the one warning's identifier, or null
    const char* error;    // the refusal, or null
  };
  const std::vector<Case> cases = {
      {"2-D Unary", {image.get(), none.get(), potts.get()}, "ebq_label:oneLabel", nullptr},
      {"site without a finite label", {blocked.get(), chain.get(), potts.get()}, nullptr,
       "Unary(:, 2) is Inf for every label: site 2 can take no label (a site needs at least one "
       "label of finite cost)"},
      {"transposed Unary", {transposed.get(), chain.get(), potts.get()}, nullptr,
       "Pairwise must be N x N with N = 2, the number of sites (columns of Unary); it is 3 x 3. "
       "Unary is 3 x 2: if its rows are the 3 sites, pass Unary' (L x N, a column per site)"},
      {"Truncation 2 with potts",
       {unary.get(), none.get(), potts.get(), truncation.get(), two.get()},
       "ebq_label:truncationIgnored", nullptr},
      {"Truncation 0.5 with potts",
       {unary.get(), none.get(), potts.get(), truncation.get(), half.get()}, nullptr, nullptr},
      {"Verbose on", {unary.get(), none.get(), potts.get(), verbose.get(), on.get()}, nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    const mexhost::CallResult r = run(c.inputs);
    std::vector<std::string> ids;
    for (const mexhost::Warning& warning : r.warnings) ids.push_back(warning.id);
    EXPECT_EQ(ids, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{})
        << c.name;
    if (c.error == nullptr) {
      EXPECT_FALSE(r.error) << c.name << ": " << *r.error;
      continue;
    }
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_EQ(*r.error, c.error) << c.name;
    EXPECT_EQ(r.errorId, "ebq_label:badInput") << c.name;
    EXPECT_EQ(r.arraysCreated, 0) << c.name;
  }
  const mexhost::CallResult verboseRun =
      run({unary.get(), none.get(), potts.get(), verbose.get(), on.get()});
  EXPECT_EQ(verboseRun.printed.rfind("ebq_label: sweep 1, energy ", 0), 0u) << verboseRun.printed;
}

// 'Verbose', 2: a line after the run's first move (then every few seconds,
// which a short run never reaches) with the sweep, the move of how many, the
// energy at the sweep's start, and the seconds; then the line of every sweep.
TEST(EbqLabel, VerboseTwoPrintsLinesWithinSweeps) {
  const ArrayPtr unary = makeSingle({6, 7, 5}, costs(6, 7, 5));
  const ArrayPtr weights = makeDouble({1, 1}, {2.0});
  const ArrayPtr linear = makeChar("linear");
  const ArrayPtr movesName = makeChar("Moves");
  const ArrayPtr verbose = makeChar("Verbose");
  const ArrayPtr two = makeDouble({1, 1}, {2.0});
  struct Case {
    const char* moves;
    const char* ofHowMany;
  } cases[] = {{"expansion", "of 5"}, {"swap", "of at most 10"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moves);
    const ArrayPtr moves = makeChar(c.moves);
    const mexhost::CallResult r = run({unary.get(), weights.get(), linear.get(), movesName.get(),
                                       moves.get(), verbose.get(), two.get()});
    ASSERT_FALSE(r.error) << *r.error;
    const mxArray* info = r.results[2].get();
    char start[64];
    std::snprintf(start, sizeof start, "(%.17g at its start)",
                  scalar(mexhost::fieldOf(info, "EnergyBefore")));
    const std::string first = r.printed.substr(0, r.printed.find('\n') + 1);
    EXPECT_EQ(first.rfind(std::string("ebq_label: sweep 1, move 1 ") + c.ofHowMany +
                              ", energy not known within a sweep " + start + ", ",
                          0),
              0u)
        << first;
    EXPECT_EQ(first.substr(first.size() - 3), " s\n") << first;
    // Then one line per sweep, as at 'Verbose', 1.
    const double sweeps = scalar(mexhost::fieldOf(info, "Sweeps"));
    std::size_t sweepLines = 0;
    for (std::size_t at = r.printed.find("energy ", first.size()); at != std::string::npos;
         at = r.printed.find("energy ", at + 1))
      ++sweepLines;
    EXPECT_EQ(static_cast<double>(sweepLines), sweeps) << r.printed;
  }
}

}  // namespace

namespace {

// Label costs through the stand-in host: a logical LabelSubsets matrix read
// as subsets, a cost high enough to leave a label out, and the results'
// forms (LabelsUsed 1-based as a row, Energy the sum of its three parts).
TEST(EbqLabel, LabelCostsAndTheirResults) {
  const ArrayPtr unary = makeSingle({4, 5, 3}, costs(4, 5, 3));
  const ArrayPtr weights = makeDouble({1, 1}, {0.5});
  const ArrayPtr potts = makeChar("potts");
  const ArrayPtr name = makeChar("LabelCost"), perLabel = makeDouble({1, 3}, {0, 0, 100});
  const ArrayPtr subsetsName = makeChar("LabelSubsets"),
                 subsets = mexhost::makeNumeric(mxLOGICAL_CLASS, {3, 2}, {1, 1, 0, 0, 1, 1});
  const ArrayPtr subsetCostName = makeChar("LabelSubsetCost"),
                 subsetCost = makeSingle({2, 1}, {1.5f, 2.25f});
  const mexhost::CallResult r =
      run({unary.get(), weights.get(), potts.get(), name.get(), perLabel.get(),
           subsetsName.get(), subsets.get(), subsetCostName.get(), subsetCost.get()});
  ASSERT_FALSE(r.error) << *r.error;
  const mxArray* info = r.results[2].get();
  EXPECT_EQ(mexhost::valuesOf(mexhost::fieldOf(info, "LabelsUsed")),
            (std::vector<double>{1, 2}));
  EXPECT_EQ(mexhost::extentsOf(mexhost::fieldOf(info, "LabelsUsed")),
            (std::vector<mwSize>{1, 2}));
  // Labels 1 and 2 in use: both subsets, not the cost of label 3.
  EXPECT_EQ(scalar(mexhost::fieldOf(info, "LabelEnergy")), 3.75);
  EXPECT_EQ(scalar(mexhost::fieldOf(info, "DataEnergy")) +
                scalar(mexhost::fieldOf(info, "PairEnergy")) + 3.75,
            scalar(r.results[1].get()));
  const ArrayPtr table = makeDouble({3, 3}, std::vector<double>(9, 1.0));
  const mexhost::CallResult refused =
      run({unary.get(), weights.get(), potts.get(), name.get(), table.get()});
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.errorId, "ebq_label:badInput");
  EXPECT_EQ(refused.arraysCreated, 0);
}

}  // namespace
