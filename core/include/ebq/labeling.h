// The labelling core: one call that labels a problem, for every front-end.
//
// A front-end describes a problem with views of its own arrays (nothing is
// copied that the engine can read in place), chooses options and calls
// label(). The core builds the engine's optimizer for the problem, runs
// expansion or swap sweeps, and fills a Result. The core knows nothing of
// any host: the Octave/MATLAB plug-ins, the Python module and C++ callers
// all go through it.
//
// Energy of a labelling f:
//   sum over sites s of data(s, f_s)
//   + sum over neighbour pairs {s, t} of weight(s, t) * pairCost(s, t, f_s, f_t)
//   + sum over label subsets S of h_S if some site takes a label of S
// (label costs, below; a cost per label is the subset of that label).
// The moves work in single precision. The energies a Result reports (its
// figures) are formed like this: every term in single precision exactly as
// the moves use it (a data cost; weight x pair cost, the product rounded to
// single precision; a label cost), widened to double and summed in double in
// a fixed order: the data part over the sites ascending, the pair part in the
// engine's pair order (sites ascending, each site's neighbour list in its
// order, for volumes the order stated at GridNeighborhood, each pair
// counted from its larger-index site, which is site1 of the pair cost), the
// label part over the per-label costs in label order and then the subsets
// in their order, and total = data part + pair part + label part. So figures are exact to double rounding of the single-precision
// terms (16e6 sites of cost single(0.1) give 1600000.0238418579), and the same problem gives the
// same bits from every front-end. Options::singlePrecisionFigures keeps the plug-ins'
// single-precision sums instead.
//
// Threads: label() keeps no state between calls and shares nothing between
// calls; two calls on two threads with different problems (or the same
// read-only inputs) are safe. The caller's arrays must not change while a
// call reads them. A caller's cost function is called on the calling thread.
// The seeded random label order uses a generator of the core's own, so runs
// with a seed are reproducible and thread-safe. (The engine's own drivers,
// DUvuverovuzizu::runExpansion / runSwap with setRandomLabelOrder, draw on
// the C library's process-wide rand() instead; the core never uses them.)
//
// Failures: label() throws RUVazizazer (ebq::Error) with a constant message,
// for a problem it cannot run or options out of their range (the message
// says what is wrong with them) and
// for memory exhaustion (isOutOfMemory tells these apart). A caller's
// cost function may throw its own exception through it. Either way nothing
// leaks, and the caller's output buffer is written only when label()
// returns normally.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "ebq/types.h"

