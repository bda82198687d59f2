// Fuzz target: the multi-label optimizer on arbitrary small problems.
//
// A problem is a general graph (0..40 sites, pairs registered one by one,
// repeated and self pairs included) or a grid (1..8 x 1..8), with 1..16
// labels, every data-cost kind and every pair-cost kind (tables in both
// setter forms, plain functions, functions with context, objects, the "At"
// setters, and the grid's per-edge weights), then either a run of expansion
// or swap sweeps or a sequence of single moves (also on given site lists).
//
// Properties, after every run or move:
//   - every site's neighbour list is, entry by entry, the one of the
//     neighbour-order model (ebqtest::generalGraphLists for pairs registered
//     one by one, ebqtest::gridLists for a grid): every registered edge at
//     both of its sites with its weight, in the model's order, and nothing
//     else;
//   - totalEnergy() (and the value a run returns) equals, bit for bit (any NaN
//     matching any NaN), the plain single-precision evaluation of the labels
//     over the model's lists (ebqtest::plainEnergy: the pair sum first, then
//     the data sum, then their sum);
//   - the labels stay within 0..numLabels-1;
//   - in "exact" problems the energy never rises: see monotoneFor().
//
// Exact problems use small integer costs, factors and weights, so every cost,
// product and sum in the energies and in the moves' flow networks is exact in
// single precision and a move finds a true minimum of the energy it builds.
// Other problems use arbitrary float bit patterns (NaN, infinities,
// subnormals, negative weights) and are only checked for the evaluation
// property and for finishing without a fault.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bits.h"
#include "ebq/optimizer.h"
#include "energy_model.h"
#include "fuzz_input.h"

namespace {

using ebq::CostValue;
using ebq::LabelIndex;
using ebq::SiteIndex;

struct Problem {
  bool exact = false;
  bool grid = false;
  std::int32_t width = 0, height = 0;
  SiteIndex sites = 0;
  LabelIndex labels = 0;
  std::vector<CostValue> data;       // data[s * labels + l]
  std::vector<CostValue> pairTable;  // pairTable[l1 * labels + l2]
  std::vector<CostValue>
      siteFactor;                    // function kinds: cost = table entry x factor of the two sites
  bool pairCostUsesSites = false;    // function and object kinds
  std::vector<ebqtest::Edge> pairs;  // general graph, in registration order
  bool directional = false;          // grid with per-edge weights
  std::vector<CostValue> down, right;
  std::vector<CostValue> strided;  // copies for the record forms with a wider stride
  std::int32_t dataStride = 0, pairStride = 0;
};

const Problem* problem = nullptr;  // for the cost kinds without a context

CostValue dataCost(SiteIndex s, LabelIndex l) {
  return problem->data[static_cast<std::size_t>(s) * static_cast<std::size_t>(problem->labels) +
                       static_cast<std::size_t>(l)];
}
// Symmetric in the sites, so with a symmetric table it is symmetric in
// (site, label) pairs as well.
CostValue pairCost(SiteIndex s1, SiteIndex s2, LabelIndex l1, LabelIndex l2) {
  const CostValue entry =
      problem->pairTable[static_cast<std::size_t>(l1) * static_cast<std::size_t>(problem->labels) +
                         static_cast<std::size_t>(l2)];
  if (!problem->pairCostUsesSites) return entry;
  const CostValue factor =
      problem->siteFactor[std::min(s1, s2)] * problem->siteFactor[std::max(s1, s2)];
  return entry * factor;
}
CostValue dataCostWithContext(SiteIndex s, LabelIndex l, void* context) {
  FUZZ_CHECK(context == problem);
  return dataCost(s, l);
}
CostValue pairCostWithContext(SiteIndex s1, SiteIndex s2, LabelIndex l1, LabelIndex l2,
                              void* context) {
  FUZZ_CHECK(context == problem);
  return pairCost(s1, s2, l1, l2);
}
struct DataObject final : ebq::DataCostObject {
  CostValue cost(SiteIndex s, LabelIndex l) override { return dataCost(s, l); }
};
struct PairObject final : ebq::PairCostObject {
  CostValue cost(SiteIndex s1, SiteIndex s2, LabelIndex l1, LabelIndex l2) override {
    return pairCost(s1, s2, l1, l2);
  }
};

class Checker {
 public:
  Checker(ebq::DUvuverovuzizu& optimizer, const Problem& p)
      : opt_(optimizer),
        p_(p),
        lists_(p.grid ? ebqtest::gridLists(p.width, p.height, p.right, p.down)
                      : ebqtest::generalGraphLists(p.sites, p.pairs)) {}

