// The multi-label optimizer: alpha-expansion and alpha-beta swap moves over a
// labelling of sites, each move solved exactly as a two-label energy.
//
// Energy of a labelling: the data cost of every site under its label plus,
// for every neighbouring pair, the pair cost of their two labels times the
// weight of the pair. Every value is single precision and every sum is formed
// in a fixed order, so energies and labels are reproducible bit for bit.
//
// Use: make the optimizer of a neighbourhood (GridOptimizer for a
// 4-connected grid, GeneralGraphOptimizer for any graph, with its pairs),
// install one data and one pair cost source, set the starting labels, and
// run:
//   ebq::GridOptimizer optimizer(width, height, numLabels);
//   optimizer.setDataCostTable(costs);  // numSites x numLabels, site after site
//   optimizer.setPairCostDistance({ebq::DistanceFamily::potts, 1.0f, 1.0f});
//   const ebq::EnergyValue energy = optimizer.runExpansion(10);
//   ... optimizer.labelOf(site) ...
// Cost sources (at the end of this header) may be tables, plain functions,
// functions with a context, objects or formulas; the kind is resolved once,
// when the source is installed, and inner loops never test it.
//
// Every failure throws RUVazizazer (ebq::Error, ebq/types.h) with a constant
// message. A cost function or object of the caller may throw its own
// exception through the engine. Sites and labels are not range-checked.
//
// Threads: an optimizer is used by one thread at a time; different
// optimizers share nothing and may run on different threads at once, with
// two exceptions that touch process-wide state: every construction reseeds
// the C library's rand() (srand), and the random label order of the drivers
// (setRandomLabelOrder) draws on rand(). The labelling core (ebq/labeling.h)
// has a seeded order of its own for runs that must be reproducible.
#pragma once

#include <cstdint>

#include "ebq/types.h"

namespace ebq {

class MoveEnergy;
class DUvuverovuzizu;
class DUvuverovuzizuGeneralGraph;
class DUvuverovuzizuGridGraph;

// Readable names for new code; the classes keep their fixed names, by which
// the compatible plug-ins and older callers know them.
using Optimizer = DUvuverovuzizu;
using GeneralGraphOptimizer = DUvuverovuzizuGeneralGraph;
using GridOptimizer = DUvuverovuzizuGridGraph;

// The cost sources, defined at the end of this header, but for the strided
// tables: data cost of (s, l) is view.at(s, l), a caller's array read in
// place whatever its layout (see StridedView); pair cost of (l1, l2) is
// view.at(l1, l2), the sites playing no part.
using DataCostStridedTable = StridedView;
using PairCostStridedTable = StridedView;
struct DataCostTable;
struct PairCostTable;
struct DataCostFn;
struct PairCostFn;
struct DataCostFnWithContext;
struct PairCostFnWithContext;
struct PairCostDistance;
struct PairCostGuided;
class DataCostObject;
class PairCostObject;

namespace detail {
struct EnergySums;
struct MoveBuilders;
struct CostInstaller;
struct GridMoves;
struct LabelCostAccess;
struct OptimizerRuntime;
struct GridView;
struct DataOps;
struct PairOps;
struct NeighborChain;
enum class SweepMoves;
}  // namespace detail

// ---- The optimizer -------------------------------------------------------------

// Threads a move over `sites` sites uses when its optimizer chooses them by
// move size (setThreadCountByMoveSize): 1 for moves of fewer than 2 x 262,144
// sites, then one for every 262,144 sites, at most `most` (below 1 counts as
// 1). The build and read-back of a move are bound by memory traffic and
// its max-flow runs on one thread; smaller moves are faster on one thread.
std::int32_t threadsForMoveSize(std::int64_t sites, std::int32_t most);

// DUvuverovuzizu (Optimizer): the multi-label optimizer, abstract; the
// neighbourhood comes from a subclass (DUvuverovuzizuGeneralGraph,
// DUvuverovuzizuGridGraph) through neighborsOf.
class DUvuverovuzizu {
 public:
  virtual ~DUvuverovuzizu();
  DUvuverovuzizu(const DUvuverovuzizu&) = delete;
  DUvuverovuzizu& operator=(const DUvuverovuzizu&) = delete;

