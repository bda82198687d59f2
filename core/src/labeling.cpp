// The labelling core (see ebq/labeling.h): builds the engine's optimizer for
// a problem, runs the sweeps and fills the result.
#include "ebq/labeling.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "ebq/optimizer.h"
#include "energy_figures.h"
#include "grid_forms.h"
#include "grid_moves.h"
#include "label_costs.h"
#include "pair_cost_forms.h"
#include "sweep_driver.h"
#include "volume_graph.h"
#include "volume_layout.h"

namespace ebq {

namespace {

// Constant texts of the problems the core refuses (the memory text is the
// engine's, ebq/types.h).
constexpr char kBadSize[] =
    "A problem needs zero or more sites and labels, and labels when it has sites";
constexpr char kNoData[] = "The data costs are missing";
constexpr char kGridSize[] =
    "The grid's width times height times depth must equal the number of sites (each size 0 or "
    "more, the depth 1 or more)";
constexpr char kGridConnectivity[] =
    "The grid's connectivity must be 4 or 8 (depth 1 only), or 6 or 26";
constexpr char kGridWeightsMixed[] =
    "The grid's rightWeights and downWeights apply to a 4-connected grid of depth 1, without "
    "layers; give other grids' weights as layers";
constexpr char kGridTooManyPairs[] =
    "The grid has too many neighbour pairs: a move's network holds two arcs per pair and fewer "
    "than 2^31 arcs (at most 1,073,741,823 pairs)";
constexpr char kPairWidths[] = "Pair indices and values must be 32 or 64 bits wide";
constexpr char kPairsMissing[] = "The pair list is missing";
constexpr char kPairsMalformed[] =
    "The pair list is not a compressed-column matrix over the sites: column starts must rise "
    "from 0, and every row below the diagonal must name a site";
constexpr char kTableMissing[] = "The pair cost table is missing";
constexpr char kGuideMissing[] = "The guide image is missing";
constexpr char kChannelsIncomplete[] = "A gated guided pair cost needs all three channel images";
constexpr char kFunctionMissing[] = "The pair cost function is missing";
constexpr char kUnknownPairCost[] = "Unknown pair cost form";
constexpr char kEnergyNaN[] =
    "The energy is not a number: costs or weights so large that its terms overflow single "
    "precision";
constexpr char kPairCostOverflow[] =
    "The pair cost overflows single precision: scale x min(largest label distance, truncation) "
    "must be finite";
constexpr char kStartOutOfRange[] = "Starting labels must lie in 0 to numLabels - 1";
constexpr char kBadLabelOrder[] = "The label order must name every label exactly once";
constexpr char kBadTolerance[] = "The tolerance must be a finite number, 0 or more";
constexpr char kBadTimeLimit[] =
    "The time limit must be a number of seconds, 0 or more (0 or infinity: no limit)";
constexpr char kGridSolverNeedsGrid[] =
    "The grid solver needs a grid (an image grid of 4 or 8 neighbours, or a volume of 6 or 26); "
    "a problem given by its pairs runs on the general solver";
constexpr char kGridSolverLabelCosts[] =
    "The grid solver has no label costs (their extra nodes are no grid); a problem with label "
    "costs runs on the general solver";
constexpr char kUnknownSolver[] = "Unknown solver";
constexpr char kLabelCostInvalid[] = "Label costs must be finite and not negative";
constexpr char kLabelSubsetsMissing[] = "The label subsets' starts, labels or costs are missing";
constexpr char kLabelSubsetsMalformed[] =
    "Label subsets need starts rising from 0, and every subset at least one label";
constexpr char kLabelSubsetLabel[] =
    "A label subset must name labels in 0 to numLabels - 1, each at most once";

// ---- pair lists ---------------------------------------------------------------

// Registers every stored entry below the diagonal as the pair {row, column},
// column by column in storage order (one bulk registration, the same lists
// as that many addNeighborPair calls), after checking that everything read
// lies inside the matrix.
template <class Index, class Value>
void registerPairsOf(GeneralGraphOptimizer& graph, SiteIndex numSites, const PairListCsc& list) {
  const Index* starts = static_cast<const Index*>(list.columnStarts);
  const Index* rows = static_cast<const Index*>(list.rows);
  const Value* values = static_cast<const Value*>(list.values);
  if (starts[0] != 0) throw Error{kPairsMalformed};
  std::int64_t below = 0;
  for (SiteIndex j = 0; j < numSites; ++j) {
    if (starts[j + 1] < starts[j]) throw Error{kPairsMalformed};
    for (Index k = starts[j]; k < starts[j + 1]; ++k) {
      if (rows[k] <= static_cast<Index>(j)) continue;
      if (rows[k] >= static_cast<Index>(numSites)) throw Error{kPairsMalformed};
      ++below;
    }
  }
  std::vector<SiteIndex> site1(static_cast<std::size_t>(below)), site2(site1.size());
  std::vector<CostValue> weights(site1.size());
  std::size_t n = 0;
  for (SiteIndex j = 0; j < numSites; ++j)
    for (Index k = starts[j]; k < starts[j + 1]; ++k)
      if (rows[k] > static_cast<Index>(j)) {
        site1[n] = static_cast<SiteIndex>(rows[k]);
        site2[n] = j;
        weights[n] = static_cast<CostValue>(values[k]);
        ++n;
      }
  graph.addNeighborPairs(site1.data(), site2.data(), weights.data(), below);
}

void registerPairs(GeneralGraphOptimizer& graph, SiteIndex numSites, const PairListCsc& list) {
  if ((list.indexBits != 32 && list.indexBits != 64) ||
      (list.valueBits != 32 && list.valueBits != 64))
    throw Error{kPairWidths};
  if (list.columnStarts == nullptr) throw Error{kPairsMissing};
  // Without stored entries the rows and values are never read.
  const bool wide = list.indexBits == 64;
  const bool doubles = list.valueBits == 64;
  if (wide && doubles) return registerPairsOf<std::int64_t, double>(graph, numSites, list);
  if (wide) return registerPairsOf<std::int64_t, float>(graph, numSites, list);
  if (doubles) return registerPairsOf<std::int32_t, double>(graph, numSites, list);
  registerPairsOf<std::int32_t, float>(graph, numSites, list);
}

// ---- the optimizer ---------------------------------------------------------------

// The grid's connectivity as the engine builds it: at depth 1, 6 is 4 and
// 26 is 8.
int planarConnectivity(const GridNeighborhood& grid) {
  return detail::GridMoves::networkConnectivity(grid.connectivity, grid.depth);
}

// Sizes, connectivity, weights and the pair limit, before anything is
// allocated.
void checkGrid(const GridNeighborhood& grid, SiteIndex numSites) {
  // A volume without voxels may have no planes either (a front-end's
  // D x H x W array with D = 0), as it may have no rows or columns.
  if (grid.width < 0 || grid.height < 0 || grid.depth < (numSites == 0 ? 0 : 1) ||
      static_cast<std::int64_t>(grid.width) * grid.height * grid.depth != numSites)
    throw Error{kGridSize};
  const int c = planarConnectivity(grid);
  if (!(c == 4 || c == 8 || c == 6 || c == 26) || ((c == 4 || c == 8) && grid.depth != 1))
    throw Error{kGridConnectivity};
  if ((grid.rightWeights != nullptr || grid.downWeights != nullptr) &&
      (c != 4 || grid.layers.values != nullptr))
    throw Error{kGridWeightsMixed};
  if (gridPairCount(grid) > kMostGridPairs) throw Error{kGridTooManyPairs};
}

// A 4-connected grid's weights as the optimizer takes them: one array per
// direction, the caller's own where a layer is contiguous, else a copy.
void setPlanarWeights(GridOptimizer& optimizer, const GridNeighborhood& grid, SiteIndex numSites) {
  if (grid.rightWeights != nullptr || grid.downWeights != nullptr) {
    optimizer.setEdgeWeights(grid.downWeights, grid.rightWeights);
    return;
  }
  const StridedView& layers = grid.layers;
  if (layers.values == nullptr && grid.weight == 1.0f) return;  // every weight 1
  if (layers.values != nullptr && layers.rowStride == 1) {
    optimizer.setEdgeWeights(layers.values + layers.columnStride, layers.values);
    return;
  }
  std::vector<CostValue> right(static_cast<std::size_t>(numSites), grid.weight);
  std::vector<CostValue> down(right);
  if (layers.values != nullptr)
    for (SiteIndex s = 0; s < numSites; ++s) {
      right[static_cast<std::size_t>(s)] = layers.at(s, 0);
      down[static_cast<std::size_t>(s)] = layers.at(s, 1);
    }
  optimizer.setEdgeWeights(down.data(), right.data());
}

// The optimizer of a grid problem. An 8-connected grid whose moves run on
// the grid solver is made as a volume one plane deep (the same pairs, whose
// first four layers are the planar ones), which the grid moves walk from
// the site index; on the general solver it keeps its pairs.
std::unique_ptr<Optimizer> makeGridOptimizer(const Problem& problem, bool gridSolver) {
  const GridNeighborhood& grid = problem.neighborhood.grid;
  checkGrid(grid, problem.numSites);
  const int connectivity = planarConnectivity(grid);
  if (connectivity == 6 || connectivity == 26 || (connectivity == 8 && gridSolver)) {
    std::unique_ptr<detail::VolumeGraph> optimizer(new (std::nothrow) detail::VolumeGraph(
        grid.width, grid.height, grid.depth, connectivity == 8 ? 26 : connectivity, grid.layers,
        grid.antiDiagonalAtNeighbor, grid.weight, problem.numLabels));
    if (!optimizer) throw Error{kNotEnoughMemory};
    return optimizer;
  }
  if (connectivity == 8) {
    GridPairs pairs;
    detail::gridPairsOf(grid, pairs);
    std::unique_ptr<GeneralGraphOptimizer> optimizer(
        new (std::nothrow) GeneralGraphOptimizer(problem.numSites, problem.numLabels));
    if (!optimizer) throw Error{kNotEnoughMemory};
    registerPairs(*optimizer, problem.numSites, pairs.view());
    return optimizer;
  }
  std::unique_ptr<GridOptimizer> optimizer(
      new (std::nothrow) GridOptimizer(grid.width, grid.height, problem.numLabels));
  if (!optimizer) throw Error{kNotEnoughMemory};
  setPlanarWeights(*optimizer, grid, problem.numSites);
  return optimizer;
}

std::unique_ptr<Optimizer> makeOptimizer(const Problem& problem, bool gridSolver) {
  if (problem.neighborhood.form == NeighborhoodForm::grid)
    return makeGridOptimizer(problem, gridSolver);
  std::unique_ptr<GeneralGraphOptimizer> optimizer(
      new (std::nothrow) GeneralGraphOptimizer(problem.numSites, problem.numLabels));
  if (!optimizer) throw Error{kNotEnoughMemory};
  registerPairs(*optimizer, problem.numSites, problem.neighborhood.pairs);
  return optimizer;
}

// Arrays that nothing will read (no sites, no labels) may be missing.
void installPairCost(Optimizer& optimizer, const Problem& problem) {
  const PairCost& cost = problem.pairCost;
  const bool tableRead = problem.numLabels > 0;
  const bool imagesRead = problem.numSites > 0;
  switch (cost.form) {
    case PairCostForm::table:
      if (cost.table == nullptr && tableRead) throw Error{kTableMissing};
      optimizer.setPairCostStridedTable(detail::tableView(cost));
      return;
    case PairCostForm::potts:
    case PairCostForm::linear:
    case PairCostForm::quadratic: {
      if (pairCostOverflows(cost, problem.numLabels)) throw Error{kPairCostOverflow};
      optimizer.setPairCostDistance(detail::distanceOf(cost));
      return;
    }
    case PairCostForm::guided:
      if (cost.guide == nullptr && imagesRead) throw Error{kGuideMissing};
      optimizer.setPairCostGuided(PairCostGuided{cost.guide, {nullptr, nullptr, nullptr}});
      return;
    case PairCostForm::gatedGuided:
      if (cost.guide == nullptr && imagesRead) throw Error{kGuideMissing};
      if ((cost.channels[0] == nullptr || cost.channels[1] == nullptr ||
           cost.channels[2] == nullptr) &&
          imagesRead)
        throw Error{kChannelsIncomplete};
      optimizer.setPairCostGatedGuided(
          PairCostGuided{cost.guide, {cost.channels[0], cost.channels[1], cost.channels[2]}});
      return;
    case PairCostForm::function:
      if (cost.function == nullptr) throw Error{kFunctionMissing};
      optimizer.setPairCostFnWithContext(cost.function, cost.functionContext);
      return;
  }
  throw Error{kUnknownPairCost};
}

// ---- label costs -------------------------------------------------------------------

bool validLabelCost(CostValue cost) { return std::isfinite(cost) && cost >= 0.0f; }

void checkLabelCosts(const Problem& problem) {
  const LabelCosts& costs = problem.labelCosts;
  if (costs.perLabel != nullptr)
    for (LabelIndex l = 0; l < problem.numLabels; ++l)
      if (!validLabelCost(costs.perLabel[l])) throw Error{kLabelCostInvalid};
  if (costs.subsetCount == 0) return;
  if (costs.subsetCount < 0 || costs.subsetStarts == nullptr || costs.subsetLabels == nullptr ||
      costs.subsetCosts == nullptr)
    throw Error{costs.subsetCount < 0 ? kLabelSubsetsMalformed : kLabelSubsetsMissing};
  if (costs.subsetStarts[0] != 0) throw Error{kLabelSubsetsMalformed};
  std::vector<std::int32_t> lastSubset(static_cast<std::size_t>(problem.numLabels), -1);
  for (std::int32_t k = 0; k < costs.subsetCount; ++k) {
    if (costs.subsetStarts[k + 1] <= costs.subsetStarts[k]) throw Error{kLabelSubsetsMalformed};
    if (!validLabelCost(costs.subsetCosts[k])) throw Error{kLabelCostInvalid};
    for (std::int64_t j = costs.subsetStarts[k]; j < costs.subsetStarts[k + 1]; ++j) {
      const LabelIndex l = costs.subsetLabels[j];
      if (l < 0 || l >= problem.numLabels || lastSubset[static_cast<std::size_t>(l)] == k)
        throw Error{kLabelSubsetLabel};
      lastSubset[static_cast<std::size_t>(l)] = k;
    }
  }
}

// The checked label costs as the engine's terms, the per-label costs first
// (each the subset of its label, in label order), then the subsets in their
// order; null when no cost is above 0.
std::unique_ptr<detail::LabelCostTerms> labelCostTermsOf(const Problem& problem) {
  if (!hasLabelCosts(problem)) return nullptr;
  const LabelCosts& given = problem.labelCosts;
  std::vector<std::int64_t> starts{0};
  std::vector<LabelIndex> labels;
  std::vector<CostValue> costs;
  if (given.perLabel != nullptr)
    for (LabelIndex l = 0; l < problem.numLabels; ++l) {
      labels.push_back(l);
      starts.push_back(static_cast<std::int64_t>(labels.size()));
      costs.push_back(given.perLabel[l]);
    }
  for (std::int32_t k = 0; k < given.subsetCount; ++k) {
    labels.insert(labels.end(), given.subsetLabels + given.subsetStarts[k],
                  given.subsetLabels + given.subsetStarts[k + 1]);
    starts.push_back(static_cast<std::int64_t>(labels.size()));
    costs.push_back(given.subsetCosts[k]);
  }
  return std::make_unique<detail::LabelCostTerms>(problem.numLabels,
                                                  static_cast<std::int32_t>(costs.size()),
                                                  starts.data(), labels.data(), costs.data());
}

std::vector<LabelIndex> labelsUsedBy(const LabelIndex* labeling, SiteIndex numSites,
                                     LabelIndex numLabels) {
  std::vector<char> used(static_cast<std::size_t>(numLabels), 0);
  for (SiteIndex s = 0; s < numSites; ++s) used[static_cast<std::size_t>(labeling[s])] = 1;
  std::vector<LabelIndex> labels;
  for (LabelIndex l = 0; l < numLabels; ++l)
    if (used[static_cast<std::size_t>(l)]) labels.push_back(l);
  return labels;
}

// ---- label order -------------------------------------------------------------------

// A 64-bit generator of the core's own (a splitting mix of a Weyl
// sequence): the same seed gives the same shuffles on every platform and
// thread, independent of the C library's rand().
class OrderGenerator {
 public:
  explicit OrderGenerator(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Fisher-Yates from the last position down; each step takes one number.
  void shuffle(std::vector<LabelIndex>& order) {
    for (std::size_t i = order.size(); i > 1; --i) {
      const std::size_t j = static_cast<std::size_t>(next() % i);
      const LabelIndex kept = order[i - 1];
      order[i - 1] = order[j];
      order[j] = kept;
    }
  }

 private:
  std::uint64_t state_;
};

std::uint64_t clockSeed() {
  const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
  const auto steady = std::chrono::steady_clock::now().time_since_epoch().count();
  return OrderGenerator(static_cast<std::uint64_t>(ticks) ^
                        (static_cast<std::uint64_t>(steady) << 32))
      .next();
}

std::vector<LabelIndex> initialOrder(const Problem& problem, const Options& options) {
  const LabelIndex n = problem.numLabels;
  std::vector<LabelIndex> order(static_cast<std::size_t>(n));
  if (options.labelOrder == nullptr) {
    for (LabelIndex l = 0; l < n; ++l) order[static_cast<std::size_t>(l)] = l;
    return order;
  }
  std::vector<char> seen(static_cast<std::size_t>(n), 0);
  for (LabelIndex k = 0; k < n; ++k) {
    const LabelIndex l = options.labelOrder[k];
    if (l < 0 || l >= n || seen[static_cast<std::size_t>(l)]) throw Error{kBadLabelOrder};
    seen[static_cast<std::size_t>(l)] = 1;
    order[static_cast<std::size_t>(k)] = l;
  }
  return order;
}

// ---- the run ---------------------------------------------------------------------

// The energy of the current labelling and its parts as the result reports
// them (ebq/labeling.h): summed in double, or with singlePrecisionFigures as
// the optimizer sums them in single precision (pair part first, then the
// data part, total = pair + data in single precision), widened. Either way
// the pair sum runs first, as in totalEnergy.
detail::EnergyFigures partsOf(Optimizer& optimizer, const Options& options) {
  if (!options.singlePrecisionFigures) return detail::energyFigures(optimizer);
  const EnergyValue pair = optimizer.pairEnergy();
  const EnergyValue data = optimizer.dataEnergy();
  detail::EnergyFigures f;
  f.pair = static_cast<double>(pair);
  f.data = static_cast<double>(data);
  f.total = static_cast<double>(pair + data);
  return f;
}

// With the label costs (null: none): their part, each cost single
// precision, summed in double in their order (per label, then the
// subsets), and total = (data + pair) + label part.
struct Figures {
  detail::EnergyFigures parts;
  double label = 0.0;
  double total = 0.0;
};
Figures figuresOf(Optimizer& optimizer, const Options& options,
                  const detail::LabelCostTerms* labelCosts) {
  Figures f;
  f.parts = partsOf(optimizer, options);
  f.total = f.parts.total;
  if (labelCosts == nullptr) return f;
  f.label = labelCosts->energyOf<double>(optimizer.labeling, optimizer.siteCount());
  f.total = f.parts.total + f.label;
  return f;
}

// The optimizer's moves as the core makes them, for the sweep driver.
// Threads take memory of their own (stacks, allocator arenas, the pieces'
// arrays), so when a move runs out of memory after the optimizer started its
// threads, the threads are ended and the move is solved again on this one,
// which the rest of the run keeps: the failed move changed no label, and
// every thread count gives the same bits.
class MovesFallingBackToOneThread {
 public:
  explicit MovesFallingBackToOneThread(DUvuverovuzizu& optimizer)
      : labeling(optimizer.labeling), optimizer_(optimizer) {}

