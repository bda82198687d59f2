// Multi-label optimizer: alpha-expansion and alpha-beta swap moves over a
// labelling of sites, each move solved exactly as a two-label energy.
//
// Energy of a labelling: the data cost of every site under its label plus,
// for every neighbouring pair, the pair cost of their two labels times the
// weight of the pair. Every value is single precision and every sum is formed
// in a fixed order, so energies and labels are reproducible bit for bit.
//
// The neighbourhood comes from a subclass: DUvuverovuzizuGeneralGraph (an
// arbitrary graph registered pair by pair) or DUvuverovuzizuGridGraph (a
// 4-connected grid). Cost sources may be tables, plain functions, functions
// with a context, or objects; the kind is resolved once, when the source is
// installed, and inner loops never test it.
//
// Every failure throws RUVazizazer with a constant message. A cost function
// or object of the caller may throw its own exception through the engine.
// Sites and labels are not range-checked.
#pragma once

#include <cstdint>

#include "ebq/chunk_pool.h"
#include "ebq/types.h"

namespace ebq {

class MoveEnergy;
class DUvuverovuzizu;

namespace detail {
struct OptimizerKindOps;
}

// The engine's one exception; `message` is a constant, zero-terminated text.
struct RUVazizazer {
  const char* message;
};

// ErrorHandler that throws RUVazizazer{message}; never returns. Every move
// gives it to its MoveEnergy, so pool exhaustion becomes an exception.
[[noreturn]] void throwingErrorHandler(const char* message);

// Instrumentation for benchmarks: when set, the observer is called with
// false just before and with true just after the max-flow computation of
// every move. Null (the default) costs one test per move.
using MoveSolveObserver = void (*)(bool solved);
void setMoveSolveObserver(MoveSolveObserver observer) noexcept;

// ---- Cost kinds --------------------------------------------------------------
// A data cost is asked as (site, label); a pair cost as
// (site1, site2, label1, label2), label1 belonging to site1.

using DataCostFunction = CostValue (*)(SiteIndex site, LabelIndex label);
using PairCostFunction = CostValue (*)(SiteIndex site1, SiteIndex site2, LabelIndex label1,
                                       LabelIndex label2);
using DataCostFunctionWithContext = CostValue (*)(SiteIndex site, LabelIndex label, void* context);
using PairCostFunctionWithContext = CostValue (*)(SiteIndex site1, SiteIndex site2,
                                                  LabelIndex label1, LabelIndex label2,
                                                  void* context);

// Data cost of (s, l) is table[s * stride + l] (64-bit index arithmetic).
struct DataCostTable {
  const CostValue* table;
  std::int32_t stride;
};
// Pair cost of (l1, l2) is table[l1 * stride + l2]; the sites play no part.
struct PairCostTable {
  const CostValue* table;
  std::int32_t stride;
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
// Cost objects stay the caller's; the optimizer never deletes them.
class DataCostObject {
 public:
  virtual CostValue cost(SiteIndex site, LabelIndex label) = 0;

 protected:
  ~DataCostObject() = default;
};
class PairCostObject {
 public:
  virtual CostValue cost(SiteIndex site1, SiteIndex site2, LabelIndex label1, LabelIndex label2) = 0;

 protected:
  ~PairCostObject() = default;
};

// ---- The optimizer -------------------------------------------------------------

class DUvuverovuzizu {
 public:
  DUvuverovuzizu(const DUvuverovuzizu&) = delete;
  DUvuverovuzizu& operator=(const DUvuverovuzizu&) = delete;
  virtual ~DUvuverovuzizu();

  // The count of neighbours of `site` and references to its neighbour sites
  // and edge weights, owned by the neighbourhood. Every edge is listed for
  // both of its sites.
  virtual void neighborsOf(SiteIndex site, std::int32_t& count, const SiteIndex*& indices,
                           const CostValue*& weights) = 0;
  // True when optimisation may start; throws RUVazizazer otherwise.
  virtual bool readyToOptimize();

  // Cost setters. A term (data or pair) can be installed once; a second
  // setter of the same term throws "Data Costs are already initialized" or
  // "Smoothness Costs are already initialized" and changes nothing. Tables,
  // functions, contexts and objects stay the caller's and must outlive the
  // optimizer's use of them.
  void setDataCostTable(const CostValue* table);  // numSites x numLabels, site after site
  void setDataCostTable(const DataCostTable& source);
  void setDataCostFn(DataCostFunction fn);
  void setDataCostFnWithContext(DataCostFunctionWithContext fn, void* context);
  void setDataCostFnWithContext(const DataCostFnWithContext& source);
  void setDataCostObject(DataCostObject* object);
  // Fills an owned numSites x numLabels table (zeros until set); the first
  // call installs it.
  void setDataCostAt(SiteIndex site, LabelIndex label, CostValue value);