  // ---- runs and moves
  // Sweeps until a sweep no longer lowers the energy strictly or
  // maxIterations sweeps have run; returns the energy after the last sweep
  // that ran (the starting energy when none ran). The first sweep always
  // runs when maxIterations >= 1.
  EnergyValue runExpansion(std::int32_t maxIterations);
  EnergyValue runSwap(std::int32_t maxIterations);
  // One sweep (one move per label, or per unordered pair of labels, in the
  // label order); returns the energy after it.
  EnergyValue expansionSweep();
  EnergyValue swapSweep();
  // Single moves: every site not labelled alpha (of the list) may take
  // alpha; every site labelled alpha or beta (every listed site) takes
  // alpha or beta.
  void expandLabel(LabelIndex alpha);
  void expandLabelOnSites(LabelIndex alpha, const SiteIndex* sites, std::int32_t count);
  void swapLabels(LabelIndex alpha, LabelIndex beta);
  void swapLabelsOnSites(LabelIndex alpha, LabelIndex beta, const SiteIndex* first,
                         std::int32_t firstCount, const SiteIndex* second,
                         std::int32_t secondCount);

  // ---- energies of the current labelling (after a readiness check)
  // totalEnergy = pairEnergy + dataEnergy, the pair sum evaluated first.
  EnergyValue dataEnergy();
  EnergyValue pairEnergy();
  EnergyValue totalEnergy();

  // ---- labels
  // Current label of every site (all 0 after construction); callers may
  // read and write it directly.
  LabelIndex* labeling;
  LabelIndex labelOf(SiteIndex site) const { return labeling[site]; }
  void setLabelOf(SiteIndex site, LabelIndex label) { labeling[site] = label; }
  std::int32_t siteCount() const { return numSites; }
  std::int32_t labelCount() const { return numLabels; }

  // ---- cost sources
  // A term (data or pair) can be installed once; a second setter of the
  // same term throws "Data Costs are already initialized" or "Smoothness
  // Costs are already initialized" and changes nothing. Tables, functions,
  // contexts and objects stay the caller's and must outlive the optimizer's
  // use of them.
  void setDataCostTable(const CostValue* table);  // numSites x numLabels, site after site
  void setDataCostTable(const DataCostTable& source);
  void setDataCostFn(DataCostFunction fn);
  void setDataCostFnWithContext(DataCostFunctionWithContext fn, void* context);
  void setDataCostFnWithContext(const DataCostFnWithContext& source);
  void setDataCostObject(DataCostObject* object);
  void setDataCostStridedTable(const DataCostStridedTable& source);
  // Fills an owned numSites x numLabels table (zeros until set); the first
  // call installs it.
  void setDataCostAt(SiteIndex site, LabelIndex label, CostValue value);

  void setPairCostTable(const CostValue* table);  // numLabels x numLabels, row after row
  void setPairCostTable(const PairCostTable& source);
  void setPairCostFn(PairCostFunction fn);
  void setPairCostFnWithContext(PairCostFunctionWithContext fn, void* context);
  void setPairCostFnWithContext(const PairCostFnWithContext& source);
  void setPairCostObject(PairCostObject* object);
  void setPairCostStridedTable(const PairCostStridedTable& source);
  void setPairCostDistance(const PairCostDistance& source);
  // The guided pair cost (channels unused) and its gated form (all three
  // channels read).
  void setPairCostGuided(const PairCostGuided& source);
  void setPairCostGatedGuided(const PairCostGuided& source);
  void setPairCostAt(LabelIndex label1, LabelIndex label2, CostValue value);

  // ---- how runs go
  // When set, every sweep first shuffles the label order with rand().
  void setRandomLabelOrder(bool flag) { randomLabelOrder = flag ? 1 : 0; }

  // Move guard. A move of a pair cost that the network cannot represent
  // exactly (expansion with a cost that is not a metric, swap with one that
  // is not a semi-metric) has clamped terms, and its result can raise the
  // energy. With the guard on, every move compares the energy of the sites
  // it would change, with their pairs, before and after (in single
  // precision, in a fixed order: the changed sites in the order of the
  // move's site list, pairs then data as in totalEnergy, each pair counted
  // once with its larger-index site as site1) and keeps the old labels when
  // the result would be higher. Off after construction.
  void setMoveGuard(bool on);
  // Moves the guard has refused since construction.
  std::int64_t movesRefusedByGuard() const;

  // Threads a move may use for building its network (1 after
  // construction; below 1 counts as 1). Only steps whose costs are tables or
  // formulas run on several threads, never a caller's function or object,
  // and only large moves; the network, and so every result, is the same
  // bits for every thread count.
  void setThreadCount(std::int32_t threads);
  // Threads chosen by each move's size instead: a move over n sites uses
  // threadsForMoveSize(n, most) of at most `most` threads, as many as pay
  // for its size, so that a run is not slower than on one thread. The same
  // bits as on one thread.
  void setThreadCountByMoveSize(std::int32_t most);
  // Whether a move has started those threads (only moves large enough for
  // pieces do).
  bool threadsStarted() const;

