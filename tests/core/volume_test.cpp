// Volumes (3-D grids) in the labelling core: energies against the plain
// evaluation in the volume's order for every pair-cost form and weight form
// on volumes whose every face, edge and corner is visited; the same pairs as
// a sparse matrix run the same, bit for bit; the Octave and Python layouts of
// one volume give the same bits; depth 1 is the 2-D grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "core_runs.h"
#include "ebq/labeling.h"
#include "energy_model.h"

namespace {

using ebq::LabelIndex;
using ebqtest::bitsOf;
using ebqtest::NeighborLists;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The layers of both hosts as (dx, dy, dz), x the fastest axis (Octave's i,
// Python's last axis), each stored at the site it starts from: they differ
// only in the anti-diagonal, which Python runs (y + 1, x - 1).
constexpr int kOctaveLayers[13][3] = {{1, 0, 0},  {0, 1, 0},  {1, 1, 0},  {1, -1, 0}, {0, 0, 1},
                                      {-1, 0, 1}, {1, 0, 1},  {0, -1, 1}, {0, 1, 1},  {-1, -1, 1},
                                      {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}};
constexpr int kPythonLayers[13][3] = {{1, 0, 0},  {0, 1, 0},  {1, 1, 0},  {-1, 1, 0}, {0, 0, 1},
                                      {-1, 0, 1}, {1, 0, 1},  {0, -1, 1}, {0, 1, 1},  {-1, -1, 1},
                                      {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}};
constexpr int kSixLayers[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

struct Volume {
  int w, h, d, connectivity;
  int layers() const { return connectivity == 6 ? 3 : 13; }
  int sites() const { return w * h * d; }
  const int* layer(int k, bool python) const {
    return connectivity == 6 ? kSixLayers[k] : python ? kPythonLayers[k] : kOctaveLayers[k];
  }
  // The site `offset` away from s, or -1 outside the volume.
  int step(int s, const int* offset) const {
    const int x = s % w + offset[0], y = s / w % h + offset[1], z = s / (w * h) + offset[2];
    if (x < 0 || x >= w || y < 0 || y >= h || z < 0 || z >= d) return -1;
    return x + y * w + z * w * h;
  }
};

// One host's weight array: entry (p, k) at p + k * N (Octave's H x W x D x K)
// or p * K + k (Python's (D, H, W, K)); pairs that leave the volume hold NaN.
struct HostArray {
  bool python;
  std::vector<float> values;
  float& at(const Volume& v, int p, int k) {
    return values[python ? static_cast<std::size_t>(p) * v.layers() + k
                         : p + static_cast<std::size_t>(k) * v.sites()];
  }
  // The weight of the pair {s, t} by this host's own layer table.
  float pairWeight(const Volume& v, int s, int t) {
    for (int k = 0; k < v.layers(); ++k) {
      if (v.step(s, v.layer(k, python)) == t) return at(v, s, k);
      if (v.step(t, v.layer(k, python)) == s) return at(v, t, k);
    }
    ADD_FAILURE() << s << " and " << t << " are no pair";
    return kNaN;
  }
  ebq::StridedView view(const Volume& v) const {
    return python ? ebq::StridedView{values.data(), v.layers(), 1}
                  : ebq::StridedView{values.data(), 1, v.sites()};
  }
};

// The same random weight of every pair in both hosts' arrays.
void fillWeights(const Volume& v, unsigned seed, HostArray& octave, HostArray& python) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.25f, 2.0f);
  const std::size_t entries = static_cast<std::size_t>(v.sites()) * v.layers();
  octave = HostArray{false, std::vector<float>(entries, kNaN)};
  python = HostArray{true, std::vector<float>(entries, kNaN)};
  for (int k = 0; k < v.layers(); ++k)
    for (int p = 0; p < v.sites(); ++p) {
      const int q = v.step(p, v.layer(k, false));
      if (q < 0) continue;
      const float weight = unit(rng);
      octave.at(v, p, k) = weight;
      // Python's anti-diagonal pair starts at the other site.
      const bool antiDiagonal = v.connectivity == 26 && k == 3;
      python.at(v, antiDiagonal ? q : p, k) = weight;
    }
}

enum class Weights { unit, scalar, octave, python };
const char* nameOf(Weights w) {
  const char* names[] = {"unit", "scalar", "octave layers", "python layers"};
  return names[static_cast<int>(w)];
}

// A random problem over a volume: data costs, an asymmetric pair table with
// a non-zero diagonal, guide and channel images, a start.
struct VolumeProblem {
  Volume v;
  int labels;
  std::vector<float> data, table, guide, channels[3];
  std::vector<LabelIndex> start;
  HostArray octave, python;
  float scalar = 0.75f;

