// The second grid search (the one searchFor below names for most move
// networks and for 8-connected GridFlowGraphs): incremental breadth-first
// search with exact distance labels, over the
// storage of grid_search.h (the same layout, tiles, padding, per-direction
// residual arrays, cells and tile marks); and the choice between it and the
// two-tree search of grid_search.cpp.
//
// Each tree keeps a label per site, the number of tree links from the site
// to the tree's terminal (a root has label 1), and grows level by level: a
// pass of a tree scans the sites of its current level D and lets the free
// sites they reach join at D + 1. Level 1 of both trees is one sweep over
// the roots in index order (roots whose neighbours are all roots of their
// tree have nothing to scan and are left out by tile masks); after it the
// passes alternate between the trees, source tree first. (Choosing each
// time the tree whose current level holds fewer sites was measured too: on
// the photo grids it let one tree run deep and relabel whole subtrees after
// each push, up to 1.4 times slower.)
//
// A scan that reaches the other tree pushes the bottleneck along the path;
// every site whose link to its parent (or terminal) is exhausted becomes an
// orphan. The orphans of each tree are adopted in order of label: an orphan
// of label d takes a tree neighbour of label d - 1 as its parent when one
// exists; otherwise it is relabelled one past its lowest-labelled tree
// neighbour with an arc into it (and its children become orphans), or, when
// that would put it beyond the level being built (D + 1), it becomes free
// (and its children orphans).
//
// Site state (`Cell::info`):
//   bits 0-4  parent: a direction (to the parent), kRoot, kOrphan or kFree,
//             the codes of grid_search.h, so that inSourceTree reads it;
//   bit 5     in the sink tree (meaningful only when not free);
//   bits 6-31 label (meaningful only when not free).
//
// Invariants between two steps of the search, for each tree X with current
// level D (the sink tree with its arcs reversed):
//   - a site that is neither free nor an orphan has label = its parent's
//     label + 1 (a root: 1), and residual > 0 on the arc from its parent
//     (its terminal) to it; so labels fall strictly along the parents and
//     the parents form trees;
//   - labels are valid: for every arc of residual > 0 between two sites of
//     X, from u to v, label(v) <= label(u) + 1; every label is at most D + 1;
//   - a site of X with an arc of residual > 0 to a site outside X has label
//     D and is still to be scanned in the pass of level D, or has label
//     D + 1 (it is in the list of the next level); in the sink tree this
//     may fail at roots that the first sweep left out next to source roots
//     (rootsToScan), which only slows the sink tree's growth: the search's
//     end and its result rest on the source tree's invariants alone;
//   - while orphans wait, nothing else happens (every push is followed by
//     the adoption of all its orphans).
// A relabel raises a label (validity puts every tree neighbour with an arc
// into the orphan at label d - 1 or more), and a site is scanned once per
// label it holds. When a tree has no site left to scan (its current and
// next levels are empty) it can grow no more: if it is the source tree, the
// search ends, and the source tree is exactly the set of sites reachable
// from the source over non-zero residuals; if the sink tree stops first, no
// augmenting path is left and the source tree alone grows on until it is
// that set.
//
// Cost of a search: each pass costs its level's sites times the connectivity;
// a site's label only grows while it stays in its tree, so it is scanned at
// most once per label, and each push costs the two labels of its path
// (at most O(n^2 m) in all for n sites and m arcs, as for any search by
// distance labels; on image grids the levels are short and the paths too).
// The flow total is exact when every single-precision residual update is,
// which integer capacities whose sums stay below 2^24 guarantee.
//
// Labels take 26 bits: grids of more padded sites than kIbfsSiteLimit run
// the two-tree search whichever search is chosen.
#pragma once

#include <cstdint>

#include "grid_search.h"

namespace ebq {
namespace detail {
namespace grid {

enum class Search { tree, ibfs };

// Padded sites up to which a label always fits in its 26 bits.
inline constexpr std::int64_t kIbfsSiteLimit = (std::int64_t{1} << 26) - 4;

// The network of a grid running the incremental breadth-first search, or
// null when memory runs out or the grid is over kIbfsSiteLimit.
Network* makeIbfsNetwork(int connectivity, std::int32_t width, std::int32_t height,
                         std::int32_t depth);

// The search makeNetwork builds for a grid of the connectivity and a use:
// the one a test or a benchmark chose (ebq/testing/grid_search.h),
// otherwise
//   - for the grid moves: the breadth-first search on 4-, 8- and
//     26-connected grids, the two-tree search on 6-connected ones;
//   - for GridFlowGraph: the breadth-first search on 8-connected grids, the
//     two-tree search on 4-, 6- and 26-connected ones.
// The rule reads nothing but these two arguments, so every build, host and
// thread count runs the same search on the same grid. It follows the
// measurements, breadth-first against two-tree (time of the two-tree
// search / time of this one, medians of five runs alternating in one
// process, three for the 26-connected and the swap rows of
// bench/grid_search_moves_bench; load 6-12 on 15 cores):
//   - moves (the optimizer benchmark's 1 MP expansion and 4 MP swap on
//     fruits, 16 labels, one thread; whole runs, building included):
//     4-connected expansion 1.06x, swap 1.08x; grid_search_moves_bench
//     (16 intensity levels, a truncated-linear cost and uniform weights,
//     one sweep), on an image of
//     1 MP and volumes of 128 x 128 x 30 (swap at 26: x 15) voxels:
//     8-connected 1.02x (expansion) and 1.03x (swap), 6-connected 0.91x and
//     1.00x, 26-connected 2.5x and 1.11x; again once these moves searched
//     only their marked tiles (load 2.5-10): 8-connected 0.87x and 0.97x
//     (expansion, two runs) and 1.02x, 6-connected 0.98x and 1.06x,
//     26-connected 2.43x and 1.08x (8- and 6-connected moves are close to
//     even; they keep the search chosen before);
//   - GridFlowGraph (the grid max-flow benchmark): 8-connected photo grids
//     1.05x to 1.31x on fruits and home but 0.97x on fruits at 4 MP and
//     0.89x to 0.95x on smarties; 4-connected 0.90x to 1.19x (1.07x to
//     1.12x at 0.25 and 1 MP on fruits, 0.90x and 0.91x at 4 MP on fruits
//     and home); the 6-connected volume 0.94x, the 26-connected one 1.04x
//     (0.95x in another run).
Search searchFor(int connectivity, NetworkUse use);

}  // namespace grid
}  // namespace detail
}  // namespace ebq