  LabelIndex* const labeling;
  SiteIndex siteCount() const { return optimizer_.siteCount(); }
  void expandLabel(LabelIndex alpha) {
    solve([&] { optimizer_.expandLabel(alpha); });
  }
  void swapLabels(LabelIndex alpha, LabelIndex beta) {
    solve([&] { optimizer_.swapLabels(alpha, beta); });
  }

 private:
  template <class Move>
  void solve(const Move& move) {
    try {
      move();
      return;
    } catch (const RUVazizazer& error) {
      if (!isOutOfMemory(error) || !optimizer_.threadsStarted()) throw;
    }
    optimizer_.setThreadCount(1);
    move();
  }

  DUvuverovuzizu& optimizer_;
};

// When a run must end by the clock: never, or at a point of the steady
// clock. A limit beyond 10^9 s (some 30 years) is held at that, which keeps
// the point within the clock's range.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  Deadline(Clock::time_point started, double seconds)
      : limited_(seconds > 0.0 && seconds < std::numeric_limits<double>::infinity()),
        at_(limited_ ? started + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(std::min(seconds, 1e9)))
                     : started) {}
  bool limited() const { return limited_; }
  bool passed() const { return limited_ && Clock::now() >= at_; }

 private:
  bool limited_;
  Clock::time_point at_;
};

// The core's parts for the engine's sweep driver: its own label order
// (shuffled by the seeded generator), the progress callback after every move
// and sweep (which may cancel), the time limit (after every move, and within
// one through the optimizer's interrupt check), and with the guard on a
// sweep that ends above its start undone.
class Run {
 public:
  Run(Optimizer& optimizer, const detail::LabelCostTerms* labelCosts, const Options& options,
      Result& result, std::vector<LabelIndex>& order, OrderGenerator& generator,
      Deadline::Clock::time_point started, double startEnergy)
      : optimizer_(optimizer),
        labelCosts_(labelCosts),
        options_(options),
        result_(result),
        order_(order),
        generator_(generator),
        sweepStart_(options.guard ? static_cast<std::size_t>(optimizer.siteCount()) : 0),
        started_(started),
        deadline_(started, options.timeLimit),
        sweepStartEnergy_(startEnergy) {}

