// The optimizer against independent answers: every cost kind gives the same
// labels and energies, two-label runs reach the brute-force minimum, and
// converged runs are local minima for every single move.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ebq/optimizer.h"
#include "energy_model.h"
#include "optimizer_checks.h"

namespace {

using ebq::CostValue;
using ebq::DUvuverovuzizu;
using ebq::DUvuverovuzizuGeneralGraph;
using ebq::LabelIndex;
using ebq::SiteIndex;
using ebqtest::labelsOf;

// Registers the edges only. Callers still have to install both cost terms and set the starting
// labels before a run.
std::unique_ptr<DUvuverovuzizuGeneralGraph> graphOf(const ebqtest::Problem& p) {
  auto g = std::make_unique<DUvuverovuzizuGeneralGraph>(p.numSites, p.numLabels);
  for (const auto& e : p.edges) g->addNeighborPair(e.a, e.b, e.weight);
  return g;
}

// ---- every kind alike ---------------------------------------------------------------

const ebqtest::Problem* current = nullptr;  // read by the plain functions below

// A plain function receives no context, so it depends on current being set before any optimizer
// that uses it runs.
CostValue dataFn(SiteIndex s, LabelIndex l) { return current->dataCost(s, l); }
CostValue dataFnWithContext(SiteIndex s, LabelIndex l, void* p) {
  return static_cast<const ebqtest::Problem*>(p)->dataCost(s, l);
}
CostValue pairFn(SiteIndex, SiteIndex, LabelIndex l1, LabelIndex l2) {
  return current->pairCost(l1, l2);
}
CostValue pairFnWithContext(SiteIndex, SiteIndex, LabelIndex l1, LabelIndex l2, void* p) {
  return static_cast<const ebqtest::Problem*>(p)->pairCost(l1, l2);
}
struct DataObject : ebq::DataCostObject {
  CostValue cost(SiteIndex s, LabelIndex l) override { return current->dataCost(s, l); }
};
struct PairObject : ebq::PairCostObject {
  CostValue cost(SiteIndex, SiteIndex, LabelIndex l1, LabelIndex l2) override {
    return current->pairCost(l1, l2);
  }
};

using Install = std::function<void(DUvuverovuzizu&, ebqtest::Problem&)>;
// The optimizer is handed the address of these objects, so they live at namespace scope and
// outlast every graph built in the tests.
DataObject dataObject;
PairObject pairObject;

// Every entry installs the same costs by another route. Entry 0, the table, is the reference the
// others are measured against, so it has to stay first.
const std::vector<std::pair<const char*, Install>> dataKinds = {
    {"table", [](DUvuverovuzizu& o, ebqtest::Problem& p) { o.setDataCostTable(p.data.data()); }},
    {"table record",
     [](DUvuverovuzizu& o, ebqtest::Problem& p) {
       // The record carries the number of labels next to the pointer, whereas the call above
       // passes the pointer alone.
       o.setDataCostTable({p.data.data(), p.numLabels});
     }},
    {"function", [](DUvuverovuzizu& o, ebqtest::Problem&) { o.setDataCostFn(dataFn); }},
    {"context", [](DUvuverovuzizu& o,
                   ebqtest::Problem& p) { o.setDataCostFnWithContext(dataFnWithContext, &p); }},
    {"context record",
     [](DUvuverovuzizu& o, ebqtest::Problem& p) {
       o.setDataCostFnWithContext({dataFnWithContext, &p});
     }},
    {"object", [](DUvuverovuzizu& o, ebqtest::Problem&) { o.setDataCostObject(&dataObject); }},
    {"at",
     [](DUvuverovuzizu& o, ebqtest::Problem& p) {
       // Writes every site and label combination, so that no cost is left at whatever an unset
       // entry would hold.
       for (int s = 0; s < p.numSites; ++s)
         for (int l = 0; l < p.numLabels; ++l) o.setDataCostAt(s, l, p.dataCost(s, l));
     }},
};
const std::vector<std::pair<const char*, Install>> pairKinds = {
    {"table", [](DUvuverovuzizu& o, ebqtest::Problem& p) { o.setPairCostTable(p.pair.data()); }},
    {"table record",
     [](DUvuverovuzizu& o, ebqtest::Problem& p) {
       o.setPairCostTable({p.pair.data(), p.numLabels});
     }},
    {"function", [](DUvuverovuzizu& o, ebqtest::Problem&) { o.setPairCostFn(pairFn); }},
    {"context", [](DUvuverovuzizu& o,
                   ebqtest::Problem& p) { o.setPairCostFnWithContext(pairFnWithContext, &p); }},
    {"context record",
     [](DUvuverovuzizu& o, ebqtest::Problem& p) {
       o.setPairCostFnWithContext({pairFnWithContext, &p});
     }},
    {"object", [](DUvuverovuzizu& o, ebqtest::Problem&) { o.setPairCostObject(&pairObject); }},
    {"at",
     [](DUvuverovuzizu& o, ebqtest::Problem& p) {
       // The first label selects the row, as in pairCost(a, b). Swapping the two would go
       // unnoticed only with a symmetric table.
       for (int a = 0; a < p.numLabels; ++a)
         for (int b = 0; b < p.numLabels; ++b) o.setPairCostAt(a, b, p.pairCost(a, b));
     }},
};

struct RunResult {
  std::vector<int> expansionLabels, swapLabels;
  float expansionEnergy, swapEnergy;
};

// Each algorithm gets its own graph, so the swap run starts from the same labels as the expansion
// run and not from its result.
RunResult runBoth(ebqtest::Problem& p, const Install& data, const Install& pair) {
  RunResult r;
  for (bool swap : {false, true}) {
    auto g = graphOf(p);
    data(*g, p);
    pair(*g, p);
    // A fixed mixed start, so that runs with different cost kinds are comparable. With 5 labels
    // the sites begin 0, 2, 4, 1, 3.
    for (SiteIndex s = 0; s < p.numSites; ++s) g->labeling[s] = (s * 7) % p.numLabels;
    const float e = swap ? g->runSwap(10) : g->runExpansion(10);
    (swap ? r.swapEnergy : r.expansionEnergy) = e;
    (swap ? r.swapLabels : r.expansionLabels) = labelsOf(*g);
  }
  return r;
}

TEST(CostKinds, EveryKindGivesTheSameLabelsAndEnergies) {
  ebqtest::Problem p = ebqtest::randomProblem(21, 30, 5, 0.15, false);
  // Must come before the first run, since the function and object kinds read their costs through
  // this pointer.
  current = &p;
  const RunResult reference = runBoth(p, dataKinds[0].second, pairKinds[0].second);
  const auto lists = ebqtest::generalGraphLists(p.numSites, p.edges);
  // Agreement between the kinds alone could hide an error they share, so the reference energies
  // are first checked against a separate evaluation of the final labels.
  EXPECT_EQ(reference.expansionEnergy,
            ebqtest::totalEnergy(p, lists, reference.expansionLabels.data()));
  EXPECT_EQ(reference.swapEnergy, ebqtest::totalEnergy(p, lists, reference.swapLabels.data()));
  // Each data kind with the pair table, each pair kind with the data table.
  for (int term = 0; term < 2; ++term) {
    const auto& kinds = term == 0 ? dataKinds : pairKinds;
    // Only one term varies at a time while the other stays a table, so a mismatch points to a
    // single kind.
    for (const auto& [name, install] : kinds) {
      SCOPED_TRACE(std::string(term == 0 ? "data " : "pair ") + name);
      const RunResult r = term == 0 ? runBoth(p, install, pairKinds[0].second)
                                    : runBoth(p, dataKinds[0].second, install);
      // Exact equality is intended, for the energies too: every kind supplies the same float
      // values, so no rounding difference is acceptable.
      EXPECT_EQ(r.expansionLabels, reference.expansionLabels);
      EXPECT_EQ(r.swapLabels, reference.swapLabels);
      EXPECT_EQ(r.expansionEnergy, reference.expansionEnergy);
      EXPECT_EQ(r.swapEnergy, reference.swapEnergy);
    }
  }
}

// ---- global and local minima ----------------------------------------------------------

TEST(Minima, TwoLabelRunsReachTheBruteForceMinimum) {
  // Whole-number costs: the energies are exact, so the minimum compares
  // exactly. With two labels a converged expansion run and one swap move
  // are both exact.
  for (unsigned seed = 1; seed <= 24; ++seed) {
    // Seed 1 gives 3 sites, seed 12 gives 14 and seed 13 wraps round to 2. The cap keeps the
    // exhaustive search to at most 2^14 = 16384 labelings.
    const int sites = 2 + static_cast<int>(seed % 13);  // 2 to 14
    ebqtest::Problem p = ebqtest::randomProblem(seed, sites, 2, 0.35, true);
    const auto lists = ebqtest::generalGraphLists(p.numSites, p.edges);
    const float minimum = ebqtest::bruteForceMinimum(p, lists);
    for (bool swap : {false, true}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << sites << " sites"
                                      << (swap ? ", swap" : ", expansion"));
      auto g = graphOf(p);
      g->setDataCostTable(p.data.data());
      g->setPairCostTable(p.pair.data());
      // Alternating labels are an arbitrary start; the minimum has to be reached from there
      // whatever its shape.
      for (SiteIndex s = 0; s < p.numSites; ++s) g->labeling[s] = s % 2;
      EXPECT_EQ(swap ? g->runSwap(20) : g->runExpansion(20), minimum);
    }
  }
}

