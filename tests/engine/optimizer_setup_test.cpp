// Construction, cost setters, readiness and the owned tables of the optimizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alloc_faults.h"
#include "ebq/optimizer.h"
#include "optimizer_checks.h"

namespace {

using ebq::CostValue;
using ebq::DUvuverovuzizu;
using ebq::DUvuverovuzizuGeneralGraph;
using ebq::DUvuverovuzizuGridGraph;
using ebq::LabelIndex;
using ebq::SiteIndex;
using ebqtest::AllocationFaults;
using ebqtest::messageOf;

// Builds tiny optimizers and checks three things: what a constructor leaves behind, that each cost
// term takes one source and refuses a second, and which error each operation gives while a term is
// missing. Installed costs are not read back directly: the tests compute the data or pair energy
// over the current labels and compare it with a value worked out by hand. Failures go through
// messageOf, whose result is empty when the call raised nothing. Where allocation faults are
// injected, a scoped guard limits them to the call under test.
const std::string kData = "Data Costs are already initialized";
const std::string kPair = "Smoothness Costs are already initialized";

TEST(OptimizerConstruction, StartsWithZeroLabelsIdleSitesAndIdentityOrder) {
  DUvuverovuzizuGeneralGraph g(5, 3);
  EXPECT_EQ(g.siteCount(), 5);
  EXPECT_EQ(g.labelCount(), 3);
  for (SiteIndex s = 0; s < 5; ++s) {
    EXPECT_EQ(g.labeling[s], 0);
    // -1 marks a site that takes part in no move; the last test here relies on the same value
    // after refused moves.
    EXPECT_EQ(g.activeIndexArray()[s], -1);
  }
  for (LabelIndex l = 0; l < 3; ++l) EXPECT_EQ(g.labelOrderArray()[l], l);
  // Neither term is installed yet, and the pair term is the one named.
  EXPECT_EQ(messageOf([&] { g.readyToOptimize(); }), "Smoothness term is not set up yet!");
}

TEST(OptimizerConstruction, RefusesCountsThatCannotBeAllocated) {
  struct Case {
    const char* name;
    SiteIndex sites;
    LabelIndex labels;
  } cases[] = {{"negative sites", -1, 2}, {"negative labels", 3, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The object is built inside the lambda because the constructor itself has to throw. A
    // negative count gives the same message as a failed allocation.
    EXPECT_EQ(messageOf([&] { DUvuverovuzizuGeneralGraph g(c.sites, c.labels); }),
              "Not enough memory");
  }
}

TEST(OptimizerConstruction, FreesWhatItObtainedWhenAnArrayIsRefused) {
  // Each of the three arrays fails in turn; the sanitizer build checks that
  // the ones obtained are freed.
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // The first k allocations succeed and the later ones are refused, so k = 2 leaves two arrays
    // to be freed when the third fails. The guard ends with each iteration, which restarts the
    // count.
    const auto faults = AllocationFaults::allAfter(k);
    EXPECT_EQ(messageOf([] { DUvuverovuzizuGeneralGraph g(4, 2); }), "Not enough memory");
  }
}

TEST(OptimizerConstruction, SeedsTheGeneratorWithTheCurrentTime) {
  // Retried when the clock moves on to the next second in between.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Reading the clock on both sides of the construction brackets the constructor's own reading:
    // if both give the same second, the seed must have been that second.
    const std::time_t before = std::time(nullptr);
    DUvuverovuzizuGeneralGraph g(1, 1);
    // This has to be the first draw after construction, since any other call to rand in between
    // would shift the sequence being compared.
    const int drawn = std::rand();
    if (std::time(nullptr) != before) continue;
    // Seeding again with the same second replays the sequence, so the next draw must equal the one
    // taken after the constructor.
    std::srand(static_cast<unsigned>(before));
    EXPECT_EQ(drawn, std::rand());
    return;
  }
  FAIL() << "the clock never stood still for a construction";
}

// ---- setters -------------------------------------------------------------------

// Each way of installing a data source gives every (site, label) the cost
// `value`, so the installed form can be told from the data energy.
struct DataForm {
  const char* name;
  std::function<void(DUvuverovuzizu&)> install;
  // Each form in a list has its own value, so an energy that came from the wrong source cannot
  // match by accident.
  float value;
};

float constantCost(SiteIndex, LabelIndex) { return 3.0f; }
// The context must point to a live float; the fixture passes the address of one of its members.
float contextCost(SiteIndex, LabelIndex, void* context) { return *static_cast<float*>(context); }
float pairConstant(SiteIndex, SiteIndex, LabelIndex, LabelIndex) { return 3.0f; }
float pairContext(SiteIndex, SiteIndex, LabelIndex, LabelIndex, void* context) {
  return *static_cast<float*>(context);
}
// The zero functions only fill the term that is not being measured. Without them the readiness
// check would refuse to compute either energy.
float pairZero(SiteIndex, SiteIndex, LabelIndex, LabelIndex) { return 0.0f; }
float dataZero(SiteIndex, LabelIndex) { return 0.0f; }