  // An optional check that the max-flow search of every move asks about
  // every 65,536 steps (FlowGraph::setInterruptCheck), on the thread that
  // runs the move. When it answers true the move ends at once without
  // changing a label, and moveInterrupted() is true until the next move. It
  // changes nothing a move computes otherwise. Null (the default): every
  // move runs to its end.
  void setInterruptCheck(bool (*check)(void* context), void* context);
  bool moveInterrupted() const;

  // ---- the neighbourhood (from the subclass)
  // The count of neighbours of `site` and references to its neighbour sites
  // and edge weights, owned by the neighbourhood. Every edge is listed for
  // both of its sites.
  virtual void neighborsOf(SiteIndex site, std::int32_t& count, const SiteIndex*& indices,
                           const CostValue*& weights) = 0;
  // True when optimisation may start; throws RUVazizazer otherwise.
  virtual bool readyToOptimize();

  // ---- inspection
  // -1 for every site between moves.
  const std::int32_t* activeIndexArray() const { return activeIndex; }
  const LabelIndex* labelOrderArray() const { return labelOrder; }

 protected:
  // Throws RUVazizazer "Not enough memory" when its arrays cannot be
  // allocated (also for a negative count). Seeds srand with the current time.
  DUvuverovuzizu(SiteIndex numSites, LabelIndex numLabels);

  std::int32_t numLabels;
  std::int32_t numSites;
  std::int32_t* activeIndex;
  LabelIndex* labelOrder;
  std::int32_t randomLabelOrder;

  // Tables created by setDataCostAt (numSites x numLabels) and setPairCostAt
  // (numLabels x numLabels); null until the first such call.
  CostValue* ownedDataTable;
  CostValue* ownedPairTable;
  // The installed sources: a record made by a setter (owned) or the caller's
  // cost object (not owned); null while the term is not installed.
  void* dataCostSource;
  void* pairCostSource;

  // The operations of the installed kinds (energy sums, move builders,
  // release), one table per kind chosen once by the setter of each term;
  // inner loops never test the kind. Null while the term is not installed.
  const detail::DataOps* dataOps;
  const detail::PairOps* pairOps;

  // The grid's arrays, for the moves to read directly instead of calling
  // neighborsOf (the grid's constructor and weight setters).
  void setGridView(const detail::GridView& view);

  // One move over the active list `sites` (activeIndex[sites[i]] == i on
  // entry). Builds a MoveEnergy with one variable per active site, solves it
  // and writes the winning labels back. However the move ends, activeIndex is
  // -1 again for every listed site; when an exception leaves the move,
  // labeling is unchanged and everything the move allocated is freed.
  void solveExpansionMove(std::int32_t count, const SiteIndex* sites, LabelIndex alpha);
  void solveSwapMove(std::int32_t count, const SiteIndex* sites, LabelIndex alpha, LabelIndex beta);
  // A move's network asks the interrupt check; after the search, whether it
  // ended by the check (the move then writes no label).
  void watchForInterrupt(MoveEnergy& energy) const;
  bool endedByInterrupt(const MoveEnergy& energy);
  // Writes the move's result, newLabel(i) for sites[i], into labeling;
  // with the guard on, only when the changed sites' energy does not rise.
  template <class NewLabel>
  void applyMove(std::int32_t count, const SiteIndex* sites, NewLabel newLabel);
  // The guard's part of applyMove: the n sites of `changed` (ascending,
  // activeIndex kChangedMark) take labels[k], unless that raises their
  // energy; labels is left holding the labels they did not keep.
  void keepUnlessRaised(std::int32_t n, const SiteIndex* changed, LabelIndex* labels);
  // Swaps labelOrder entries chosen by 2 x numLabels calls of rand().
  void permuteLabelOrder();
  // One sweep and a run of sweeps by the compatible rule, through the
  // engine's one sweep driver (engine/src/sweep_driver.h).
  struct CompatibleSweeps;
  EnergyValue sweepOnce(detail::SweepMoves moves);
  EnergyValue runSweeps(detail::SweepMoves moves, std::int32_t maxIterations);

 private:
  // The run-time state of the moves (engine/src/optimizer_runtime.h): the
  // grid's arrays they read directly, their threads, the move guard and the
  // memory kept from one move to the next. Made by the constructor.
  detail::OptimizerRuntime* runtime;