  // The optimizer's interrupt check for this run, when it needs one: the
  // caller's cancel check, the time limit, or both.
  bool needsCheckWithinMove() const { return options_.cancel != nullptr || deadline_.limited(); }
  static bool checkWithinMove(void* context) {
    Run& run = *static_cast<Run*>(context);
    if (run.options_.cancel != nullptr && run.options_.cancel(run.options_.cancelContext))
      return true;
    return run.timeUp();
  }

  // Whether the time limit has passed (and from then on always true).
  bool timeUp() {
    if (!timedOut_ && deadline_.passed()) timedOut_ = true;
    return timedOut_;
  }

  // Why the driver's cancelled run ended: the clock or a cancel.
  StopReason cancelReason() const {
    return timedOut_ ? StopReason::timeLimit : StopReason::cancelled;
  }

  void beforeSweep() {
    movesInSweep_ = 0;
    if (options_.guard) std::copy(labeling(), labeling() + sweepStart_.size(), sweepStart_.begin());
    if (options_.randomOrder) generator_.shuffle(order_);
  }

  // Counts the move and tells the callback; false for stop, for the time
  // limit, and when the interrupt check stopped the move (which then
  // changed no label and is not counted).
  bool afterMove() {
    if (optimizer_.moveInterrupted()) return false;
    ++result_.moves;
    ++movesInSweep_;
    Progress p;
    p.sweep = result_.sweeps + 1;
    if (!ask(p)) return false;
    return !timeUp();
  }