struct ConstantData : ebq::DataCostObject {
  CostValue cost(SiteIndex, LabelIndex) override { return 6.0f; }
};
struct ConstantPair : ebq::PairCostObject {
  CostValue cost(SiteIndex, SiteIndex, LabelIndex, LabelIndex) override { return 6.0f; }
};

// Two sites, two labels, one edge {0, 1} of weight 1: the data energy is
// twice the installed data cost, the pair energy the installed pair cost.
class SetterTest : public ::testing::Test {
 protected:
  // Four entries serve both terms: 2 sites x 2 labels as a data table, 2 x 2 labels as a pair
  // table.
  std::vector<float> ones = std::vector<float>(4, 1.0f);
  // stride 3: the entries read for label 0 are 0 and 3
  std::vector<float> strided = {2.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f};
  float four = 4.0f;
  float five = 5.0f;
  ConstantData dataObject;
  ConstantPair pairObject;

  // The lambdas capture the fixture and hand out pointers to its members, so the list must not
  // outlive the test that asked for it.
  std::vector<DataForm> dataForms() {
    return {
        {"table", [this](DUvuverovuzizu& o) { o.setDataCostTable(ones.data()); }, 1.0f},
        {"table record",
         [this](DUvuverovuzizu& o) {
           // With stride 3, site 1 starts at index 3, where the cost is 2. Reading the table as if
           // it were packed would take index 2 and find 0.
           o.setDataCostTable({strided.data(), 3});
         },
         2.0f},
        {"function", [](DUvuverovuzizu& o) { o.setDataCostFn(constantCost); }, 3.0f},
        {"context", [this](DUvuverovuzizu& o) { o.setDataCostFnWithContext(contextCost, &four); },
         4.0f},
        {"context record",
         [this](DUvuverovuzizu& o) {
           o.setDataCostFnWithContext({contextCost, &five});
         },
         5.0f},
        {"object", [this](DUvuverovuzizu& o) { o.setDataCostObject(&dataObject); }, 6.0f},
        {"at",
         [](DUvuverovuzizu& o) {
           o.setDataCostAt(0, 0, 7.0f);
           // Both sites need an entry because the measured energy is halved: (7 + 7) / 2 = 7,
           // while a single entry would give 3.5.
           o.setDataCostAt(1, 0, 7.0f);
         },
         7.0f},
    };
  }
  std::vector<DataForm> pairForms() {
    return {
        {"table", [this](DUvuverovuzizu& o) { o.setPairCostTable(ones.data()); }, 1.0f},
        {"table record",
         [this](DUvuverovuzizu& o) {
           o.setPairCostTable({strided.data(), 3});
         },
         2.0f},
        {"function", [](DUvuverovuzizu& o) { o.setPairCostFn(pairConstant); }, 3.0f},
        {"context", [this](DUvuverovuzizu& o) { o.setPairCostFnWithContext(pairContext, &four); },
         4.0f},
        {"context record",
         [this](DUvuverovuzizu& o) {
           o.setPairCostFnWithContext({pairContext, &five});
         },
         5.0f},
        {"object", [this](DUvuverovuzizu& o) { o.setPairCostObject(&pairObject); }, 6.0f},
        {"at", [](DUvuverovuzizu& o) { o.setPairCostAt(0, 0, 7.0f); }, 7.0f},
    };
  }
  // Both sites start with label 0, so every energy measured on this graph reads the costs of label
  // 0 only.
  static std::unique_ptr<DUvuverovuzizuGeneralGraph> twoSites() {
    auto g = std::make_unique<DUvuverovuzizuGeneralGraph>(2, 2);
    g->addNeighborPair(0, 1, 1.0f);
    return g;
  }
};