  VolumeProblem(const Volume& volume, int numLabels, unsigned seed) : v(volume), labels(numLabels) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 3.0f);
    for (int i = 0; i < v.sites() * labels; ++i) data.push_back(unit(rng));
    for (int i = 0; i < labels * labels; ++i) table.push_back(unit(rng));
    for (int s = 0; s < v.sites(); ++s) {
      guide.push_back(static_cast<float>(rng() % 4));
      for (auto& c : channels) c.push_back(0.6f * static_cast<float>(rng() % 3));
      start.push_back(static_cast<LabelIndex>(rng() % labels));
    }
    fillWeights(v, seed + 1, octave, python);
  }

  ebq::Problem problem(Weights w, ebq::PairCostForm form) const {
    ebq::Problem p;
    p.numSites = v.sites();
    p.numLabels = labels;
    p.data = ebq::DataCostView{data.data(), labels, 1};
    p.neighborhood.form = ebq::NeighborhoodForm::grid;
    ebq::GridNeighborhood& g = p.neighborhood.grid;
    g.width = v.w;
    g.height = v.h;
    g.depth = v.d;
    g.connectivity = v.connectivity;
    if (w == Weights::scalar) g.weight = scalar;
    if (w == Weights::octave) g.layers = octave.view(v);
    if (w == Weights::python) {
      g.layers = python.view(v);
      g.antiDiagonalAtNeighbor = true;
    }
    p.pairCost.form = form;
    p.pairCost.table = table.data();
    p.pairCost.tableStride = labels;
    p.pairCost.scale = 1.5f;
    p.pairCost.truncation = form == ebq::PairCostForm::potts ? 1.0f : 2.0f;
    p.pairCost.guide = guide.data();
    for (int c = 0; c < 3; ++c) p.pairCost.channels[c] = channels[c].data();
    p.pairCost.function = [](ebq::SiteIndex s1, ebq::SiteIndex s2, LabelIndex l1, LabelIndex l2,
                             void*) {
      return 0.125f * static_cast<float>(3 * s1 + s2 + (l1 > l2 ? l1 - l2 : l2 - l1));
    };
    p.initialLabels = start.data();
    return p;
  }

  // The pair cost as the model computes it.
  float pairCost(ebq::PairCostForm form, int s1, int s2, int l1, int l2) const {
    const float distance = static_cast<float>(l1 > l2 ? l1 - l2 : l2 - l1);
    ebqtest::GuideImages images;
    images.guide = guide.data();
    for (int c = 0; c < 3; ++c) images.channels[c] = channels[c].data();
    switch (form) {
      case ebq::PairCostForm::table:
        return table[static_cast<std::size_t>(l1) * labels + l2];
      case ebq::PairCostForm::potts:
        return 1.5f * (l1 != l2 ? 1.0f : 0.0f);
      case ebq::PairCostForm::linear:
        return 1.5f * std::fmin(distance, 2.0f);
      case ebq::PairCostForm::quadratic:
        return 1.5f * std::fmin(distance * distance, 2.0f);
      case ebq::PairCostForm::guided:
        return ebqtest::guidedCostModel(images, s1, s2, l1, l2);
      case ebq::PairCostForm::gatedGuided:
        return ebqtest::gatedGuidedCostModel(images, s1, s2, l1, l2);
      case ebq::PairCostForm::function:
        return 0.125f * static_cast<float>(3 * s1 + s2 + distance);
    }
    return kNaN;
  }

  NeighborLists lists(Weights w) {
    return ebqtest::volumeLists(v.w, v.h, v.d, v.connectivity, [&](int s, int t) {
      switch (w) {
        case Weights::unit:
          return 1.0f;
        case Weights::scalar:
          return scalar;
        case Weights::octave:
          return octave.pairWeight(v, s, t);
        case Weights::python:
          return python.pairWeight(v, s, t);
      }
      return kNaN;
    });
  }

  // The reported figures: float terms summed in double.
  ebqtest::Figures plain(const NeighborLists& l, ebq::PairCostForm form,
                         const std::vector<LabelIndex>& labelling) const {
    return ebqtest::plainSums<double>(
        l, labelling,
        [&](int s, int label) { return data[static_cast<std::size_t>(s) * labels + label]; },
        [&](int s1, int s2, int l1, int l2) { return pairCost(form, s1, s2, l1, l2); });
  }
};