  // The plain evaluation of the current labels over the model's lists.
  float evaluate() const {
    std::vector<LabelIndex> labels;
    for (SiteIndex s = 0; s < p_.sites; ++s) labels.push_back(opt_.labelOf(s));
    return ebqtest::plainEnergy(lists_, labels, dataCost, pairCost).total;
  }

  // Checks the labels and the energy; returns the energy.
  float check(float reported) const {
    for (SiteIndex s = 0; s < p_.sites; ++s)
      FUZZ_CHECK(opt_.labelOf(s) >= 0 && opt_.labelOf(s) < p_.labels);
    const float plain = evaluate();
    FUZZ_CHECK(ebqtest::sameEnergy(reported, plain));
    FUZZ_CHECK(ebqtest::sameEnergy(opt_.totalEnergy(), plain));
    return plain;
  }

  // Every site's list equals the model's, entry by entry (weights bit for bit).
  void checkNeighborhood() const {
    for (SiteIndex s = 0; s < p_.sites; ++s) {
      std::int32_t count;
      const SiteIndex* neighbors;
      const CostValue* weights;
      opt_.neighborsOf(s, count, neighbors, weights);
      const ebqtest::NeighborList& model = lists_[s];
      FUZZ_CHECK(static_cast<std::size_t>(count) == model.size());
      for (std::int32_t j = 0; j < count; ++j) {
        FUZZ_CHECK(neighbors[j] == model[j].first);
        FUZZ_CHECK(ebqtest::bitsOf(weights[j]) == ebqtest::bitsOf(model[j].second));
      }
    }
  }

 private:
  ebq::DUvuverovuzizu& opt_;
  const Problem& p_;
  const ebqtest::NeighborLists lists_;  // the neighbour-order model of the problem
};

// A cost in an exact problem: a small integer.
CostValue smallInteger(ebqfuzz::FuzzInput& in, int low, int count) {
  return static_cast<CostValue>(low +
                                static_cast<int>(in.below(static_cast<std::uint32_t>(count))));
}

struct Guarantees {
  bool expansion;  // an expansion move never raises the energy
  bool swap;       // a swap move among sites labelled alpha or beta never does
};

// An expansion move minimises exactly an energy that equals the true energy
// at the current labelling (every active site keeps its label) and is never
// below it elsewhere: a pair term outside the representable limit is brought
// within it by raising its (0,1) or (1,0) cost only. So it never raises the
// energy, provided the move's terms are the true ones: non-negative weights
// and a pair cost that is symmetric in (site, label) (the move evaluates an
// edge to a site outside the move from the active site's side, the energy
// from the larger site's side). A swap move also starts at the current
// labelling, but there the active neighbours labelled alpha and beta sit at
// (0,1) or (1,0), whose raised cost would make the move's energy above the
// true one; it is safe when no term is raised: w * (V(a,b) + V(b,a)) >=
// w * (V(a,a) + V(b,b)) for every pair of labels.
Guarantees monotoneFor(const Problem& p, bool nonNegativeWeights) {
  if (!p.exact || !nonNegativeWeights) return {false, false};
  const LabelIndex L = p.labels;
  bool symmetric = true, swapRegular = true;
  for (LabelIndex a = 0; a < L; ++a)
    for (LabelIndex b = 0; b < L; ++b) {
      const CostValue ab = p.pairTable[a * L + b], ba = p.pairTable[b * L + a];
      symmetric = symmetric && ab == ba;
      swapRegular = swapRegular && ab + ba >= p.pairTable[a * L + a] + p.pairTable[b * L + b];
    }
  return {symmetric, symmetric && swapRegular};
}

// Distinct sites in input order.
std::vector<SiteIndex> siteList(ebqfuzz::FuzzInput& in, SiteIndex sites, std::vector<bool>& used) {
  std::vector<SiteIndex> list;
  const std::uint32_t wanted = in.below(static_cast<std::uint32_t>(sites) + 1);
  for (std::uint32_t k = 0; k < wanted; ++k) {
    const SiteIndex s = static_cast<SiteIndex>(in.below(static_cast<std::uint32_t>(sites)));
    if (used[s]) continue;
    used[s] = true;
    list.push_back(s);
  }
  return list;
}

}  // namespace

