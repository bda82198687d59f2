// Determinism probe for the engine: a fixed set of problems (general graph
// and grid; expansion and swap; tables, functions, a function with context
// and objects as cost sources) whose costs and weights are not exact in
// binary, so that every rounding of every sum shows in the energies. Every
// build (Release, sanitizers, -O0, clang) must print the committed lines of
// expected.txt exactly; see probe_report.h.
#include <cstdint>
#include <vector>

#include "ebq/optimizer.h"
#include "probe_report.h"
#include "problems.h"

namespace {

using ebq::CostValue;
using ebq::LabelIndex;
using ebq::SiteIndex;

// k / 7 for a random k: rarely exact in single precision.
float inexact(ebqtest::Lcg& rng, std::int32_t limit) {
  return static_cast<float>(rng.below(limit * 64)) / 7.0f;
}

std::vector<std::int32_t> labelsOf(const ebq::DUvuverovuzizu& optimizer) {
  std::vector<std::int32_t> labels;
  for (SiteIndex s = 0; s < optimizer.siteCount(); ++s) labels.push_back(optimizer.labelOf(s));
  return labels;
}

struct Costs {
  std::int32_t labels;
  std::vector<float> data;  // site after site
  std::vector<float> pair;  // label after label
};

Costs makeCosts(ebqtest::Lcg& rng, std::int32_t sites, std::int32_t labels) {
  Costs c{labels, {}, {}};
  for (std::int32_t i = 0; i < sites * labels; ++i) c.data.push_back(inexact(rng, 20));
  for (std::int32_t i = 0; i < labels * labels; ++i) c.pair.push_back(inexact(rng, 6));
  return c;
}

CostValue dataFromContext(SiteIndex s, LabelIndex l, void* context) {
  const Costs* c = static_cast<const Costs*>(context);
  return c->data[static_cast<std::size_t>(s) * static_cast<std::size_t>(c->labels) +
                 static_cast<std::size_t>(l)];
}

struct SiteScaledPotts final : ebq::PairCostObject {
  CostValue cost(SiteIndex s1, SiteIndex s2, LabelIndex l1, LabelIndex l2) override {
    return l1 == l2 ? 0.0f : 1.0f + static_cast<float>((s1 + s2) % 3) / 3.0f;
  }
};
struct TableObject final : ebq::DataCostObject {
  const Costs* costs;
  CostValue cost(SiteIndex s, LabelIndex l) override {
    return dataFromContext(s, l, const_cast<Costs*>(costs));
  }
};

// A general graph with many repeated and long neighbour lists (more than four
// entries per site, so the chunked neighbour order matters).
void addRandomPairs(ebq::DUvuverovuzizuGeneralGraph& optimizer, ebqtest::Lcg& rng,
                    std::int32_t pairs) {
  const SiteIndex sites = optimizer.siteCount();
  for (std::int32_t k = 0; k < pairs; ++k) {
    const SiteIndex a = rng.below(sites);
    SiteIndex b = rng.below(sites - 1);
    if (b >= a) ++b;
    optimizer.addNeighborPair(a, b, 0.05f + inexact(rng, 3) / 9.0f);
  }
}

enum class Moves { expansion, swap };

// Random initial labels, then a run of at most 10 sweeps; reports the labels
// and the energies before and after.
void runAndReport(ebqprobe::Report& report, const char* problem, ebq::DUvuverovuzizu& optimizer,
                  ebqtest::Lcg& rng, Moves moves) {
  for (SiteIndex s = 0; s < optimizer.siteCount(); ++s)
    optimizer.setLabelOf(s, rng.below(optimizer.labelCount()));
  const float before = optimizer.totalEnergy();
  if (moves == Moves::expansion)
    optimizer.runExpansion(10);
  else
    optimizer.runSwap(10);
  report.add(problem, labelsOf(optimizer), before, optimizer.totalEnergy());
}

void generalExpansion(ebqprobe::Report& report) {
  ebqtest::Lcg rng(101);
  const Costs c = makeCosts(rng, 80, 7);
  ebq::DUvuverovuzizuGeneralGraph optimizer(80, 7);
  optimizer.setDataCostTable(c.data.data());
  optimizer.setPairCostFn(ebqtest::truncatedLinear);
  addRandomPairs(optimizer, rng, 300);
  runAndReport(report, "engine.general_expansion_table_fn", optimizer, rng, Moves::expansion);
}

void generalSwap(ebqprobe::Report& report) {
  ebqtest::Lcg rng(202);
  Costs c = makeCosts(rng, 70, 6);
  ebq::DUvuverovuzizuGeneralGraph optimizer(70, 6);
  optimizer.setDataCostFnWithContext(dataFromContext, &c);
  optimizer.setPairCostTable(c.pair.data());  // not symmetric
  addRandomPairs(optimizer, rng, 260);
  runAndReport(report, "engine.general_swap_context_table", optimizer, rng, Moves::swap);
}

void gridExpansion(ebqprobe::Report& report) {
  constexpr std::int32_t width = 20, height = 15, labels = 5;
  ebqtest::Lcg rng(303);
  const Costs c = makeCosts(rng, width * height, labels);
  std::vector<float> table, down, right;
  for (LabelIndex a = 0; a < labels; ++a)
    for (LabelIndex b = 0; b < labels; ++b)
      table.push_back(static_cast<float>((a - b) * (a - b) < 4 ? (a - b) * (a - b) : 4));
  for (std::int32_t s = 0; s < width * height; ++s) {
    down.push_back(0.1f + inexact(rng, 2));
    right.push_back(0.1f + inexact(rng, 2));
  }
  ebq::DUvuverovuzizuGridGraph optimizer(width, height, labels);
  for (SiteIndex s = 0; s < width * height; ++s)
    for (LabelIndex l = 0; l < labels; ++l) optimizer.setDataCostAt(s, l, c.data[s * labels + l]);
  optimizer.setPairCostTableDirectional(table.data(), down.data(), right.data());
  runAndReport(report, "engine.grid_expansion_at_directional", optimizer, rng, Moves::expansion);
}

void gridSwap(ebqprobe::Report& report) {
  constexpr std::int32_t width = 12, height = 10, labels = 8;
  ebqtest::Lcg rng(404);
  const Costs c = makeCosts(rng, width * height, labels);
  TableObject data;
  data.costs = &c;
  SiteScaledPotts pair;
  ebq::DUvuverovuzizuGridGraph optimizer(width, height, labels);
  optimizer.setDataCostObject(&data);
  optimizer.setPairCostObject(&pair);
  runAndReport(report, "engine.grid_swap_objects", optimizer, rng, Moves::swap);
}

}  // namespace

int main(int argc, char** argv) {
  ebqprobe::Report report;
  generalExpansion(report);
  generalSwap(report);
  gridExpansion(report);
  gridSwap(report);
  return report.finish(argc, argv);
}