using ebqtest::CoreRun;
using ebqtest::expectSameRun;
using ebqtest::runCore;

// Sizes with every face, edge and corner, and volumes one site thick in
// one or two axes.
const Volume kVolumes[] = {{2, 3, 4, 6},  {3, 1, 2, 6},  {4, 3, 3, 6},  {1, 1, 3, 6},
                           {2, 3, 4, 26}, {3, 1, 2, 26}, {4, 3, 3, 26}, {1, 3, 2, 26}};

const ebq::PairCostForm kForms[] = {ebq::PairCostForm::table,   ebq::PairCostForm::potts,
                                    ebq::PairCostForm::linear,  ebq::PairCostForm::quadratic,
                                    ebq::PairCostForm::guided,  ebq::PairCostForm::gatedGuided,
                                    ebq::PairCostForm::function};

TEST(Volume, EnergiesAreThePlainSumInTheVolumeOrder) {
  for (const Volume& v : kVolumes) {
    VolumeProblem setup(v, 3, static_cast<unsigned>(v.w * 100 + v.h * 10 + v.d + v.connectivity));
    for (Weights w : {Weights::unit, Weights::scalar, Weights::octave, Weights::python}) {
      const NeighborLists lists = setup.lists(w);
      for (ebq::PairCostForm form : kForms) {
        SCOPED_TRACE(testing::Message()
                     << v.w << " x " << v.h << " x " << v.d << ", " << v.connectivity
                     << "-connected, " << nameOf(w) << ", form " << static_cast<int>(form));
        ebq::Options o;
        o.maxSweeps = 3;
        o.guard = form == ebq::PairCostForm::table;
        o.moves =
            form == ebq::PairCostForm::linear ? ebq::MoveKind::swap : ebq::MoveKind::expansion;
        const CoreRun r = runCore(setup.problem(w, form), o);
        const ebqtest::Figures before = setup.plain(lists, form, setup.start);
        const ebqtest::Figures after = setup.plain(lists, form, r.labels);
        EXPECT_EQ(bitsOf(r.result.energyBefore), bitsOf(before.total));
        EXPECT_EQ(bitsOf(r.result.energy), bitsOf(after.total));
        EXPECT_EQ(bitsOf(r.result.pairEnergy), bitsOf(after.pair));
        EXPECT_EQ(bitsOf(r.result.dataEnergy), bitsOf(after.data));
        EXPECT_GE(r.result.moves, 1);
        // Both hosts' layouts of one volume: the same run.
        if (w == Weights::python) expectSameRun(r, runCore(setup.problem(Weights::octave, form), o));
      }
    }
  }
}

// The volume's pairs as a lower-triangular compressed-column matrix, every
// pair stored: column j ascending, rows ascending.
struct Csc {
  std::vector<std::int64_t> starts, rows;
  std::vector<double> values;
};
Csc pairsOf(const NeighborLists& lists) {
  Csc m;
  m.starts.push_back(0);
  for (std::size_t j = 0; j < lists.size(); ++j) {
    std::vector<std::pair<int, float>> below;
    for (const auto& [t, w] : lists[j])
      if (t > static_cast<int>(j)) below.push_back({t, w});
    std::sort(below.begin(), below.end());
    for (const auto& [t, w] : below) {
      m.rows.push_back(t);
      m.values.push_back(w);
    }
    m.starts.push_back(static_cast<std::int64_t>(m.rows.size()));
  }
  return m;
}