namespace ebq {

// ---- Inputs ------------------------------------------------------------------

// Data costs read in place: the cost of label l at site s is data.at(s, l)
// (see StridedView in ebq/types.h). A labels x sites matrix stored column
// after column (the plug-ins' Unary) is {values, numLabels, 1}; an image of
// H x W sites with the labels last (MATLAB's H x W x L) is
// {values, 1, H * W}.
using DataCostView = StridedView;

// A grid of `width` x `height` x `depth` sites, numbered
// s = x + y * width + z * width * height (x the fast index): an image at
// depth 1, a volume at depth 2 or more.
//
// connectivity: 4 or 8 at depth 1; 6 or 26 at any depth. At depth 1, 6 is 4
// and 26 is 8: the same pairs in the same order, so exactly the same bits.
// - 4: site s is linked to s - 1, s + 1, s - width and s + width where they
//   exist, in the engine grid's neighbour order;
// - 8: also the diagonals, through the pair form (eightConnectedPairs) on
//   the general solver; on the grid solver walked from the site index as a
//   volume one plane deep (the same pairs);
// - 6 and 26 at depth 2 or more: the volume's neighbours (below), walked
//   from the site index without stored lists.
//
// Forward layers: a pair is (p, layer), joining its first site p to
// p + offset (dx, dy, dz), as in ebq/grid_flow_graph.h:
//   4:  0 (+1, 0)  1 (0, +1)
//   8:  0 (+1, 0)  1 (0, +1)  2 (+1, +1)  3 (+1, -1)
//   6:  0 (+1, 0, 0)  1 (0, +1, 0)  2 (0, 0, +1)
//   26: 0 .. 3 those of 8 at dz = 0, 4 (0, 0, +1), then at dz = +1:
//       5 (-1, 0)  6 (+1, 0)  7 (0, -1)  8 (0, +1)  9 (-1, -1)  10 (+1, -1)
//       11 (-1, +1)  12 (+1, +1)
// Pairs whose other site lies outside the grid do not exist.
//
// Weights, one of three forms:
// - layers (layers.values not null): the weight of (p, k) is
//   layers.at(p, k), read in place; with antiDiagonalAtNeighbor, layer 3's
//   is layers.at(p + 1 - width, 3), stored at the pair's other (smaller)
//   site. An Octave/MATLAB H x W x D x K array (width = H, height = W) is
//   {values, 1, H * W * D}; a C-order (D, H, W, K) numpy array (width = W,
//   height = H) is {values, K, 1} with antiDiagonalAtNeighbor. Entries of
//   pairs that do not exist are never read.
// - rightWeights / downWeights (depth 1, 4- or 6-connected only): the 2-D
//   arrays, either may be null (weight 1): rightWeights[s] weighs
//   s -- s + 1 and downWeights[s] s -- s + width.
// - neither: every pair weighs `weight` (1 by default).
//
// Order of a volume's sums and moves (depth 2 or more): a site's
// neighbours in ascending site order, cut into groups of four from the
// first, the groups visited last to first and each in ascending order; the
// pair sum visits the sites ascending and counts each pair at its larger
// site (site1 of the pair cost). This is the order the pair form gives the
// same pairs (every pair stored, lower triangle, column by column), so a
// volume and its pairs as a PairListCsc have the same energies bit for bit.
//
// For a MATLAB H x W image in column-major order, width = H and height = W:
// "right" is then (i, j) -- (i + 1, j) and "down" (i, j) -- (i, j + 1).
struct GridNeighborhood {
  std::int32_t width = 0;
  std::int32_t height = 0;
  const CostValue* rightWeights = nullptr;
  const CostValue* downWeights = nullptr;
  std::int32_t depth = 1;
  int connectivity = 4;
  StridedView layers{};
  bool antiDiagonalAtNeighbor = false;
  CostValue weight = 1.0f;
};

// The neighbour pairs of a grid (0 for a connectivity it cannot have), and
// the most a problem may have: a move's network holds two arcs per pair and
// fewer than 2^31 arcs. label() refuses larger grids before allocating
// anything; front-ends test this to name the argument.
std::int64_t gridPairCount(const GridNeighborhood& grid);
inline constexpr std::int64_t kMostGridPairs = 1073741823;

// Neighbour pairs in compressed-column form (the storage of MATLAB sparse
// matrices and of scipy's CSC): for column j, the stored entries are
// positions columnStarts[j] .. columnStarts[j + 1] - 1, each with a row and a
// value. Every stored entry with row r > j (below the diagonal) registers the
// pair {r, j} with weight value (rounded to single precision), column by
// column and within a column in storage order; entries on and above the
// diagonal are skipped, whatever their value. Indices are 32- or 64-bit
// (indexBits), values double or single precision (valueBits 64 or 32).
// columnStarts has numSites + 1 entries.
struct PairListCsc {
  const void* columnStarts = nullptr;
  const void* rows = nullptr;
  const void* values = nullptr;
  int indexBits = 64;  // 32 or 64
  int valueBits = 64;  // 32 or 64
};

// On the general solver, 8-connected grids go through the pair form:
// eightConnectedPairs fills `out` with the pairs of the 4-connected grid
// plus both diagonals, ordered as a lower-triangular sparse matrix would
// store them (column j ascending, and within it rows ascending): for site j = x + y * width these are
// j + 1 (x + 1 < width), j + width - 1 (x > 0), j + width, j + width + 1
// (x + 1 < width), each where it exists. Weights come from `weights` as in
// GridNeighborhood for the axis-parallel edges, and from diagonalWeights
// (null: 1) for the diagonals: diagonalWeights[s] is the weight of
// s -- s + width + 1 and antiDiagonalWeights[s] that of s -- s + width - 1.
struct GridPairs {
  std::vector<std::int32_t> columnStarts;
  std::vector<std::int32_t> rows;
  std::vector<float> values;
  PairListCsc view() const {
    return PairListCsc{columnStarts.data(), rows.data(), values.data(), 32, 32};
  }
};
void eightConnectedPairs(const GridNeighborhood& grid, const CostValue* diagonalWeights,
                         const CostValue* antiDiagonalWeights, GridPairs& out);

enum class NeighborhoodForm { grid, pairs };

struct Neighborhood {
  NeighborhoodForm form = NeighborhoodForm::pairs;
  GridNeighborhood grid;  // form == grid
  PairListCsc pairs;      // form == pairs
};

// The pair cost of (site1, site2, label1, label2); label1 belongs to site1,
// which in every sum and move is the site with the larger index.
enum class PairCostForm {
  // cost = table[label1 * tableStride + label2 * tableLabel2Stride], read
  // as StridedView{table, tableStride, tableLabel2Stride}
  table,
  // cost = scale * min(distance, truncation), the product in single
  // precision; distance: potts (label1 != label2 ? 1 : 0), linear
  // |label1 - label2|, quadratic (label1 - label2)^2, all as single
  // precision values. truncation may be +infinity (no truncation).
  potts,
  linear,
  quadratic,
  // The plug-ins' costs: 10000 where the site with the strictly larger guide
  // value has the strictly smaller label, else |label1 - label2|; gated:
  // the order test only where all three channels differ by less than 1
  // between the two sites (each difference truncated toward zero).
  guided,
  gatedGuided,
  // The caller's function with its context.
  function
};

struct PairCost {
  PairCostForm form = PairCostForm::linear;
  // table
  const CostValue* table = nullptr;
  std::int64_t tableStride = 0;        // step of label1
  std::int64_t tableLabel2Stride = 1;  // step of label2
  // potts, linear, quadratic
  CostValue scale = 1.0f;
  CostValue truncation = std::numeric_limits<CostValue>::infinity();  // none
  // guided, gatedGuided: one value per site in each image
  const float* guide = nullptr;
  const float* channels[3] = {nullptr, nullptr, nullptr};
  // function
  PairCostFunctionWithContext function = nullptr;
  void* functionContext = nullptr;
};

// Label costs: a cost for every label that some site takes, and for every
// subset of labels of which some site takes a label, each charged once
// however many sites take it. They make a run choose how many labels it
// needs: a label that lowers the data costs by less than its cost is not
// worth using. Costs are finite and not negative; a cost of 0 is no cost.
// Expansion and swap moves represent them exactly (per subset whose use
// the move can change, a node linked to the sites by a tree of extra
// nodes; engine/src/label_costs.h), so every move stays an exact minimum
// cut; runs with a positive label cost use the general network.
struct LabelCosts {
  // Cost of each label: numLabels values, or null for none.
  const CostValue* perLabel = nullptr;
  // Subsets: subset k holds the labels subsetLabels[subsetStarts[k]] ..
  // subsetLabels[subsetStarts[k + 1] - 1] (at least one, each in range and
  // named once) and costs subsetCosts[k]. subsetStarts has subsetCount + 1
  // entries, rising from 0.
  std::int32_t subsetCount = 0;
  const std::int64_t* subsetStarts = nullptr;
  const LabelIndex* subsetLabels = nullptr;
  const CostValue* subsetCosts = nullptr;
};

struct Problem {
  SiteIndex numSites = 0;
  LabelIndex numLabels = 0;
  DataCostView data;
  Neighborhood neighborhood;
  PairCost pairCost;
  LabelCosts labelCosts;
  // The starting labelling, numSites labels 0..numLabels-1, or null for the
  // default start: at every site the label of least data cost, ties to the
  // lowest label, a NaN cost never chosen (label 0 where every cost is NaN).
  const LabelIndex* initialLabels = nullptr;
};

// ---- Options ------------------------------------------------------------------

enum class MoveKind { expansion, swap };

// The max-flow solver of every move. The grid solver is the grid max-flow
// of GridFlowGraph (ebq/grid_flow_graph.h): residuals in per-direction
// arrays over tiles of the grid, no arc records; it serves problems whose
// neighbourhood is a grid (NeighborhoodForm::grid). The general solver is
// the flow network of FlowGraph, over any graph. Both report the minimal
// source side of a minimum cut, so with integer costs (exact sums in single
// precision) they give identical labels and energies; with other costs the
// single-precision residuals of their searches round differently, and the
// results may differ in the last bits (each stays the same on every build,
// host and thread count).
enum class Solver {
  // grid for a grid neighbourhood without label costs, general otherwise
  // (label costs' nodes are no grid) and for a grid a few
  // sites wide or high (a strip) or a volume a few planes deep, which the
  // grid max-flow's tiles would pad to many times its sites in memory
  // (beyond 4 x its sites + 65,536)
  automatic,
  grid,       // refused for a neighbourhood that is no grid, and with label costs
  general
};
// "auto", "grid", "general"
const char* solverName(Solver solver);
// The solver of a name ("auto", "grid", "general"); false for any other.
bool solverFromName(const char* name, Solver& solver);

// What a progress callback is told. After a move the energy is not known
// (energyKnown false: summing it would cost as much as a sweep's worth of
// moves on small label sets); after a sweep it is the total energy of the
// labelling (a figure, as the Result reports it).
struct Progress {
  std::int32_t sweep = 0;  // sweeps completed (after a move: the sweep it belongs to, 1-based)
  std::int64_t moves = 0;  // moves solved so far in the run
  std::int64_t movesInSweep = 0;  // of them in this sweep (after a sweep: all of its moves)
  double seconds = 0.0;           // since label() began, on a steady clock
  bool sweepEnd = false;          // true after a sweep, false after a move
  bool energyKnown = false;
  double energy = 0.0;            // when energyKnown
  double sweepStartEnergy = 0.0;  // of the labelling this sweep began with
};
enum class ProgressAnswer { proceed, stop };
// Called after every move and every sweep, on the calling thread. A
// front-end that reports less often (once per sweep, or every few seconds)
// filters here. Returning stop ends the run after the current move
// (stopReason cancelled): the labelling is consistent and the result
// reports its energy exactly. An exception thrown here passes through
// label().
using ProgressCallback = ProgressAnswer (*)(const Progress& progress, void* context);

// Asked now and then during long work; an answer of true stops it.
using CancelCheck = bool (*)(void* context);

struct Options {
  MoveKind moves = MoveKind::expansion;
  // Sweeps at most; the first always runs when maxSweeps >= 1, later ones
  // while the previous sweep lowered the total energy strictly (the figure,
  // compared as the Result reports it). 0 or less: no sweep.
  std::int32_t maxSweeps = 100;
  // Ends the run after a sweep that lowers the energy by less than
  // tolerance x |energy before that sweep| (stopReason tolerance): the long
  // tail of sweeps that each gain a fraction of a per cent is cut off. 0:
  // to convergence (only a sweep that does not lower the energy at all ends
  // the run), exactly as without the option. Finite, 0 or more.
  double tolerance = 0.0;
  // Seconds from the start of label() after which the run ends (stopReason
  // timeLimit). The clock (a steady one) is read before the first move,
  // after every move and, in a move, whenever its max-flow search asks the
  // cancel check (about every 65,536 steps): a limit that falls within a
  // move ends that move at once, and it changes nothing and counts as no
  // move, so the run ends soon after its limit even where one move takes
  // longer (and a run whose first move outlasts its limit returns its
  // start). What the limit cannot shorten: setting the run up (reading the
  // data, the start's energy), building the network of the move in
  // progress, and summing the final energies. The labels are those
  // after the last move that ended, and the result reports their energies
  // exactly. Where the limit falls depends on the machine and its load: a
  // time-limited run is the one run whose result may differ between runs
  // and hosts. 0 or +infinity: no limit.
  double timeLimit = 0.0;
  // The label order of every sweep: null for 0, 1, ..., numLabels - 1, else
  // numLabels distinct labels.
  const LabelIndex* labelOrder = nullptr;
  // Shuffle the label order before every sweep with the core's own
  // generator, seeded from `seed` (hasSeed) or from the clock; the seed used
  // is reported in Result::seed so a run can be repeated.
  bool randomOrder = false;
  bool hasSeed = false;
  std::uint64_t seed = 0;
  // Refuse a move whose result would raise the energy (the energy change is
  // evaluated locally, over the changed sites and their pairs, in a fixed
  // order, in single precision as the moves work), and undo a sweep whose
  // total energy (the figure) ends above its start (which rounding alone can
  // cause), so a guarded run never ends above its starting energy. Swap
  // moves of pair costs that are not semi-metrics, and moves of costs that
  // are not symmetric, are only approximated by the network and can
  // otherwise raise the energy.
  bool guard = false;
  // Throw "The energy is not a number: ..." when the energy of the start or
  // of the result is NaN. A front-end that refuses NaN costs and weights
  // sets it: a NaN can then only come from terms so large that they overflow
  // single precision in both directions (+Inf and -Inf), and must not be
  // reported as a result.
  bool refuseNaN = false;
  // Form every figure (the energies before, after, per sweep and in
  // progress, the parts, and so the totals that the sweep rule and the guard
  // compare) as the plug-ins have always formed them: each part summed in
  // single precision in the same order, total = pair part + data part in
  // single precision, each then widened to double. Ebbrin and Quellin set it,
  // so their bits never change.
  bool singlePrecisionFigures = false;
  // Threads a move may use to build its network and read its result back
  // (1 or less: the calling thread alone). Only moves of tens of thousands
  // of sites or more use them, and never for a caller's cost function: the
  // result is the same bits for every count.
  std::int32_t threads = 1;
  // Whether each move uses only as many of those threads as pay for its
  // size (threadsForMoveSize in ebq/optimizer.h: sites the move touches; a
  // swap touches the sites of its two labels, an expansion all others), so
  // that a run is not slower than on one thread. The front-ends set it,
  // with threads = defaultThreads(), when their caller does not choose a
  // count; a count the caller chose is used for every move large enough.
  bool threadsBySize = false;
  ProgressCallback progress = nullptr;
  void* progressContext = nullptr;
  // Asked during every move, about every 65,536 steps of its max-flow
  // search (16,384 on the grid solver, whose steps are fewer and longer),
  // on the calling thread: true ends the run at once, the move in
  // progress changing nothing and counting as no move (stopReason cancelled,
  // the result that of the moves before it; the time limit ends a move the
  // same way). For a front-end's Ctrl-C, which
  // should not wait for the end of a move over millions of sites. Null: no
  // such check (the progress callback still can stop after every move).
  CancelCheck cancel = nullptr;
  void* cancelContext = nullptr;
  // The moves' max-flow solver (see Solver).
  Solver solver = Solver::automatic;
};

// ---- Result ---------------------------------------------------------------------

enum class StopReason {
  converged,   // a sweep did not lower the energy strictly
  sweepLimit,  // maxSweeps sweeps ran (or maxSweeps <= 0)
  cancelled,   // the progress callback answered stop, or the cancel check true
  tolerance,   // a sweep lowered the energy by less than Options::tolerance allows
  timeLimit    // Options::timeLimit seconds passed
};
// "converged", "sweep_limit", "cancelled", "tolerance", "time_limit"
const char* stopReasonName(StopReason reason);

// Energies are figures in double (see the top of this header).
struct Result {
  double energyBefore = 0.0;  // of the starting labelling
  double energy = 0.0;        // of the final labelling
  // Its parts (energy = dataEnergy + pairEnergy + labelEnergy); labelEnergy
  // is the label costs of the labels and subsets used.
  double dataEnergy = 0.0;
  double pairEnergy = 0.0;
  double labelEnergy = 0.0;
  std::vector<LabelIndex> labelsUsed;  // labels some site takes, ascending
  std::vector<double> energyPerSweep;  // total energy after every sweep
  std::int32_t sweeps = 0;
  // Moves solved: every expansion, and every swap of two labels of which
  // some site holds one (a swap of two labels no site holds would move
  // nothing and is skipped).
  std::int64_t moves = 0;
  std::int64_t movesRefused = 0;  // by the guard
  double seconds = 0.0;           // wall time of the run
  std::uint64_t seed = 0;         // seed of the random order (when randomOrder)
  StopReason stopReason = StopReason::sweepLimit;
  Solver solver = Solver::general;  // the solver that ran: grid or general, never automatic
};

// Threads for a run when the caller does not say, with threadsBySize: the
// machine's hardware threads, at most 8 (more rarely pay: the build is bound
// by memory bandwidth), at least 1.
std::int32_t defaultThreads();

// Whether the problem has a label cost above 0 (per label or per subset),
// checked or not: such runs need the general network, whose extra nodes
// are no grid.
bool hasLabelCosts(const Problem& problem);

// Labels `problem` and writes the final labelling into labelsOut (numSites
// labels; it may be the same array as problem.initialLabels).
void label(const Problem& problem, const Options& options, LabelIndex* labelsOut, Result& result);

// The default start: the label of least data cost at every site, ties to the
// lowest label, NaN never chosen.
void leastCostLabels(SiteIndex numSites, LabelIndex numLabels, const DataCostView& data,
                     LabelIndex* labelsOut);

// The plug-ins' answer for a problem of exactly one site, which has no pairs:
// the label of least data cost, `start` winning ties; a NaN cost never wins
// and a NaN cost of `start` is never replaced. costs[l * labelStride] is the
// cost of label l; start must name a label.
struct SingleSiteAnswer {
  LabelIndex label;
  CostValue energyBefore;  // cost of start
  CostValue energy;        // cost of label
};
SingleSiteAnswer singleSiteAnswer(const CostValue* costs, std::int64_t labelStride,
                                  LabelIndex numLabels, LabelIndex start);

// ---- Pair-cost properties, for front-ends that warn ------------------------------

// Over the labels 0..numLabels-1 of a pair cost that does not depend on the
// sites (table and the families), in the sense the moves need: semi-metric
// when cost(a, a) = 0 and cost(a, b) = cost(b, a) >= 0 for all a, b (every
// swap move is then represented exactly); metric when, in addition,
// cost(a, c) <= cost(a, b) + cost(b, c) for all a, b, c (every expansion
// move is then represented exactly). The guided costs and functions are
// reported as neither.
//
// The families are decided in closed form, in time O(1), from their
// definition scale * min(distance, truncation): each is a semi-metric when
// its cost of equal labels is 0 and its cost of the farthest labels is not
// negative (the cost is monotone in the distance); Potts and linear, with or
// without truncation, are then metrics, and quadratic is one when it has at
// most two labels, all its costs are zero or its truncation is at most 2
// (then every cost of different labels lies between scale and 2 x scale).
// A single-precision rounding of one unit in the last place of a sum, which
// the move builder absorbs by clamping, is not counted against a family.
//
// A table is tested entry by entry in single precision: the semi-metric test
// takes time L^2; the metric test (only when asked and after the semi-metric
// test passed) visits the L^3 / 2 label triples that symmetry leaves, or,
// where they are more than the budget, a fixed sample of about that many
// (whole rows of triples for pseudo-random label pairs) and says so.
//
// Long tests ask a cancel callback (CancelCheck, above) about every million
// entries visited; an answer of true ends the test with `cancelled` set and
// nothing else known.

struct PropertyTest {
  bool metric = true;  // false: the semi-metric test alone (what swap moves need)
  std::int64_t tripleBudget = std::int64_t{1} << 30;  // label triples the metric test visits
  CancelCheck cancel = nullptr;
  void* cancelContext = nullptr;
};

struct PairCostProperties {
  bool semiMetric = false;
  bool metric = false;
  // Whether `metric` was decided: false when the metric test of a table was
  // not asked for or was cancelled (metric is false then).
  bool metricKnown = false;
  // The metric test of a table visited a sample of the triples only and
  // found no violation among them (metric is then true, but not proven).
  bool metricSampled = false;
  std::int64_t triplesVisited = 0;
  bool cancelled = false;
};
PairCostProperties pairCostProperties(const PairCost& cost, LabelIndex numLabels,
                                      const PropertyTest& test = PropertyTest{});

// The triple budget for a front-end's metric test of a table in a problem of
// numSites sites: 2^27 (tens of milliseconds: every triple of up to 645
// labels), or more where an expansion sweep (numLabels moves over the
// sites, tens of nanoseconds per site and move) takes so long that 16
// triples per site and label, a fraction of a nanosecond each, stay a small
// part of it.
std::int64_t metricTestBudget(SiteIndex numSites, LabelIndex numLabels);

// Whether a pair cost of the distance families (potts, linear, quadratic)
// takes a value that is not finite in single precision over the labels
// 0..numLabels-1, that is whether scale x min(largest label distance,
// truncation) overflows. label() refuses such a cost: a zero weight would
// turn it into NaN. False for every other form.
bool pairCostOverflows(const PairCost& cost, LabelIndex numLabels);

}  // namespace ebq
