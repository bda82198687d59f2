// Max-flow / min-cut on a 2-D or 3-D grid whose arcs are implicit.
//
// A GridFlowGraph is a directed network with two terminals (source and sink)
// over the sites of a width x height (x depth) grid. Site (x, y, z) has the
// index x + y * width + z * width * height (x the fastest axis). Every site
// is joined to its neighbours by pairs of opposite arcs, each with its own
// capacity, and to the terminals by a source and a sink capacity. There are
// no arc records and no out-lists: the neighbours of a site follow from its
// position, and the residual capacities live in one array per direction.
//
// Layers. The arc pairs are named by the site they start from and a forward
// layer, the offset (dx, dy, dz) of the neighbour:
//
//   connectivity 4 (2-D):  0 (+1, 0)     1 (0, +1)
//   connectivity 8 (2-D):  0 (+1, 0)     1 (0, +1)     2 (+1, +1)    3 (+1, -1)
//   connectivity 6 (3-D):  0 (+1, 0, 0)  1 (0, +1, 0)  2 (0, 0, +1)
//   connectivity 26 (3-D): 0 (+1, 0, 0)  1 (0, +1, 0)  2 (+1, +1, 0)  3 (+1, -1, 0)
//                          4 (0, 0, +1)  5 (-1, 0, +1) 6 (+1, 0, +1)  7 (0, -1, +1)
//                          8 (0, +1, +1) 9 (-1, -1, +1) 10 (+1, -1, +1)
//                          11 (-1, +1, +1) 12 (+1, +1, +1)
//
// The pair (site, layer) joins the site to site + offset with `capacity`
// from the site to the neighbour and `reverseCapacity` back. A pair whose
// neighbour lies outside the grid does not exist: the array setters do not
// read its entries, setEdge refuses it.
//
// Terminal weights follow FlowGraph::addTerminalWeights: a site keeps one
// signed terminal residual, source minus sink (> 0: capacity from the source,
// < 0: capacity to the sink), and the smaller of the two amounts, which every
// cut pays, goes to a constant kept in double. Terminal weights may be
// negative (they shift the constant), or +inf: a tie to that terminal. A tied
// site keeps an infinite residual, which no augmenting path uses up (every
// path's bottleneck includes an arc, and arc capacities are finite), so it
// ends on its terminal's side and the flow is that of the finite rest. A
// site tied to both terminals (in one call or over several) makes every cut
// cost inf: the constant becomes inf and the site keeps no residual. Edge
// capacities must be finite and >= 0; -inf and NaN are refused everywhere,
// and so is a difference of finite terminal amounts that overflows.
//
// maxflow() runs once: a search over the implicit neighbours in which a
// source tree and a sink tree grow over arcs whose residual is not exactly
// 0, each path where the trees touch is augmented and cut-off subtrees are
// repaired; on 8-connected grids an incremental breadth-first search (the
// trees grow level by level, every tree site labelled with its distance to
// its terminal, cut-off sites re-attached or relabelled), on the others a
// two-tree augmenting-path search (cut-off sites adopted). It returns the
// cost of the cut it reports: the constant plus every amount pushed, summed in double in the
// order of the pushes. With integer capacities whose sums stay below 2^24
// every single-precision step is exact and this is exactly the maximum flow
// value and the cost of the reported cut under the capacities as given; with
// other capacities the residuals are rounded to single precision at every
// push, and the value is the cut's cost under those rounded residuals.
//
// segmentOf(site) after maxflow: 0 for exactly the sites reachable from the
// source over non-zero residuals (the source side of the minimum cut that is
// smallest on the source side, as FlowGraph::segmentOf reports it), 1 for
// every other site.
//
// Cost: memory (9 + 4 * connectivity) bytes per site of the grid padded to
// whole tiles of 64 sites with a ring of empty tiles around it (8.25 + 4 *
// connectivity on 8-connected grids; for a 1000 x 1000 image about 1.04
// times its sites), plus the search's queues, which grow only as far as the
// search needs them (a few per cent of the sites), and on grids other than
// 8-connected, during maxflow, 5 bits per site (9 on 26-connected grids)
// while the roots' first scans are chosen, then 1 bit per site until they
// are done. maxflow takes O(sites * connectivity) time per augmentation in
// the worst case, as every augmenting-path method does; on images and
// volumes it runs in close to linear time. Building and reading take time
// linear in what is set or read.
//
// Determinism: the search visits sites and directions in a fixed order that
// depends only on the grid and the capacities, never on addresses, hashing,
// timing or threads, so every build and host gives the same sides and value.
//
// Interruption (setInterruptCheck): a check that maxflow asks between two
// whole steps of its search, when every push is complete and every orphan it
// made is adopted or freed. Stopped there, the graph holds a flow that need
// not be maximal yet: every site's terminal residual and every arc's
// residual are those left by the pushes made so far, and the search's trees
// are dropped. A later maxflow searches that residual network anew (both
// trees grown again from the sites whose terminal residual is not 0) and
// adds what it pushes to the flow pushed before. A maximum flow of the
// residual network plus the flow already pushed is a maximum flow of the
// network as given, and the sites the source reaches in the final residual
// network are the same for every maximum flow, so the resumed solve reports
// what an uninterrupted one reports: with integer capacities whose sums stay
// below 2^24, exactly the same value and sides; with other capacities a
// minimum cut of the rounded residuals whose value may differ from the
// uninterrupted run's in the last bits (the pushes come in another order).
//
// Failures throw ebq::Error (RUVazizazer, ebq/types.h) with a constant
// message: bad dimensions or connectivity, a layer the connectivity does not
// have, a site out of range, a negative or non-finite edge capacity, a
// terminal weight that is NaN or -inf, finite terminal amounts whose
// difference (or sum over several calls) overflows, a setter after maxflow
// (also after an interrupted one), segmentOf before maxflow has finished
// (all checked before anything is changed or allocated), and
// memory exhaustion (kNotEnoughMemory, see isOutOfMemory), after which the
// graph can only be destroyed.
#pragma once

