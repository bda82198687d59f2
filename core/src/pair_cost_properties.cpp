// Whether a pair cost is a semi-metric and a metric (see ebq/labeling.h):
// the families in closed form, tables entry by entry with a bounded,
// cancellable metric test.
#include <algorithm>
#include <cstdint>

#include "ebq/labeling.h"
#include "pair_cost_forms.h"

namespace ebq {

namespace {

// Counts the entries a test visits and asks the cancel callback once per
// kEntriesPerAsk of them.
class CancelPoll {
 public:
  explicit CancelPoll(const PropertyTest& test) : test_(test) {}
  // Adds `entries` visited; true when the caller asked to stop.
  bool visited(std::int64_t entries) {
    pending_ += entries;
    if (pending_ < kEntriesPerAsk || test_.cancel == nullptr) return false;
    pending_ = 0;
    return test_.cancel(test_.cancelContext);
  }

 private:
  static constexpr std::int64_t kEntriesPerAsk = std::int64_t{1} << 20;
  const PropertyTest& test_;
  std::int64_t pending_ = 0;
};

PairCostProperties familyProperties(const PairCost& cost, LabelIndex numLabels) {
  PairCostProperties p;
  p.metricKnown = true;
  if (numLabels == 0) {
    p.semiMetric = p.metric = true;
    return p;
  }
  // The cost depends on |label1 - label2| alone, so it is symmetric, and it
  // is monotone in that distance (min with the truncation, then a product
  // with the scale, both rounding monotonically): its values lie between
  // those of equal labels and of the farthest labels. A NaN scale or
  // truncation makes the first NaN; an infinite scale makes it NaN or
  // infinite.
  const PairCostDistance distance = detail::distanceOf(cost);
  const CostValue same = distancePairCost(distance, 0, 0);
  const CostValue farthest = distancePairCost(distance, 0, numLabels - 1);
  if (!(same == 0.0f) || !(farthest >= 0.0f)) return p;
  p.semiMetric = true;
  // Potts takes one value for every pair of different labels and linear is
  // a norm (min(x + y, t) <= min(x, t) + min(y, t)), so both meet the
  // triangle inequality. Quadratic with labels 0, 1, 2 costs min(4, t)
  // from 0 to 2 against 2 x min(1, t) via 1: a metric only for t <= 2, and
  // then always, since every cost of different labels lies between
  // scale x min(1, t) and scale x 2. Two labels, or costs that are all
  // zero, make any family a metric.
  p.metric = cost.form != PairCostForm::quadratic || numLabels <= 2 || farthest == 0.0f ||
             cost.truncation <= 2.0f;
  return p;
}

// A table read through its strided view; row(a) points at entries that run
// with stride step() along the other label, unit stride where the layout
// has one: for a table already known symmetric, cost(a, c) = cost(c, a), so
// either axis serves.
class TableView {
 public:
  explicit TableView(const PairCost& cost) : view_(detail::tableView(cost)) {}
  CostValue at(LabelIndex a, LabelIndex b) const { return view_.at(a, b); }
  // A pointer p with p[c * step()] = cost(a, c).
  const CostValue* row(LabelIndex a) const {
    return view_.values + a * (alongColumns() ? view_.rowStride : view_.columnStride);
  }
  std::int64_t step() const { return alongColumns() ? view_.columnStride : view_.rowStride; }