TEST(Volume, TheSamePairsAsASparseMatrixRunTheSame) {
  for (const Volume& v : kVolumes) {
    VolumeProblem setup(v, 4, static_cast<unsigned>(7 * v.sites() + v.connectivity));
    const Csc pairs = pairsOf(setup.lists(Weights::octave));
    for (const bool swap : {false, true})
      for (const bool guard : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << v.w << " x " << v.h << " x " << v.d << ", " << v.connectivity
                     << "-connected" << (swap ? ", swap" : ", expansion")
                     << (guard ? ", guard" : ""));
        // The general network on both (the grid solver's runs: grid_solver_test).
        ebq::Options o;
        o.moves = swap ? ebq::MoveKind::swap : ebq::MoveKind::expansion;
        o.guard = guard;
        o.solver = ebq::Solver::general;
        const ebq::Problem volume = setup.problem(Weights::octave, ebq::PairCostForm::table);
        ebq::Problem sparse = volume;
        sparse.neighborhood.form = ebq::NeighborhoodForm::pairs;
        sparse.neighborhood.pairs =
            ebq::PairListCsc{pairs.starts.data(), pairs.rows.data(), pairs.values.data(), 64, 64};
        expectSameRun(runCore(volume, o), runCore(sparse, o));
      }
  }
}

TEST(Volume, DepthOneIsThePlanarGrid) {
  struct Case {
    int w, h, planar, volume;
  } cases[] = {{5, 4, 4, 6},  {1, 6, 4, 6},  {6, 1, 4, 6},
               {5, 4, 8, 26}, {2, 7, 8, 26}, {6, 1, 8, 26}};
  for (const Case& c : cases) {
    const Volume v{c.w, c.h, 1, c.volume};
    VolumeProblem setup(v, 3, static_cast<unsigned>(c.w * 31 + c.h + c.planar));
    // The 2-D arrays of the same weights: rightWeights[s] and downWeights[s]
    // at the pair's first site, the anti-diagonal s -- s + w - 1 at s.
    const int n = v.sites();
    std::vector<float> right(n, kNaN), down(n, kNaN), diagonal(n, kNaN), anti(n, kNaN);
    for (int s = 0; s < n; ++s) {
      right[s] = setup.octave.at(v, s, 0);
      down[s] = setup.octave.at(v, s, 1);
      if (c.volume == 26) {
        diagonal[s] = setup.octave.at(v, s, 2);
        anti[s] = setup.python.at(v, s, 3);
      }
    }
    for (ebq::PairCostForm form : {ebq::PairCostForm::table, ebq::PairCostForm::gatedGuided})
      for (const bool swap : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", " << c.planar << " vs "
                                        << c.volume << (swap ? ", swap" : ", expansion"));
        ebq::Options o;
        o.moves = swap ? ebq::MoveKind::swap : ebq::MoveKind::expansion;
        o.solver = ebq::Solver::general;
        ebq::Problem planar = setup.problem(Weights::unit, form);
        ebq::GridNeighborhood& g = planar.neighborhood.grid;
        g.connectivity = 4;
        g.rightWeights = right.data();
        g.downWeights = down.data();
        ebq::GridPairs eight;
        if (c.planar == 8) {
          ebq::eightConnectedPairs(g, diagonal.data(), anti.data(), eight);
          planar.neighborhood.form = ebq::NeighborhoodForm::pairs;
          planar.neighborhood.pairs = eight.view();
        }
        const CoreRun expected = runCore(planar, o);
        for (Weights w : {Weights::octave, Weights::python}) {
          SCOPED_TRACE(nameOf(w));
          expectSameRun(runCore(setup.problem(w, form), o), expected);
          ebq::Problem named = setup.problem(w, form);
          named.neighborhood.grid.connectivity = c.planar;
          expectSameRun(runCore(named, o), expected);
        }
      }
  }
}

}  // namespace