  void setPairCostTable(const CostValue* table);  // numLabels x numLabels, row after row
  void setPairCostTable(const PairCostTable& source);
  void setPairCostFn(PairCostFunction fn);
  void setPairCostFnWithContext(PairCostFunctionWithContext fn, void* context);
  void setPairCostFnWithContext(const PairCostFnWithContext& source);
  void setPairCostObject(PairCostObject* object);
  void setPairCostAt(LabelIndex label1, LabelIndex label2, CostValue value);

  // Energies of the current labelling (after a readiness check).
  // totalEnergy = pairEnergy + dataEnergy, the pair sum evaluated first.
  EnergyValue dataEnergy();
  EnergyValue pairEnergy();
  EnergyValue totalEnergy();

  // Sweeps until a sweep no longer lowers the energy strictly or
  // maxIterations sweeps have run; returns the energy after the last sweep
  // that ran (the starting energy when none ran).
  EnergyValue runExpansion(std::int32_t maxIterations);
  EnergyValue runSwap(std::int32_t maxIterations);
  EnergyValue expansionSweep();
  EnergyValue swapSweep();

  // Single moves.
  void expandLabel(LabelIndex alpha);
  void expandLabelOnSites(LabelIndex alpha, const SiteIndex* sites, std::int32_t count);
  void swapLabels(LabelIndex alpha, LabelIndex beta);
  void swapLabelsOnSites(LabelIndex alpha, LabelIndex beta, const SiteIndex* first,
                         std::int32_t firstCount, const SiteIndex* second,
                         std::int32_t secondCount);

  LabelIndex labelOf(SiteIndex site) const { return labeling[site]; }
  void setLabelOf(SiteIndex site, LabelIndex label) { labeling[site] = label; }
  // When set, every sweep first shuffles the label order with rand().
  void setRandomLabelOrder(bool flag) { randomLabelOrder = flag ? 1 : 0; }

  std::int32_t siteCount() const { return numSites; }
  std::int32_t labelCount() const { return numLabels; }
  // -1 for every site between moves.
  const std::int32_t* activeIndexArray() const { return activeIndex; }
  const LabelIndex* labelOrderArray() const { return labelOrder; }

 protected:
  // Throws RUVazizazer "Not enough memory" when its arrays cannot be
  // allocated (also for a negative count). Seeds srand with the current time.
  DUvuverovuzizu(SiteIndex numSites, LabelIndex numLabels);

  std::int32_t numLabels;
  std::int32_t numSites;

 public:
  // Current label of every site; callers may read and write it directly.
  LabelIndex* labeling;

 protected:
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

  // Dispatch slots, filled once by the setter of each term with the
  // operations of the installed kind; inner loops never test the kind.
  using EnergyOp = EnergyValue (*)(DUvuverovuzizu& optimizer);
  using ExpansionBuilder = void (*)(DUvuverovuzizu& optimizer, std::int32_t count, LabelIndex alpha,
                                    MoveEnergy& energy, const std::int32_t* variables,
                                    const SiteIndex* sites);
  using SwapBuilder = void (*)(DUvuverovuzizu& optimizer, std::int32_t count, LabelIndex alpha,
                               LabelIndex beta, MoveEnergy& energy, const std::int32_t* variables,
                               const SiteIndex* sites);
  using ReleaseOp = void (*)(void* source);

  EnergyOp dataEnergyOp;
  EnergyOp pairEnergyOp;
  ExpansionBuilder pairExpansionOp;
  ExpansionBuilder dataExpansionOp;
  SwapBuilder pairSwapOp;
  SwapBuilder dataSwapOp;
  ReleaseOp dataReleaseOp;  // null for the object kind
  ReleaseOp pairReleaseOp;

  // Chunk memory of the moves' flow networks, kept from one move to the
  // next during a run and released when the run ends (and at destruction).
  ChunkCache moveChunkCache;

  // One move over the active list `sites` (activeIndex[sites[i]] == i on
  // entry). Builds a MoveEnergy with one variable per active site, solves it
  // and writes the winning labels back. However the move ends, activeIndex is
  // -1 again for every listed site; when an exception leaves the move,
  // labeling is unchanged and everything the move allocated is freed.
  void solveExpansionMove(std::int32_t count, const SiteIndex* sites, LabelIndex alpha);
  void solveSwapMove(std::int32_t count, const SiteIndex* sites, LabelIndex alpha, LabelIndex beta);
  // Swaps labelOrder entries chosen by 2 x numLabels calls of rand().
  void permuteLabelOrder();

 private:
  // The per-kind energy sums, move builders and installers (engine/src).
  friend struct detail::OptimizerKindOps;
};

// One neighbour of one site, as registered by addNeighborPair; each entry is
// an allocation of its own.
struct NeighborEntry {
  SiteIndex site;
  CostValue weight;
};

// Four entries and the chunk that was filled before this one (null in the
// first chunk of a chain). Only the newest chunk of a chain can be partly
// filled.
struct NeighborChunk {
  NeighborEntry* entries[4];
  NeighborChunk* olderChunk;
};

// A site's neighbour entries, collected in chunks of four without knowing
// their final number. Reading yields the newest chunk first, then each older
// chunk, each in the order of appending: with entries e1..e9 appended the
// order is e9, e5..e8, e1..e4. A plain record: it has no constructor or
// destructor; makeFresh and destroy stand in for them.
struct NeighborChain {
  NeighborChunk* headChunk;   // newest chunk; null in a fresh chain
  std::int8_t headCount;      // entries in headChunk, 0 to 4; 4 in a fresh chain
  std::int8_t readPosition;   // read cursor within readChunk
  NeighborChunk* readChunk;   // chunk under the read cursor; null when done