 private:
  // Whether rows run along the second label (the natural reading), which
  // is the choice unless only the first label has unit stride.
  bool alongColumns() const { return view_.columnStride == 1 || view_.rowStride != 1; }
  StridedView view_;
};

// cost(a, a) = 0 and cost(a, b) = cost(b, a) >= 0; false also when cancelled.
bool tableIsSemiMetric(const TableView& t, LabelIndex numLabels, CancelPoll& poll,
                       bool& cancelled) {
  for (LabelIndex a = 0; a < numLabels; ++a) {
    if (!(t.at(a, a) == 0.0f)) return false;
    for (LabelIndex b = a + 1; b < numLabels; ++b) {
      const CostValue ab = t.at(a, b);
      if (!(ab >= 0.0f) || !(ab == t.at(b, a))) return false;
    }
    if (poll.visited(numLabels - a)) {
      cancelled = true;
      return false;
    }
  }
  return true;
}

// The triangle inequality through b for every c >= first, from a's row:
// cost(a, c) <= cost(a, b) + cost(b, c), the sum in single precision.
bool rowMeetsTriangle(const TableView& t, LabelIndex a, LabelIndex b, LabelIndex first,
                      LabelIndex numLabels) {
  const CostValue* rowA = t.row(a);
  const CostValue* rowB = t.row(b);
  const std::int64_t step = t.step();
  const CostValue ab = rowA[b * step];
  if (step == 1) {
    // Without an early exit and with an integer flag, so that the compiler
    // vectorises it (a third of a nanosecond per triple).
    unsigned violated = 0;
    for (std::int64_t c = first; c < numLabels; ++c) violated |= rowA[c] <= ab + rowB[c] ? 0u : 1u;
    return violated == 0;
  }
  for (std::int64_t c = first; c < numLabels; ++c)
    if (!(rowA[c * step] <= ab + rowB[c * step])) return false;
  return true;
}

// Over a symmetric table. By symmetry the triple (a, b, c) states what
// (c, b, a) states, so c runs from a: L^2 (L + 1) / 2 triples. Beyond the
// budget, whole rows (all c) for label pairs (a, b) drawn from two Weyl
// sequences, so that the sample is the same on every run.
void tableMetricTest(const TableView& t, LabelIndex numLabels, const PropertyTest& test,
                     CancelPoll& poll, PairCostProperties& p) {
  const std::int64_t l = numLabels;
  const std::int64_t all = l * l * (l + 1) / 2;
  if (all <= test.tripleBudget) {
    for (LabelIndex a = 0; a < numLabels; ++a)
      for (LabelIndex b = 0; b < numLabels; ++b) {
        p.triplesVisited += l - a;
        if (!rowMeetsTriangle(t, a, b, a, numLabels)) return;
        if (poll.visited(l - a)) {
          p.cancelled = true;
          return;
        }
      }
    p.metric = true;
    return;
  }
  const std::int64_t rows = std::max<std::int64_t>(1, test.tripleBudget / l);
  p.metricSampled = true;
  for (std::int64_t k = 1; k <= rows; ++k) {
    const std::uint64_t u = static_cast<std::uint64_t>(k) * 0x9E3779B97F4A7C15ull;
    const std::uint64_t v = static_cast<std::uint64_t>(k) * 0xC2B2AE3D27D4EB4Full;
    const LabelIndex a = static_cast<LabelIndex>(((u >> 32) * static_cast<std::uint64_t>(l)) >> 32);
    const LabelIndex b = static_cast<LabelIndex>(((v >> 32) * static_cast<std::uint64_t>(l)) >> 32);
    p.triplesVisited += l;
    if (!rowMeetsTriangle(t, a, b, 0, numLabels)) {
      p.metricSampled = false;  // a violation found is a proof
      return;
    }
    if (poll.visited(l)) {
      p.cancelled = true;
      p.metricSampled = false;
      return;
    }
  }
  p.metric = true;
}

}  // namespace

PairCostProperties pairCostProperties(const PairCost& cost, LabelIndex numLabels,
                                      const PropertyTest& test) {
  if (detail::isDistanceForm(cost.form)) return familyProperties(cost, numLabels);
  PairCostProperties p;
  p.metricKnown = true;
  if (cost.form != PairCostForm::table || cost.table == nullptr || numLabels < 0) return p;
  const TableView table(cost);
  CancelPoll poll(test);
  bool cancelled = false;
  p.semiMetric = tableIsSemiMetric(table, numLabels, poll, cancelled);
  if (cancelled) {
    p.cancelled = true;
    p.metricKnown = false;
    return p;
  }
  if (!p.semiMetric) return p;
  if (!test.metric) {
    p.metricKnown = false;
    return p;
  }
  tableMetricTest(table, numLabels, test, poll, p);
  if (p.cancelled) p.metricKnown = false;
  return p;
}

std::int64_t metricTestBudget(SiteIndex numSites, LabelIndex numLabels) {
  const std::int64_t floor = std::int64_t{1} << 27;
  const std::int64_t scaled = 16 * static_cast<std::int64_t>(std::max<SiteIndex>(numSites, 0)) *
                              std::max<LabelIndex>(numLabels, 0);
  return std::max(floor, scaled);
}

}  // namespace ebq