  // The per-kind operations (engine/src): energy sums, move builders, and
  // the installers that put them into the dispatch slots.
  friend struct detail::EnergySums;
  friend struct detail::MoveBuilders;
  friend struct detail::CostInstaller;
  friend struct detail::GridMoves;
  // The labelling core's label costs (engine/src/label_costs.h).
  friend struct detail::LabelCostAccess;
};

// DUvuverovuzizuGeneralGraph (GeneralGraphOptimizer): the multi-label
// optimizer over a general graph. The neighbourhood is an arbitrary
// undirected graph registered pair by pair (or adopted as per-site arrays);
// the first readiness check turns the collected pairs into fixed per-site
// arrays, and after that the neighbourhood cannot change.
class DUvuverovuzizuGeneralGraph : public DUvuverovuzizu {
 public:
  // Throws RUVazizazer "Not enough memory" when its arrays cannot be
  // allocated (also for a negative count).
  DUvuverovuzizuGeneralGraph(SiteIndex numSites, LabelIndex numLabels);
  ~DUvuverovuzizuGeneralGraph() override;

  // Registers the undirected edge {site1, site2}; "Already set up
  // neighborhood system" once the neighbourhood is final.
  void addNeighborPair(SiteIndex site1, SiteIndex site2, CostValue weight);
  // The same as addNeighborPair(site1[k], site2[k], weights[k]) for k = 0 to
  // count - 1 in turn, with the same refusals, for callers that have every
  // pair at once. As the first registration of an object it counts each
  // site's pairs and writes the final per-site lists straight away, without
  // the per-entry allocations of addNeighborPair (and if memory runs out it
  // registers nothing); after other registrations it goes pair by pair.
  void addNeighborPairs(const SiteIndex* site1, const SiteIndex* site2, const CostValue* weights,
                        std::int64_t count);
  // Uses the caller's per-site arrays as they are (they stay the caller's).
  // Refused ("Already set up neighborhood system") after any addNeighborPair
  // or once the neighbourhood is final; a refused call changes nothing.
  void adoptNeighborArrays(std::int32_t* counts, SiteIndex** indexArrays, CostValue** weightArrays);

  void neighborsOf(SiteIndex site, std::int32_t& count, const SiteIndex*& indices,
                   const CostValue*& weights) override;
  // Finalises the neighbourhood on its first call (see above).
  bool readyToOptimize() override;

 private:
  // Turns the chains into exact-size per-site arrays, keeping the chain read
  // order, and frees the chains. Runs once, from the first readiness check.
  void finalizeNeighbors();

  // numSites chains from the first addNeighborPair until finalisation frees
  // them; null before and after.
  detail::NeighborChain* neighborChains;
  std::int32_t neighborChainCount;  // length of neighborChains
  std::uint8_t needsFinalize;       // chains still to be turned into arrays (until it succeeds)
  // The caller's arrays after adoptNeighborArrays (null otherwise): per site
  // a count and references to its neighbour sites and edge weights.
  std::int32_t* neighborCounts;
  SiteIndex** neighborIndexArrays;
  CostValue** neighborWeightArrays;
  std::uint8_t ownsNeighborArrays;  // false after adoptNeighborArrays
  // The lists the object builds itself (by addNeighborPairs or at
  // finalisation) lie in two blocks, site after site: site s has the entries
  // offsets[s] to offsets[s + 1] - 1 of both. An offset per site instead of
  // a count and two references saves 12 bytes per site. Null until built.
  std::int64_t* neighborOffsets;
  SiteIndex* neighborIndexBlock;
  CostValue* neighborWeightBlock;
};

// DUvuverovuzizuGridGraph (GridOptimizer): the multi-label optimizer over a
// 4-connected grid of width x height sites, numbered row by row
// (s = x + y * width). Every edge has weight 1 until per-edge weights are
// given.
class DUvuverovuzizuGridGraph : public DUvuverovuzizu {
 public:
  // Throws RUVazizazer "Not enough memory" when its arrays cannot be
  // allocated (also for a negative size or more than 2^31 - 1 sites).
  DUvuverovuzizuGridGraph(std::int32_t width, std::int32_t height, LabelIndex numLabels);
  ~DUvuverovuzizuGridGraph() override;

  // Installs `table` as the pair cost table with per-edge weights:
  // downWeights[s] for the edge s - s+width, rightWeights[s] for s - s+1.
  void setPairCostTableDirectional(const CostValue* table, const CostValue* downWeights,
                                   const CostValue* rightWeights);
  // Per-edge weights for whatever pair cost is (or will be) installed, as
  // for setPairCostTableDirectional; a null array gives weight 1 to every
  // edge of its direction. The arrays are read only during the call.
  // "Already set up neighborhood system" when the grid has weights already.
  void setEdgeWeights(const CostValue* downWeights, const CostValue* rightWeights);

