// The optimizer's grid moves on the grid max-flow against the general flow
// network, through the optimizer's own calls: sweeps, single moves, and
// labels written by the caller between them. A sweep keeps each tile's
// labels from one move to the next instead of reading every label; labels
// written between sweeps and moves must be seen by the next move all the
// same. Integer costs: both solvers report the minimal source side, so they
// give identical labels and energies.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bits.h"
#include "ebq/optimizer.h"
#include "grid_moves.h"

namespace {

using ebq::LabelIndex;
using ebq::SiteIndex;

constexpr std::int32_t kWidth = 24, kHeight = 20, kLabels = 4;

// Labels 0..2 in blocks of 8 x 8 sites (the grid solver's tiles), label 3
// nowhere at the start; integer data costs, integer weights and pair table.
// The first tile keeps label 0 (every other label costs 30 there), but for
// the sites the caller sets to label 3, where label 3 costs 60 and label 1
// only 5: a move of label 3 and any other takes them off label 3.
struct Grid {
  std::vector<float> data, down, right, table;
  std::vector<LabelIndex> start;
  std::vector<SiteIndex> written;  // the sites the caller sets to label 3

  Grid() {
    std::uint32_t state = 7u;
    const auto next = [&](std::uint32_t high) {
      state = state * 1664525u + 1013904223u;
      return static_cast<float>((state >> 8) % (high + 1));
    };
    for (std::int32_t y = 0; y < kHeight; ++y)
      for (std::int32_t x = 0; x < kWidth; ++x) {
        const LabelIndex block = static_cast<LabelIndex>((x / 8 + y / 8) % 3);
        start.push_back(block);
        // Inside the first tile, away from its border.
        if (x >= 2 && x < 5 && y >= 2 && y < 5) written.push_back(x + y * kWidth);
      }
    for (SiteIndex s = 0; s < kWidth * kHeight; ++s) {
      for (LabelIndex l = 0; l < kLabels; ++l) data.push_back(next(12));
      down.push_back(next(3));
      right.push_back(next(3));
    }
    for (SiteIndex s = 0; s < kWidth * kHeight; ++s)
      if (s % kWidth < 8 && s / kWidth < 8)
        for (LabelIndex l = 0; l < kLabels; ++l) data[s * kLabels + l] = l == 0 ? 0.0f : 30.0f;
    for (const SiteIndex s : written) {
      data[s * kLabels + 1] = 5.0f;
      data[s * kLabels + 3] = 60.0f;
    }
    for (LabelIndex a = 0; a < kLabels; ++a)
      for (LabelIndex b = 0; b < kLabels; ++b) table.push_back(a == b ? 0.0f : next(6) + 1.0f);
  }
};

struct Step {
  const char* name;
  void (*run)(ebq::DUvuverovuzizu& o, const Grid& g);
};

void writeLabelThree(ebq::DUvuverovuzizu& o, const Grid& g) {
  for (const SiteIndex s : g.written) o.labeling[s] = 3;
}

const Step kSteps[] = {
    {"swap sweep", [](ebq::DUvuverovuzizu& o, const Grid&) { o.swapSweep(); }},
    {"label 3 written, swap sweep",
     [](ebq::DUvuverovuzizu& o, const Grid& g) {
       writeLabelThree(o, g);
       o.swapSweep();
     }},
    {"label 3 written, expansion sweep",
     [](ebq::DUvuverovuzizu& o, const Grid& g) {
       writeLabelThree(o, g);
       o.expansionSweep();
     }},
    {"label 3 written, run of swaps",
     [](ebq::DUvuverovuzizu& o, const Grid& g) {
       writeLabelThree(o, g);
       o.runSwap(3);
     }},
    // After a run: the first tile holds label 0 alone, and a move of
    // labels 1 and 3 must find it by its new label 3.
    {"label 3 written, single swap",
     [](ebq::DUvuverovuzizu& o, const Grid& g) {
       writeLabelThree(o, g);
       o.swapLabels(1, 3);
     }},
    {"label 3 written, single expansion",
     [](ebq::DUvuverovuzizu& o, const Grid& g) {
       writeLabelThree(o, g);
       o.expandLabel(1);
     }},
};

TEST(GridMoves, LabelsWrittenBetweenSweepsAndMovesAreSeenByTheNextMove) {
  const Grid g;
  ebq::DUvuverovuzizuGridGraph grid(kWidth, kHeight, kLabels), general(kWidth, kHeight, kLabels);
  for (ebq::DUvuverovuzizuGridGraph* o : {&grid, &general}) {
    o->setDataCostTable(g.data.data());
    o->setPairCostTableDirectional(g.table.data(), g.down.data(), g.right.data());
    for (SiteIndex s = 0; s < kWidth * kHeight; ++s) o->setLabelOf(s, g.start[s]);
  }
  ASSERT_TRUE(ebq::detail::GridMoves::setSolver(grid, true));
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    step.run(grid, g);
    step.run(general, g);
    const std::vector<LabelIndex> a(grid.labeling, grid.labeling + kWidth * kHeight);
    const std::vector<LabelIndex> b(general.labeling, general.labeling + kWidth * kHeight);
    EXPECT_EQ(a, b);
    EXPECT_EQ(ebqtest::bitsOf(grid.totalEnergy()), ebqtest::bitsOf(general.totalEnergy()));
    // The written sites do not keep their costly label.
    for (const SiteIndex s : g.written) EXPECT_NE(a[s], 3) << "site " << s;
  }
}

}  // namespace