  // With the guard on, the labels at the start of the sweep come back when
  // the sweep (or a cancelled part of one) ends above its start: every move
  // has kept its changed sites' energy from rising in single precision, but
  // the total is summed in another order and precision, so rounding can
  // still lift it a little, and a guarded run must never end above where it
  // started.
  double totalAfter(double start) {
    const double energy = figuresOf(optimizer_, options_, labelCosts_).total;
    if (!options_.guard || !(energy > start)) return energy;
    std::copy(sweepStart_.begin(), sweepStart_.end(), labeling());
    detail::GridMoves::labelsChanged(optimizer_);
    return start;
  }

  // Records the sweep and tells the callback; false for stop.
  bool afterSweep(double energy, std::int32_t sweeps) {
    result_.sweeps = sweeps;
    result_.energyPerSweep.push_back(energy);
    sweepStartEnergy_ = energy;  // of the next sweep
    Progress p;
    p.sweep = result_.sweeps;
    p.sweepEnd = true;
    p.energyKnown = true;
    p.energy = energy;
    return ask(p);
  }

 private:
  LabelIndex* labeling() const { return optimizer_.labeling; }
  bool ask(Progress& p) {
    if (options_.progress == nullptr) return true;
    p.moves = result_.moves;
    p.movesInSweep = movesInSweep_;
    p.sweepStartEnergy = sweepStartEnergy_;
    p.seconds = std::chrono::duration<double>(Deadline::Clock::now() - started_).count();
    return options_.progress(p, options_.progressContext) == ProgressAnswer::proceed;
  }