  void makeFresh() {
    headChunk = nullptr;
    headCount = 4;
  }
  // Takes ownership of entry. Throws RUVazizazer "Not enough memory" when a
  // new chunk is needed and cannot be allocated; the chain is then unchanged.
  void append(NeighborEntry* entry);
  // Undoes the last append, handing back the entry (the chain must not be
  // empty); a chunk emptied by it is freed.
  NeighborEntry* removeLast();
  std::int32_t length() const;
  void rewind() {
    readChunk = headChunk;
    readPosition = 0;
  }
  bool hasNext() const { return readChunk != nullptr; }
  NeighborEntry* readNext();
  // Frees the chunks and the entries still in them; the chain is fresh after.
  void destroy();
};

// Neighbourhood of an arbitrary undirected graph, registered pair by pair.
// The first readiness check turns the collected pairs into fixed per-site
// arrays; after that the neighbourhood cannot change.
class DUvuverovuzizuGeneralGraph : public DUvuverovuzizu {
 public:
  DUvuverovuzizuGeneralGraph(SiteIndex numSites, LabelIndex numLabels);
  ~DUvuverovuzizuGeneralGraph() override;

  void neighborsOf(SiteIndex site, std::int32_t& count, const SiteIndex*& indices,
                   const CostValue*& weights) override;
  bool readyToOptimize() override;

  // Registers the undirected edge {site1, site2}; "Already set up
  // neighborhood system" once the neighbourhood is final.
  void addNeighborPair(SiteIndex site1, SiteIndex site2, CostValue weight);
  // Uses the caller's per-site arrays as they are (they stay the caller's).
  // Refused ("Already set up neighborhood system") after any addNeighborPair
  // or once the neighbourhood is final; a refused call changes nothing.
  void adoptNeighborArrays(std::int32_t* counts, SiteIndex** indexArrays, CostValue** weightArrays);

 private:
  // Turns the chains into exact-size per-site arrays, keeping the chain read
  // order, and frees the chains. Runs once, from the first readiness check.
  void finalizeNeighbors();

  // numSites chains from the first addNeighborPair until finalisation frees
  // them; null before and after.
  NeighborChain* neighborChains;
  std::int32_t neighborChainCount;    // length of neighborChains
  std::uint8_t needsFinalize;         // chains still to be turned into arrays (until it succeeds)
  std::int32_t* neighborCounts;       // per site; null until final or adopted
  SiteIndex** neighborIndexArrays;    // per site, neighborCounts[s] neighbour sites
  CostValue** neighborWeightArrays;   // per site, the matching edge weights
  std::uint8_t ownsNeighborArrays;    // false after adoptNeighborArrays
  // Finalisation stores every site's list in these two blocks, site after
  // site; the per-site references point into them. Null when not owned.
  SiteIndex* neighborIndexBlock;
  CostValue* neighborWeightBlock;
};

// 4-connected grid, sites numbered row by row (s = x + y * width).
class DUvuverovuzizuGridGraph : public DUvuverovuzizu {
 public:
  DUvuverovuzizuGridGraph(std::int32_t width, std::int32_t height, LabelIndex numLabels);
  ~DUvuverovuzizuGridGraph() override;

  void neighborsOf(SiteIndex site, std::int32_t& count, const SiteIndex*& indices,
                   const CostValue*& weights) override;
  bool readyToOptimize() override;

  // Installs `table` as the pair cost table with per-edge weights:
  // downWeights[s] for the edge s - s+width, rightWeights[s] for s - s+1.
  void setPairCostTableDirectional(const CostValue* table, const CostValue* downWeights,
                                   const CostValue* rightWeights);

  std::int32_t gridWidth() const { return width; }
  std::int32_t gridHeight() const { return height; }

 private:
  // Sites of rows [firstRow, rowLimit) and columns [firstColumn, columnLimit)
  // get n neighbours, slot j being s + offsets[j].
  void fillNeighborBlock(std::int32_t firstRow, std::int32_t rowLimit, std::int32_t firstColumn,
                         std::int32_t columnLimit, std::int32_t n, const std::int32_t* offsets);

  CostValue unitWeights[4];            // all 1.0: the weights until per-edge weights exist
  std::int32_t hasEdgeWeights;         // 1 once setPairCostTableDirectional built gridWeights
  std::int32_t width;
  std::int32_t height;
  std::int32_t* gridNeighborCounts;    // 0 to 4 per site
  SiteIndex* gridNeighbors;            // four slots per site
  CostValue* gridWeights;              // four slots per site, or null
};

}  // namespace ebq