namespace {

void runProblem(ebqfuzz::FuzzInput& in) {
  Problem p;
  const std::uint8_t shape = in.byte();
  p.exact = (shape & 1) == 0;
  p.grid = (shape & 6) == 6;
  if (p.grid) {
    p.width = 1 + static_cast<std::int32_t>(in.below(8));
    p.height = 1 + static_cast<std::int32_t>(in.below(8));
    p.sites = p.width * p.height;
  } else {
    p.sites = static_cast<SiteIndex>(in.below(41));
  }
  p.labels = 1 + static_cast<LabelIndex>(in.below(16));
  const LabelIndex L = p.labels;
  const bool negativeWeights = p.exact && in.byte() % 8 == 0;
  auto cost = [&](int low, int count) {
    return p.exact ? smallInteger(in, low, count) : in.rawFloat();
  };
  auto weight = [&]() {
    return p.exact ? smallInteger(in, negativeWeights ? -4 : 0, 8) : in.rawFloat();
  };

  for (std::int32_t i = 0; i < p.sites * L; ++i) p.data.push_back(cost(-16, 64));
  // Pair table: arbitrary, symmetric, or symmetric and non-negative with a
  // zero diagonal (which every swap move can represent exactly).
  const std::uint8_t tableForm = in.byte() % 3;
  p.pairTable.assign(static_cast<std::size_t>(L) * L, 0.0f);
  for (LabelIndex a = 0; a < L; ++a)
    for (LabelIndex b = 0; b < L; ++b) {
      CostValue& entry = p.pairTable[a * L + b];
      if (tableForm == 0 || b > a)
        entry = tableForm == 2 ? cost(0, 40) : cost(-8, 40);
      else if (b < a)
        entry = p.pairTable[b * L + a];
      else
        entry = tableForm == 2 ? 0.0f : cost(-8, 40);
    }
  for (SiteIndex s = 0; s < p.sites; ++s) p.siteFactor.push_back(cost(0, 4));

  problem = &p;
  ebq::DUvuverovuzizuGeneralGraph* general = nullptr;
  ebq::DUvuverovuzizuGridGraph* grid = nullptr;
  std::unique_ptr<ebq::DUvuverovuzizu> owner;
  if (p.grid)
    owner.reset(grid = new ebq::DUvuverovuzizuGridGraph(p.width, p.height, L));
  else
    owner.reset(general = new ebq::DUvuverovuzizuGeneralGraph(p.sites, L));
  ebq::DUvuverovuzizu* opt = owner.get();

  DataObject dataObject;
  PairObject pairObject;
  // The "At" kind installs its table with the first entry set, so it needs
  // at least one site.
  const std::uint8_t dataKind = in.byte() % (p.sites > 0 ? 6 : 5);
  p.dataStride = L + static_cast<std::int32_t>(in.below(3));
  switch (dataKind) {
    case 0:
      opt->setDataCostTable(p.data.data());
      break;
    case 1:
      p.strided.assign(static_cast<std::size_t>(p.sites) * p.dataStride + 1, 0.0f);
      for (SiteIndex s = 0; s < p.sites; ++s)
        std::copy_n(&p.data[s * L], L, &p.strided[static_cast<std::size_t>(s) * p.dataStride]);
      opt->setDataCostTable(ebq::DataCostTable{p.strided.data(), p.dataStride});
      break;
    case 2:
      opt->setDataCostFn(dataCost);
      break;
    case 3:
      if (in.flag())
        opt->setDataCostFnWithContext(dataCostWithContext, &p);
      else
        opt->setDataCostFnWithContext(ebq::DataCostFnWithContext{dataCostWithContext, &p});
      break;
    case 4:
      opt->setDataCostObject(&dataObject);
      break;
    default:
      for (SiteIndex s = 0; s < p.sites; ++s)
        for (LabelIndex l = 0; l < L; ++l) opt->setDataCostAt(s, l, p.data[s * L + l]);
      break;
  }

  std::vector<CostValue> pairStrided;
  const std::uint8_t pairKind = in.byte() % (p.grid ? 7 : 6);
  p.pairCostUsesSites = pairKind >= 2 && pairKind <= 4;
  switch (pairKind) {
    case 0:
      opt->setPairCostTable(p.pairTable.data());
      break;
    case 1:
      p.pairStride = L + static_cast<std::int32_t>(in.below(3));
      pairStrided.assign(static_cast<std::size_t>(L) * p.pairStride, 0.0f);
      for (LabelIndex a = 0; a < L; ++a)
        std::copy_n(&p.pairTable[a * L], L, &pairStrided[a * p.pairStride]);
      opt->setPairCostTable(ebq::PairCostTable{pairStrided.data(), p.pairStride});
      break;
    case 2:
      opt->setPairCostFn(pairCost);
      break;
    case 3:
      if (in.flag())
        opt->setPairCostFnWithContext(pairCostWithContext, &p);
      else
        opt->setPairCostFnWithContext(ebq::PairCostFnWithContext{pairCostWithContext, &p});
      break;
    case 4:
      opt->setPairCostObject(&pairObject);
      break;
    case 5:
      for (LabelIndex a = 0; a < L; ++a)
        for (LabelIndex b = 0; b < L; ++b) opt->setPairCostAt(a, b, p.pairTable[a * L + b]);
      break;
    default:
      p.directional = true;
      for (SiteIndex s = 0; s < p.sites; ++s) {
        p.down.push_back(weight());
        p.right.push_back(weight());
      }
      grid->setPairCostTableDirectional(p.pairTable.data(), p.down.data(), p.right.data());
      break;
  }

  bool nonNegativeWeights = true;
  if (general != nullptr && p.sites > 0) {
    const std::uint32_t pairCount = in.below(121);
    for (std::uint32_t k = 0; k < pairCount; ++k) {
      const SiteIndex a = static_cast<SiteIndex>(in.below(static_cast<std::uint32_t>(p.sites)));
      const SiteIndex b = static_cast<SiteIndex>(in.below(static_cast<std::uint32_t>(p.sites)));
      const CostValue w = weight();
      p.pairs.push_back({a, b, w});
      general->addNeighborPair(a, b, w);
    }
  }
  for (const ebqtest::Edge& pair : p.pairs)
    nonNegativeWeights = nonNegativeWeights && pair.weight >= 0.0f;
  for (SiteIndex s = 0; p.directional && s < p.sites; ++s) {
    const std::int32_t x = s % p.width, y = s / p.width;
    if (x + 1 < p.width) nonNegativeWeights = nonNegativeWeights && p.right[s] >= 0.0f;
    if (y + 1 < p.height) nonNegativeWeights = nonNegativeWeights && p.down[s] >= 0.0f;
  }
  for (SiteIndex s = 0; s < p.sites; ++s)
    opt->setLabelOf(s, static_cast<LabelIndex>(in.below(static_cast<std::uint32_t>(L))));

  Checker checker(*opt, p);
  float energy = checker.check(opt->totalEnergy());  // finalises a general graph
  checker.checkNeighborhood();
  const Guarantees monotone = monotoneFor(p, nonNegativeWeights);

  const std::uint8_t plan = in.byte() % 3;
  if (plan < 2) {
    const std::int32_t sweeps = static_cast<std::int32_t>(in.below(12)) - 1;
    const float returned = plan == 0 ? opt->runExpansion(sweeps) : opt->runSwap(sweeps);
    const float after = checker.check(returned);
    if (plan == 0 ? monotone.expansion : monotone.swap) FUZZ_CHECK(after <= energy);
  } else {
    for (std::uint32_t moves = in.below(9); moves > 0 && p.sites > 0; --moves) {
      const std::uint8_t kind = in.byte() % 4;
      const LabelIndex alpha = static_cast<LabelIndex>(in.below(static_cast<std::uint32_t>(L)));
      const LabelIndex beta = static_cast<LabelIndex>(in.below(static_cast<std::uint32_t>(L)));
      bool safe = monotone.expansion;
      std::vector<bool> used(static_cast<std::size_t>(p.sites), false);
      if (kind == 0) {
        opt->expandLabel(alpha);
      } else if (kind == 1) {
        const std::vector<SiteIndex> list = siteList(in, p.sites, used);
        opt->expandLabelOnSites(alpha, list.data(), static_cast<std::int32_t>(list.size()));
      } else {
        if (alpha == beta) continue;
        const LabelIndex a = std::min(alpha, beta), b = std::max(alpha, beta);
        safe = monotone.swap;
        if (kind == 2) {
          opt->swapLabels(a, b);
        } else {
          const std::vector<SiteIndex> first = siteList(in, p.sites, used);
          const std::vector<SiteIndex> second = siteList(in, p.sites, used);
          for (SiteIndex s : first) safe = safe && (opt->labelOf(s) == a || opt->labelOf(s) == b);
          for (SiteIndex s : second) safe = safe && (opt->labelOf(s) == a || opt->labelOf(s) == b);
          opt->swapLabelsOnSites(a, b, first.data(), static_cast<std::int32_t>(first.size()),
                                 second.data(), static_cast<std::int32_t>(second.size()));
        }
      }
      for (SiteIndex s = 0; s < p.sites; ++s) FUZZ_CHECK(opt->activeIndexArray()[s] == -1);
      const float after = checker.check(opt->totalEnergy());
      if (safe) FUZZ_CHECK(after <= energy);
      energy = after;
    }
  }
  problem = nullptr;
}

}  // namespace

// Every problem is well formed, so no engine error may arise.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ebqfuzz::FuzzInput in(data, size);
  try {
    runProblem(in);
  } catch (const ebq::RUVazizazer& e) {
    std::fprintf(stderr, "engine error: %s\n", e.message);
    ebqfuzz::fuzzFailure(__FILE__, __LINE__, "well-formed problem refused");
  }
  return 0;
}
