// Runs of the labelling core for its tests (header only, with GoogleTest):
// one run's labels and result, and the check that two runs are one run.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "bits.h"
#include "ebq/labeling.h"

namespace ebqtest {

struct CoreRun {
  std::vector<ebq::LabelIndex> labels;
  ebq::Result result;
};

inline CoreRun runCore(const ebq::Problem& p, const ebq::Options& o) {
  CoreRun r;
  r.labels.resize(static_cast<std::size_t>(p.numSites));
  ebq::label(p, o, r.labels.data(), r.result);
  return r;
}

// The same run: the same labels, every energy figure (before, after, its
// parts and after every sweep) the same bits, the same labels used, sweeps,
// moves, refusals and stop reason.
inline void expectSameRun(const CoreRun& a, const CoreRun& b) {
  const ebq::Result &x = a.result, &y = b.result;
  EXPECT_EQ(a.labels, b.labels);
  EXPECT_EQ(bitsOf(x.energyBefore), bitsOf(y.energyBefore));
  EXPECT_EQ(bitsOf(x.energy), bitsOf(y.energy));
  EXPECT_EQ(bitsOf(x.dataEnergy), bitsOf(y.dataEnergy));
  EXPECT_EQ(bitsOf(x.pairEnergy), bitsOf(y.pairEnergy));
  EXPECT_EQ(bitsOf(x.labelEnergy), bitsOf(y.labelEnergy));
  EXPECT_EQ(x.labelsUsed, y.labelsUsed);
  ASSERT_EQ(x.energyPerSweep.size(), y.energyPerSweep.size());
  for (std::size_t k = 0; k < x.energyPerSweep.size(); ++k)
    EXPECT_EQ(bitsOf(x.energyPerSweep[k]), bitsOf(y.energyPerSweep[k])) << "sweep " << k + 1;
  EXPECT_EQ(x.sweeps, y.sweeps);
  EXPECT_EQ(x.moves, y.moves);
  EXPECT_EQ(x.movesRefused, y.movesRefused);
  EXPECT_EQ(x.stopReason, y.stopReason);
}

}  // namespace ebqtest