#include <cstdint>

#include "ebq/types.h"

namespace ebq {

class GridFlowGraph {
 public:
  // Most sites a grid may have (its padded form must fit as well).
  static constexpr std::int64_t maxSites = 1000000000;
  // Most forward layers of any connectivity (26-connected).
  static constexpr int maxLayers = 13;

  // A 2-D grid, connectivity 4 or 8; width and height >= 1.
  GridFlowGraph(std::int32_t width, std::int32_t height, int connectivity);
  // A 3-D grid, connectivity 6 or 26; width, height and depth >= 1.
  GridFlowGraph(std::int32_t width, std::int32_t height, std::int32_t depth, int connectivity);
  GridFlowGraph(const GridFlowGraph&) = delete;
  GridFlowGraph& operator=(const GridFlowGraph&) = delete;
  ~GridFlowGraph();

  // Adds source and sink capacity to a site as FlowGraph::addTerminalWeights
  // does: the site's residual goes back to its side, the smaller amount goes
  // to the constant, the difference stays on the site.
  void addTerminalWeights(SiteIndex site, float sourceCapacity, float sinkCapacity);
  // Replaces the terminal weights of every site: source[i] and sink[i] for
  // site i (siteCount() values each); the constant becomes the sum of the
  // smaller amounts, in site order.
  void setTerminalWeights(const float* source, const float* sink);

  // Sets both capacities of the pair (site, layer), replacing earlier ones.
  void setEdge(SiteIndex site, int layer, float capacity, float reverseCapacity);
  // Sets both capacities of every pair of a layer: capacity[i] and
  // reverseCapacity[i] for the pair that starts at site i (siteCount()
  // values each; the entries of pairs that leave the grid are not read).
  void setEdges(int layer, const float* capacity, const float* reverseCapacity);

  // Computes a maximum flow (once; later calls return the same value) and
  // returns the cost of the reported cut, see above. After an interruption
  // it returns the constant plus the flow pushed so far (no more than the
  // cost of any cut), and the next call goes on from there.
  double maxflow();

  // An optional check that maxflow asks about every 16,384 steps of its
  // search (a step: a site scanned, or an orphan adopted; the roots that the
  // breadth-first search's first sweep passes count too), on the thread that
  // runs maxflow, always between two whole steps. When it answers true,
  // maxflow returns at once (see Interruption above) and interrupted() is
  // true until a later maxflow finishes; segmentOf and the setters refuse
  // meanwhile. The check changes nothing that maxflow computes; a search of
  // fewer steps never asks it. Null (the default): no check. The check and
  // its context stay set for later calls.
  using InterruptCheck = bool (*)(void* context);
  void setInterruptCheck(InterruptCheck check, void* context);
  // Whether the last maxflow was stopped by the check.
  bool interrupted() const;

  // After maxflow has finished: 0 source side, 1 sink side.
  std::int32_t segmentOf(SiteIndex site) const;

  // ---- inspection -----------------------------------------------------------
  std::int32_t width() const;
  std::int32_t height() const;
  std::int32_t depth() const;
  int connectivity() const;
  std::int64_t siteCount() const;
  // Forward layers of a connectivity (2, 4, 3, 13), 0 for any other value.
  static int layerCount(int connectivity);
  // The neighbour offset of a layer; false for a layer the connectivity
  // does not have.
  static bool layerOffset(int connectivity, int layer, int& dx, int& dy, int& dz);
  // Bytes the graph holds now: its site arrays and the search's queues.
  std::int64_t memoryBytes() const;

 private:
  struct State;
  State* state_;
};

}  // namespace ebq