  Optimizer& optimizer_;
  const detail::LabelCostTerms* labelCosts_;
  const Options& options_;
  Result& result_;
  std::vector<LabelIndex>& order_;
  OrderGenerator& generator_;
  std::vector<LabelIndex> sweepStart_;
  Deadline::Clock::time_point started_;
  Deadline deadline_;
  double sweepStartEnergy_;
  std::int64_t movesInSweep_ = 0;
  bool timedOut_ = false;
};

StopReason stopReasonOf(detail::RunStop stop, const Run& run) {
  switch (stop) {
    case detail::RunStop::converged:
      return StopReason::converged;
    case detail::RunStop::cancelled:
      return run.cancelReason();
    case detail::RunStop::tolerance:
      return StopReason::tolerance;
    case detail::RunStop::none:
    case detail::RunStop::sweepLimit:
      break;
  }
  return StopReason::sweepLimit;
}

void checkOptions(const Options& options) {
  if (!(options.tolerance >= 0.0 && std::isfinite(options.tolerance))) throw Error{kBadTolerance};
  if (!(options.timeLimit >= 0.0)) throw Error{kBadTimeLimit};
}

void checkProblem(const Problem& problem) {
  if (problem.numSites < 0 || problem.numLabels < 0 ||
      (problem.numSites > 0 && problem.numLabels == 0))
    throw Error{kBadSize};
  if (problem.data.values == nullptr && problem.numSites > 0) throw Error{kNoData};
  if (problem.initialLabels != nullptr)
    for (SiteIndex s = 0; s < problem.numSites; ++s)
      if (problem.initialLabels[s] < 0 || problem.initialLabels[s] >= problem.numLabels)
        throw Error{kStartOutOfRange};
  checkLabelCosts(problem);
}

// The solver a problem runs on; refuses the grid solver for a problem that
// is no grid or has label costs (whose nodes only the general network has).
Solver solverFor(const Problem& problem, Solver asked) {
  // Every grid: the image grid of 4 or 8 neighbours, the volume of 6 or 26.
  const bool grid = problem.neighborhood.form == NeighborhoodForm::grid;
  const bool labelCosts = hasLabelCosts(problem);
  switch (asked) {
    case Solver::automatic:
      return grid && !labelCosts ? Solver::grid : Solver::general;
    case Solver::grid:
      if (!grid) throw Error{kGridSolverNeedsGrid};
      if (labelCosts) throw Error{kGridSolverLabelCosts};
      return Solver::grid;
    case Solver::general:
      return Solver::general;
  }
  throw Error{kUnknownSolver};
}

void labelChecked(const Problem& problem, const Options& options, LabelIndex* labelsOut,
                  Result& result) {
  const auto started = Deadline::Clock::now();
  checkProblem(problem);
  checkOptions(options);
  const Solver solver = solverFor(problem, options.solver);
  result = Result{};
  std::vector<LabelIndex> order = initialOrder(problem, options);
  // 'auto' leaves grids that the grid max-flow would pad to many times
  // their memory (a strip or a volume a few sites thick) to the general
  // network.
  bool gridSolver = false;
  if (solver == Solver::grid) {
    const GridNeighborhood& g = problem.neighborhood.grid;
    checkGrid(g, problem.numSites);
    const detail::GridMoves::Shape shape{planarConnectivity(g), g.width, g.height, g.depth};
    gridSolver = options.solver == Solver::grid ? detail::GridMoves::fits(shape)
                                                : detail::GridMoves::paddingPays(shape);
  }
  std::unique_ptr<Optimizer> optimizer = makeOptimizer(problem, gridSolver);
  optimizer->setDataCostStridedTable(problem.data);
  installPairCost(*optimizer, problem);
  optimizer->setMoveGuard(options.guard);
  if (options.threadsBySize)
    optimizer->setThreadCountByMoveSize(options.threads);
  else
    optimizer->setThreadCount(options.threads);
  const bool onGrid = detail::GridMoves::setSolver(*optimizer, gridSolver);
  result.solver = onGrid ? Solver::grid : Solver::general;
  const std::unique_ptr<detail::LabelCostTerms> labelCosts = labelCostTermsOf(problem);
  detail::LabelCostAccess::attach(*optimizer, labelCosts.get());
  if (problem.initialLabels != nullptr)
    for (SiteIndex s = 0; s < problem.numSites; ++s)
      optimizer->labeling[s] = problem.initialLabels[s];
  else
    leastCostLabels(problem.numSites, problem.numLabels, problem.data, optimizer->labeling);

  OrderGenerator generator(0);
  if (options.randomOrder) {
    result.seed = options.hasSeed ? options.seed : clockSeed();
    generator = OrderGenerator(result.seed);
  }

  const double energy = figuresOf(*optimizer, options, labelCosts.get()).total;
  if (options.refuseNaN && std::isnan(energy)) throw Error{kEnergyNaN};
  result.energyBefore = energy;
  if (options.maxSweeps >= 1)
    result.energyPerSweep.reserve(
        static_cast<std::size_t>(options.maxSweeps < 128 ? options.maxSweeps : 128));
  Run run(*optimizer, labelCosts.get(), options, result, order, generator, started, energy);
  if (run.needsCheckWithinMove()) optimizer->setInterruptCheck(Run::checkWithinMove, &run);
  MovesFallingBackToOneThread withFallback(*optimizer);
  const detail::GridMoves::TileLabelsInRun keptTileLabels(*optimizer);
  // A swap sweep skips the pairs of labels that no site holds (such a move
  // would move nothing).
  const detail::SweepMoves moves = options.moves == MoveKind::expansion
                                       ? detail::SweepMoves::expansion
                                       : detail::SweepMoves::swapOfHeldLabels;
  // A limit that passed while the run was set up (reading the data, the
  // first energy) ends it before its first move, whose network could take
  // as long again to build before the move could be abandoned.
  const detail::RunStop stop =
      options.maxSweeps >= 1 && run.timeUp()
          ? detail::RunStop::cancelled
          : detail::runSweeps(withFallback, moves, order.data(), problem.numLabels,
                              options.maxSweeps, energy,
                              detail::StopUnlessLoweredBy{options.tolerance}, run)
                .stop;
  result.stopReason = stopReasonOf(stop, run);

  const Figures last = figuresOf(*optimizer, options, labelCosts.get());
  result.pairEnergy = last.parts.pair;
  result.dataEnergy = last.parts.data;
  result.labelEnergy = last.label;
  result.energy = last.total;
  result.labelsUsed = labelsUsedBy(optimizer->labeling, problem.numSites, problem.numLabels);
  if (options.refuseNaN && std::isnan(result.energy)) throw Error{kEnergyNaN};
  result.movesRefused = optimizer->movesRefusedByGuard();
  for (SiteIndex s = 0; s < problem.numSites; ++s) labelsOut[s] = optimizer->labeling[s];
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

void label(const Problem& problem, const Options& options, LabelIndex* labelsOut, Result& result) {
  // A caller's thread (a Python thread, a worker of the caller's own pool)
  // may never have thrown; its error state must exist before a move uses up
  // the memory.
  readyThreadForErrors();
  try {
    labelChecked(problem, options, labelsOut, result);
  } catch (const std::bad_alloc&) {
    // From the core's own small vectors (label order, per-sweep energies).
    throw Error{kNotEnoughMemory};
  }
}

bool hasLabelCosts(const Problem& problem) {
  const LabelCosts& costs = problem.labelCosts;
  if (costs.perLabel != nullptr)
    for (LabelIndex l = 0; l < problem.numLabels; ++l)
      if (costs.perLabel[l] > 0.0f) return true;
  if (costs.subsetCosts != nullptr)
    for (std::int32_t k = 0; k < costs.subsetCount; ++k)
      if (costs.subsetCosts[k] > 0.0f) return true;
  return false;
}

void leastCostLabels(SiteIndex numSites, LabelIndex numLabels, const DataCostView& data,
                     LabelIndex* labelsOut) {
  for (SiteIndex s = 0; s < numSites; ++s) {
    LabelIndex best = 0;
    bool found = false;
    CostValue bestCost = 0.0f;
    for (LabelIndex l = 0; l < numLabels; ++l) {
      const CostValue c = data.at(s, l);
      if (c != c) continue;  // NaN is never chosen
      if (!found || c < bestCost) {
        best = l;
        bestCost = c;
        found = true;
      }
    }
    labelsOut[s] = best;
  }
}

SingleSiteAnswer singleSiteAnswer(const CostValue* costs, std::int64_t labelStride,
                                  LabelIndex numLabels, LabelIndex start) {
  SingleSiteAnswer answer{start, costs[start * labelStride], costs[start * labelStride]};
  for (LabelIndex l = 0; l < numLabels; ++l) {
    const CostValue cost = costs[l * labelStride];
    if (cost < answer.energy) {
      answer.label = l;
      answer.energy = cost;
    }
  }
  return answer;
}

std::int32_t defaultThreads() {
  const unsigned hardware = std::thread::hardware_concurrency();  // 0 when unknown
  if (hardware == 0) return 1;
  return hardware < 8 ? static_cast<std::int32_t>(hardware) : 8;
}

const char* solverName(Solver solver) {
  switch (solver) {
    case Solver::automatic:
      return "auto";
    case Solver::grid:
      return "grid";
    case Solver::general:
      return "general";
  }
  return "unknown";
}

bool solverFromName(const char* name, Solver& solver) {
  for (const Solver s : {Solver::automatic, Solver::grid, Solver::general})
    if (std::strcmp(name, solverName(s)) == 0) {
      solver = s;
      return true;
    }
  return false;
}

std::int64_t gridPairCount(const GridNeighborhood& grid) {
  if (grid.width < 0 || grid.height < 0 || grid.depth < 1) return 0;
  const int c = planarConnectivity(grid);
  // The 2-D connectivities are the layers of the volume's at dz = 0.
  const int asVolume = c == 4 ? 6 : c == 8 ? 26 : c;
  if (grid.depth != 1 && asVolume != c) return 0;
  return detail::VolumeLayout::pairCount(grid.width, grid.height, grid.depth, asVolume);
}

const char* stopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::converged:
      return "converged";
    case StopReason::sweepLimit:
      return "sweep_limit";
    case StopReason::cancelled:
      return "cancelled";
    case StopReason::tolerance:
      return "tolerance";
    case StopReason::timeLimit:
      return "time_limit";
  }
  return "unknown";
}

bool pairCostOverflows(const PairCost& cost, LabelIndex numLabels) {
  // The cost grows with the label distance, so the largest distance decides.
  return detail::isDistanceForm(cost.form) && numLabels > 0 &&
         !std::isfinite(distancePairCost(detail::distanceOf(cost), 0, numLabels - 1));
}

}  // namespace ebq