// Each term in turn: every form is read as installed, and a second source
// of any form is refused while the first stays in force.
TEST_F(SetterTest, EveryFormIsReadAsInstalledAndASecondSourceIsRefused) {
  for (bool dataTerm : {true, false}) {
    const auto forms = dataTerm ? dataForms() : pairForms();
    const std::string refusal = dataTerm ? kData : kPair;
    // The other term gets a zero function; the installed one is measured.
    auto prepare = [&] {
      // A fresh graph for each first form is needed because an installed source cannot be
      // replaced.
      auto g = twoSites();
      if (dataTerm)
        g->setPairCostFn(pairZero);
      else
        g->setDataCostFn(dataZero);
      return g;
    };
    auto measured = [&](DUvuverovuzizu& g) {
      // The data energy sums two sites and is halved to give one cost; the pair energy has one
      // edge of weight 1 and is that cost already.
      return dataTerm ? g.dataEnergy() / 2.0f : g.pairEnergy();
    };
    for (const DataForm& first : forms) {
      SCOPED_TRACE(std::string(dataTerm ? "data " : "pair ") + first.name);
      auto g = prepare();
      first.install(*g);
      EXPECT_EQ(measured(*g), first.value);
      for (const DataForm& second : forms) {
        // The forms are recognised by name, so renaming "at" in either list would make this pair
        // run and expect a refusal that does not come.
        const bool bothAt =
            std::strcmp(first.name, "at") == 0 && std::strcmp(second.name, "at") == 0;
        if (bothAt) continue;  // later "At" calls only set entries
        SCOPED_TRACE(std::string("then ") + second.name);
        EXPECT_EQ(messageOf([&] { second.install(*g); }), refusal);
        // Measuring again after the refusal shows that the rejected call did not overwrite the
        // first source.
        EXPECT_EQ(measured(*g), first.value);
      }
    }
  }
}

TEST_F(SetterTest, ADirectionalGridTableIsRefusedAfterAPairSource) {
  DUvuverovuzizuGridGraph grid(2, 2, 2);
  grid.setPairCostFn(pairConstant);
  grid.setDataCostFn(dataZero);
  // Weights other than 1 expose a partial update: if they were kept while the function stayed, the
  // energy would be 4 x 3 x 5 = 60 instead of 12.
  const float weights[4] = {5.0f, 5.0f, 5.0f, 5.0f};
  EXPECT_EQ(messageOf([&] { grid.setPairCostTableDirectional(ones.data(), weights, weights); }),
            kPair);
  // Still the function with unit weights: 4 edges of cost 3.
  EXPECT_EQ(grid.pairEnergy(), 12.0f);
}

TEST(OwnedTables, UnsetEntriesAreZeroAndTheLastValueWins) {
  DUvuverovuzizuGeneralGraph g(2, 3);
  g.addNeighborPair(0, 1, 1.0f);
  g.setDataCostAt(1, 2, 4.0f);
  // The second call replaces the entry and does not add to it: 9 is expected below, not 13.
  g.setDataCostAt(1, 2, 9.0f);
  g.setPairCostAt(2, 1, 5.0f);
  struct Case {
    LabelIndex label0, label1;
    float data, pair;
  } cases[] = {
      {0, 0, 0.0f, 0.0f},
      {1, 2, 9.0f, 5.0f},  // site 1 is the larger: entry (2, 1)
      {2, 1, 0.0f, 0.0f},  // entry (1, 2) was never set
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.label0 << "," << c.label1);
    // Labels are written straight into the public array, and the energies must follow them without
    // any further call.
    g.labeling[0] = c.label0;
    g.labeling[1] = c.label1;
    EXPECT_EQ(g.dataEnergy(), c.data);
    EXPECT_EQ(g.pairEnergy(), c.pair);
  }
}

TEST(OwnedTables, SizesBeyondTheIndexRangeAreRefusedAndChangeNothing) {
  {
    // Construction succeeds because the sites and labels are only multiplied together once a data
    // table is needed; 2.8e9 is above 2147483647, the largest signed 32-bit value.
    DUvuverovuzizuGeneralGraph g(70000, 40000);  // 2.8e9 data entries
    EXPECT_EQ(messageOf([&] { g.setDataCostAt(0, 0, 1.0f); }), "Not enough memory");
    // This call is outside messageOf, so a term wrongly left marked as installed would throw here
    // and fail the test.
    g.setDataCostFn(constantCost);  // still free to install
  }
  {
    // The pair table depends on labels alone, 50000 x 50000, so one site is enough to reach the
    // limit.
    DUvuverovuzizuGeneralGraph g(1, 50000);  // 2.5e9 pair entries
    EXPECT_EQ(messageOf([&] { g.setPairCostAt(0, 0, 1.0f); }), "Not enough memory");
    g.setPairCostFn(pairConstant);
  }
}