  std::int32_t gridWidth() const { return width; }
  std::int32_t gridHeight() const { return height; }

  void neighborsOf(SiteIndex site, std::int32_t& count, const SiteIndex*& indices,
                   const CostValue*& weights) override;
  bool readyToOptimize() override;

 private:
  // Fills `weights` (four slots per site, taken over) from the two
  // directions' arrays and makes them the grid's weights.
  void installEdgeWeights(CostValue* weights, const CostValue* downWeights,
                          const CostValue* rightWeights);
  // Sites of rows [firstRow, rowLimit) and columns [firstColumn, columnLimit)
  // get n neighbours, slot j being s + offsets[j].
  void fillNeighborBlock(std::int32_t firstRow, std::int32_t rowLimit, std::int32_t firstColumn,
                         std::int32_t columnLimit, std::int32_t n, const std::int32_t* offsets);

  CostValue unitWeights[4];     // all 1.0: the weights until per-edge weights exist
  std::int32_t hasEdgeWeights;  // 1 once setPairCostTableDirectional built gridWeights
  std::int32_t width;
  std::int32_t height;
  std::int32_t* gridNeighborCounts;  // 0 to 4 per site
  SiteIndex* gridNeighbors;          // four slots per site
  CostValue* gridWeights;            // four slots per site, or null
};

// ---- Cost sources ---------------------------------------------------------------
// The records the setters take; a data cost is asked as (site, label), a
// pair cost as (site1, site2, label1, label2), label1 belonging to site1
// (the function types and StridedView: ebq/types.h).

// Data cost of (s, l) is table[s * stride + l]: the strided view with
// column stride 1.
struct DataCostTable {
  const CostValue* table;
  std::int32_t stride;
  StridedView view() const { return StridedView{table, stride, 1}; }
};
// Pair cost of (l1, l2) is table[l1 * stride + l2]; the sites play no part.
struct PairCostTable {
  const CostValue* table;
  std::int32_t stride;
  StridedView view() const { return StridedView{table, stride, 1}; }
};
struct DataCostFn {
  DataCostFunction fn;
};
struct PairCostFn {
  PairCostFunction fn;
};
struct DataCostFnWithContext {
  DataCostFunctionWithContext fn;
  void* context;  // the caller's, passed back unchanged
};
struct PairCostFnWithContext {
  PairCostFunctionWithContext fn;
  void* context;
};
// Pair costs that depend on the label distance only:
//   cost = scale * min(distance, truncation), the product in single precision,
// with distance (as a single-precision value) 1 for different labels and 0
// for equal ones (potts), |l1 - l2| (linear) or (l1 - l2)^2 (quadratic).
// truncation may be +infinity. The distance is formed in 64-bit integers, so
// no label difference overflows.
enum class DistanceFamily { potts, linear, quadratic };
struct PairCostDistance {
  DistanceFamily family;
  CostValue scale;
  CostValue truncation;
};
CostValue distancePairCost(const PairCostDistance& source, LabelIndex label1, LabelIndex label2);
// The guide-ordered pair cost: orderPenalty (10000) when the site with the
// strictly larger guide value has the strictly smaller label, else
// |l1 - l2|. With all three channels set it is gated: the order test applies
// only where every channel differs by less than 1 between the two sites
// (each difference truncated toward zero to 32 bits; a difference without a
// 32-bit truncation, NaN included, closes the gate), elsewhere the cost is
// |l1 - l2|. The images (one value per site) stay the caller's.
struct PairCostGuided {
  const float* guide;
  const float* channels[3];  // read by the gated form only
};
inline constexpr CostValue orderPenalty = 10000.0f;
CostValue guidedPairCost(const PairCostGuided& images, SiteIndex site1, SiteIndex site2,
                         LabelIndex label1, LabelIndex label2);
// The pair cost of the same images for the gated form (channels all set).
CostValue gatedGuidedPairCost(const PairCostGuided& images, SiteIndex site1, SiteIndex site2,
                              LabelIndex label1, LabelIndex label2);

// Cost objects stay the caller's; the optimizer never deletes them.
class DataCostObject {
 public:
  virtual CostValue cost(SiteIndex site, LabelIndex label) = 0;

 protected:
  ~DataCostObject() = default;
};
class PairCostObject {
 public:
  virtual CostValue cost(SiteIndex site1, SiteIndex site2, LabelIndex label1,
                         LabelIndex label2) = 0;

 protected:
  ~PairCostObject() = default;
};

}  // namespace ebq