TEST(Minima, ConvergedRunsAdmitNoLowerSingleMove) {
  // Fractional costs; a converged run is one whose last sweep changed no
  // label. The enumerated moves may undercut it only by rounding.
  const float tolerance = 1e-4f;
  for (unsigned seed = 100; seed < 112; ++seed) {
    // Even seeds use 3 labels and odd seeds 4. With 7 sites, one expansion has at most 2^7 = 128
    // outcomes to enumerate.
    ebqtest::Problem p = ebqtest::randomProblem(seed, 7, 3 + seed % 2, 0.4, false);
    const auto lists = ebqtest::generalGraphLists(p.numSites, p.edges);
    for (bool swap : {false, true}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (swap ? ", swap" : ", expansion"));
      auto g = graphOf(p);
      g->setDataCostTable(p.data.data());
      g->setPairCostTable(p.pair.data());
      for (SiteIndex s = 0; s < p.numSites; ++s) g->labeling[s] = (s * 5) % p.numLabels;
      float energy = swap ? g->runSwap(50) : g->runExpansion(50);
      // A run stops once the energy no longer falls, but its last sweep may still have changed
      // labels at equal energy, as a tied swap does. Further sweeps continue until one leaves the
      // labels alone, with a limit of 20 in case ties keep moving them.
      for (int extra = 0; extra < 20; ++extra) {
        const auto before = labelsOf(*g);
        energy = swap ? g->swapSweep() : g->expansionSweep();
        if (labelsOf(*g) == before) break;
      }
      const auto labels = labelsOf(*g);
      // The checks below compare against this energy, so it must be the true energy of the labels;
      // a wrong value would make them meaningless, hence the assertion that ends the test.
      ASSERT_EQ(energy, ebqtest::totalEnergy(p, lists, labels.data()));
      for (int a = 0; a < p.numLabels; ++a) {
        if (!swap) {
          EXPECT_GE(ebqtest::bestExpansionMove(p, lists, labels, a), energy - tolerance) << a;
          continue;
        }
        // Swapping a with b offers the same labelings as swapping b with a, so each unordered pair
        // is tried once: 3 pairs for 3 labels, 6 for 4.
        for (int b = a + 1; b < p.numLabels; ++b)
          EXPECT_GE(ebqtest::bestSwapMove(p, lists, labels, a, b), energy - tolerance)
              << a << "," << b;
      }
    }
  }
}

}  // namespace