TEST(OwnedTables, ARefusedRecordLeavesTheTermEmpty) {
  // The record (or owned table) allocation fails; the setter throws and the
  // term can still be installed afterwards.
  const std::vector<std::function<void(DUvuverovuzizu&)>> setters = {
      [](DUvuverovuzizu& o) { o.setDataCostFn(constantCost); },
      [](DUvuverovuzizu& o) { o.setDataCostAt(0, 0, 1.0f); },
      [](DUvuverovuzizu& o) { o.setPairCostFn(pairConstant); },
      [](DUvuverovuzizu& o) { o.setPairCostAt(0, 0, 1.0f); },
  };
  for (std::size_t i = 0; i < setters.size(); ++i) {
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(testing::Message() << "setter " << i << ", failing allocation " << k);
      // Built before the guard, so its own arrays are not counted among the allocations that fail.
      DUvuverovuzizuGeneralGraph g(2, 2);
      std::string message;
      {
        // k = 0 refuses the first allocation and k = 1 the second, which reaches the setters that
        // need both a record and a table. The guard is gone before the setter is retried.
        const auto faults = AllocationFaults::allAfter(k);
        message = messageOf([&] { setters[i](g); });
      }
      if (message.empty()) continue;  // the function kinds allocate only once
      EXPECT_EQ(message, "Not enough memory");
      // The retry would throw if the failed attempt had left the term half installed.
      setters[i](g);
    }
  }
}

// ---- readiness -------------------------------------------------------------------

TEST(Readiness, ReportsTheMissingPairTermFirst) {
  const std::vector<std::pair<const char*, std::function<void(DUvuverovuzizu&)>>> checks = {
      {"readyToOptimize", [](DUvuverovuzizu& o) { o.readyToOptimize(); }},
      {"dataEnergy", [](DUvuverovuzizu& o) { o.dataEnergy(); }},
      {"pairEnergy", [](DUvuverovuzizu& o) { o.pairEnergy(); }},
      {"totalEnergy", [](DUvuverovuzizu& o) { o.totalEnergy(); }},
      {"runExpansion", [](DUvuverovuzizu& o) { o.runExpansion(3); }},
      {"runSwap", [](DUvuverovuzizu& o) { o.runSwap(3); }},
      {"expandLabel", [](DUvuverovuzizu& o) { o.expandLabel(1); }},
      {"swapLabels", [](DUvuverovuzizu& o) { o.swapLabels(0, 1); }},
  };
  struct Case {
    const char* name;
    bool data, pair;
    const char* message;
  } cases[] = {
      {"neither", false, false, "Smoothness term is not set up yet!"},
      {"data only", true, false, "Smoothness term is not set up yet!"},
      {"pair only", false, true, "Data term is not set up yet!"},
      {"both", true, true, ""},
  };
  for (const Case& c : cases)
    for (const auto& [what, checkOf] : checks)
      for (bool grid : {false, true}) {
        // A lambda may not capture a structured binding before C++20.
        const auto& check = checkOf;
        SCOPED_TRACE(std::string(c.name) + ", " + what + (grid ? ", grid" : ", general graph"));
        // Held through the base class so that the same checks run on both kinds of neighbourhood.
        std::unique_ptr<DUvuverovuzizu> o;
        if (grid)
          o = std::make_unique<DUvuverovuzizuGridGraph>(2, 1, 2);
        else
          o = std::make_unique<DUvuverovuzizuGeneralGraph>(2, 2);
        if (c.data) o->setDataCostFn(constantCost);
        if (c.pair) o->setPairCostFn(pairConstant);
        // With both terms present the expected message is empty, so the operations, full runs
        // included, must complete without an error.
        EXPECT_EQ(messageOf([&] { check(*o); }), c.message);
      }
}

// A neighbourhood whose readiness check answers false instead of throwing.
class NeverReady : public DUvuverovuzizuGeneralGraph {
 public:
  NeverReady() : DUvuverovuzizuGeneralGraph(2, 2) {}
  // Replaces the check that throws, so each caller has to handle the false answer itself and raise
  // its own message.
  bool readyToOptimize() override { return false; }
};

TEST(Readiness, AFalseAnswerIsReportedByEachOperation) {
  NeverReady o;
  // Energies and whole runs share this text, while single moves use the other one.
  const char* energy = "Not ready to optimize yet. Set up data and smooth costs first";
  const char* move = "Set up data and smoothness terms first. ";
  // One-site list for the moves restricted to given sites.
  const SiteIndex site = 0;
  const std::vector<std::pair<std::function<void()>, const char*>> cases = {
      {[&] { o.dataEnergy(); }, energy},
      {[&] { o.pairEnergy(); }, energy},
      {[&] { o.totalEnergy(); }, energy},
      {[&] { o.runExpansion(1); }, energy},
      {[&] { o.runSwap(1); }, energy},
      {[&] { o.expandLabel(1); }, move},
      {[&] { o.expandLabelOnSites(1, &site, 1); }, move},
      {[&] { o.swapLabels(0, 1); }, move},
      {[&] { o.swapLabelsOnSites(0, 1, &site, 1, nullptr, 0); }, move},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messageOf(cases[i].first), cases[i].second);
    // A refused move must not leave the site marked as active, or a later move would start from a
    // stale index.
    EXPECT_EQ(o.activeIndexArray()[0], -1);
  }
}

}  // namespace
