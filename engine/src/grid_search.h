// The grid max-flow behind GridFlowGraph and the grid moves: site storage
// in tiles and the two-tree augmenting-path search over implicit
// neighbours (the other search, an incremental breadth-first search over
// the same storage, is in grid_search_ibfs.h, with the rule that picks one
// per connectivity and use: searchFor).
//
// Storage. The grid is cut into tiles of 64 sites (8 x 8 for 2-D grids,
// 4 x 4 x 4 for volumes) and padded with one ring of tiles on every side
// that has neighbours, so that every neighbour of a grid site has an index,
// inside the grid or in the padding. A site's internal index is
// tile * 64 + position in the tile (x fastest inside the tile, tiles
// numbered x fastest too), and every per-site array is in that order: one
// residual array per direction, the terminal residuals beside the search
// state, and the distances. A site's neighbours in the same tile lie within
// a few cache lines of it in every array.
//
// Padding sites and the arcs that leave the grid have residual 0 and never
// gain any (no flow can enter them), and padding sites stay free, so the
// search never needs to know where the grid ends.
//
// Directions: 0 .. L-1 are the forward layers, L .. 2L-1 their reverses
// (direction L + l points back along layer l). res[k][site] is the residual
// of the arc from the site to its neighbour in direction k.
//
// Search state, one word per site (info) and a distance byte:
//   bits 0-4  parent: a direction (to the parent in the site's tree), or
//             kRoot (hangs on its terminal), kOrphan (lost its parent during
//             the push in progress, waits for adoption), kFree (in no tree);
//   bit 5     in the sink tree (meaningful only when not free);
//   bit 6     queued: in the active queue;
//   bit 7     pending: a root whose first scan is still to come;
//   bits 8-31 stamp: the clock value at which the distance was confirmed.
// The distance counts tree links to the terminal, the root's own link
// included, saturated at 255: it only steers the choice of a new parent.
//
// Search. The roots are all sites with terminal capacity. Their first scans
// run in index order, and only for the roots that can act at once (found
// with word operations on tile masks): a source root with a neighbour
// outside the source tree, a sink root with a free neighbour. A source and
// a sink root side by side are met by the source root's scan alone. Any
// other root has nothing to do until a neighbour is freed, which puts it in
// the active queue. The active queue is run first in first out until it is
// empty after every 512 tiles of first scans (while the lines of the sites
// it holds, which lie in or next to those tiles, are still in cache) and
// after the last tile. A scan that reaches the other tree pushes the
// bottleneck along the path and adopts the orphans it made (first in first
// out), then scans the same site again. Scans and adoptions visit a site's directions in a fixed order
// (each layer's two directions one after the other).
//
// Invariants between two steps of the search:
//   - a source-tree site with parent direction k has residual > 0 on the arc
//     from its parent to itself (res[rev k][parent]); a sink-tree site has
//     residual > 0 on the arc to its parent (res[k][site]); a source root has
//     terminal residual > 0, a sink root < 0;
//   - every source-tree site with an arc of residual > 0 to a site outside
//     the source tree, and every sink-tree site with an arc of residual > 0
//     from a free site, is pending, queued or being scanned;
//   - at the end no source-tree site has residual > 0 towards a site outside
//     the source tree, so the source tree is exactly the set of sites
//     reachable from the source over non-zero residuals.
// The flow total (pushed) is exact when every single-precision residual
// update is exact, which integer capacities whose sums stay below 2^24
// guarantee.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "ebq/alloc.h"

namespace ebq {
namespace detail {
namespace grid {

struct Offset {
  int dx, dy, dz;
};

inline constexpr Offset kLayers8[4] = {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, -1, 0}};
inline constexpr Offset kLayers6[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
inline constexpr Offset kLayers26[13] = {{1, 0, 0},  {0, 1, 0},   {1, 1, 0},  {1, -1, 0}, {0, 0, 1},
                                         {-1, 0, 1}, {1, 0, 1},   {0, -1, 1}, {0, 1, 1},  {-1, -1, 1},
                                         {1, -1, 1}, {-1, 1, 1},  {1, 1, 1}};

constexpr int layersOf(int connectivity) {
  return connectivity == 4 ? 2 : connectivity == 8 ? 4 : connectivity == 6 ? 3 : connectivity == 26 ? 13 : 0;
}
constexpr const Offset* layerTable(int connectivity) {
  return connectivity == 6 ? kLayers6 : connectivity == 26 ? kLayers26 : kLayers8;
}
// Offset of direction k (forward layers first, then their reverses).
constexpr Offset directionOffset(int connectivity, int k) {
  const int layers = layersOf(connectivity);
  const Offset o = layerTable(connectivity)[k < layers ? k : k - layers];
  return k < layers ? o : Offset{-o.dx, -o.dy, -o.dz};
}

// The padded grid: its size, the tile shape (log2 of the sides) and the tile
// counts with the ring.
struct Layout {
  std::int32_t width = 0, height = 0, depth = 0;
  int lx = 0, ly = 0, lz = 0;
  bool volume = false;
  std::int64_t tilesX = 0, tilesY = 0, tilesZ = 0;
  std::int64_t tiles() const { return tilesX * tilesY * tilesZ; }
  // Internal index of grid site (x, y, z): its tile (the ring shifts the
  // tile coordinates by one) times the tile's sites, plus its position in
  // the tile, x fastest.
  std::uint32_t indexOf(std::int32_t x, std::int32_t y, std::int32_t z) const {
    const std::int64_t tx = (x >> lx) + 1, ty = (y >> ly) + 1, tz = volume ? (z >> lz) + 1 : 0;
    const std::int64_t tile = (tz * tilesY + ty) * tilesX + tx;
    const std::int64_t local =
        ((std::int64_t{z & ((1 << lz) - 1)} << ly) + (y & ((1 << ly) - 1))) << lx |
        (x & ((1 << lx) - 1));
    return static_cast<std::uint32_t>((tile << (lx + ly + lz)) + local);
  }
};

// Tile shapes (log2 of the sides), the same for every search: 8 x 8 sites
// for 2-D grids, 4 x 4 x 4 for volumes, 64 sites each so that a tile's sites
// fit one mask word. (On the photo grids of the grid max-flow benchmark,
// tiles of 1, 4 x 4, 8 x 8 and 16 x 16 sites solved within 10% of each
// other; the masks decided.)
template <int kConn>
struct TileShape {
  static constexpr bool volume = kConn == 6 || kConn == 26;
  static constexpr int lx = volume ? 2 : 3, ly = volume ? 2 : 3, lz = volume ? 2 : 0;
  static constexpr int tx = 1 << lx, ty = 1 << ly, tz = 1 << lz;
  static constexpr int sites = tx * ty * tz;
};

// The padded grid of a connectivity's tiles.
template <int kConn>
Layout layoutOf(std::int32_t width, std::int32_t height, std::int32_t depth) {
  using Shape = TileShape<kConn>;
  Layout l;
  l.width = width;
  l.height = height;
  l.depth = depth;
  l.lx = Shape::lx;
  l.ly = Shape::ly;
  l.lz = Shape::lz;
  l.volume = Shape::volume;
  l.tilesX = (width + Shape::tx - 1) / Shape::tx + 2;
  l.tilesY = (height + Shape::ty - 1) / Shape::ty + 2;
  l.tilesZ = Shape::volume ? (depth + Shape::tz - 1) / Shape::tz + 2 : 1;
  return l;
}

// Index steps from each position of a tile to its neighbour in each
// direction (steps[position][direction]): within the tile, or across its
// border into the next tile along that axis.
template <int kConn>
void fillTileSteps(const Layout& layout,
                   std::int32_t (&steps)[TileShape<kConn>::sites][2 * layersOf(kConn)]) {
  using Shape = TileShape<kConn>;
  constexpr int TX = Shape::tx, TY = Shape::ty, TZ = Shape::tz, T = Shape::sites;
  const std::int32_t crossX = T - (TX - 1);
  const std::int32_t crossY = static_cast<std::int32_t>(T * layout.tilesX - (TY - 1) * TX);
  const std::int32_t crossZ =
      static_cast<std::int32_t>(T * layout.tilesX * layout.tilesY - (TZ - 1) * TX * TY);
  for (int l = 0; l < T; ++l) {
    const int lx = l & (TX - 1), ly = (l >> Shape::lx) & (TY - 1), lz = l >> (Shape::lx + Shape::ly);
    const std::int32_t x[3] = {lx == 0 ? -crossX : -1, 0, lx == TX - 1 ? crossX : 1};
    const std::int32_t y[3] = {ly == 0 ? -crossY : -TX, 0, ly == TY - 1 ? crossY : TX};
    const std::int32_t z[3] = {lz == 0 ? -crossZ : -(TX * TY), 0, lz == TZ - 1 ? crossZ : TX * TY};
    for (int k = 0; k < 2 * layersOf(kConn); ++k) {
      const Offset o = directionOffset(kConn, k);
      steps[l][k] = x[o.dx + 1] + y[o.dy + 1] + (Shape::volume ? z[o.dz + 1] : 0);
    }
  }
}

// A site's search state beside its terminal residual (see the top of this
// header for the bits of `info`).
struct Cell {
  float term;
  std::uint32_t info;
};
inline constexpr std::uint32_t kParentMask = 0x1Fu;
inline constexpr std::uint32_t kOrphan = 29u;
inline constexpr std::uint32_t kRoot = 30u;
inline constexpr std::uint32_t kFree = 31u;
inline constexpr std::uint32_t kSinkBit = 1u << 5;
// After a search: whether the site is on the source side of the cut.
inline bool inSourceTree(std::uint32_t info) {
  return (info & kParentMask) != kFree && (info & kSinkBit) == 0;
}

// Starts a search on one tile of 64 cells: sets the info of every site with
// terminal residual > 0 to sourceRoot, < 0 to sinkRoot and of every other
// site (0, -0 or not a number) to freeSite, and returns the masks of the
// source and sink roots (bit l: position l). The terminal residuals keep
// their bits. A few vector operations per four sites where the target has
// them (this pass is a tenth of the solve on the small photo grids).
void startTile(Cell* tile, std::uint32_t sourceRoot, std::uint32_t sinkRoot, std::uint32_t freeSite,
               std::uint64_t& source, std::uint64_t& sink);

// How a search ended.
enum class SolveEnd { done, outOfMemory, interrupted };
// Asked about every 16,384 steps of a search (scans and adoptions); true
// ends the search (SolveEnd::interrupted).
using InterruptCheck = bool (*)(void* context);

// A growable first-in first-out ring of internal site indices. Grows by
// doubling; false when memory runs out (the ring is then unchanged).
class SiteRing {
 public:
  SiteRing() = default;
  SiteRing(const SiteRing&) = delete;
  SiteRing& operator=(const SiteRing&) = delete;
  ~SiteRing() { releaseBytes(items_); }

  bool empty() const { return count_ == 0; }
  bool push(std::uint32_t site) {
    if (count_ == capacity_ && !grow()) return false;
    items_[(first_ + count_) & (capacity_ - 1)] = site;
    ++count_;
    return true;
  }
  // Puts a site before the first.
  bool pushFront(std::uint32_t site) {
    if (count_ == capacity_ && !grow()) return false;
    first_ = (first_ - 1) & (capacity_ - 1);
    items_[first_] = site;
    ++count_;
    return true;
  }
  void clear() {
    first_ = 0;
    count_ = 0;
  }
  std::uint32_t pop() {
    const std::uint32_t site = items_[first_];
    first_ = (first_ + 1) & (capacity_ - 1);
    --count_;
    return site;
  }
  std::int64_t bytes() const { return capacity_ * static_cast<std::int64_t>(sizeof(std::uint32_t)); }
  std::int64_t size() const { return count_; }
  // The site i places after the first (i < size()).
  std::uint32_t at(std::int64_t i) const { return items_[(first_ + i) & (capacity_ - 1)]; }

 private:
  bool grow() {
    const std::int64_t size = capacity_ == 0 ? 1024 : 2 * capacity_;
    auto* grown = allocateArray<std::uint32_t>(size);
    if (grown == nullptr) return false;
    for (std::int64_t i = 0; i < count_; ++i) grown[i] = items_[(first_ + i) & (capacity_ - 1)];
    releaseBytes(items_);
    items_ = grown;
    capacity_ = size;
    first_ = 0;
    return true;
  }

  std::uint32_t* items_ = nullptr;
  std::int64_t capacity_ = 0;  // 0 or a power of two
  std::int64_t first_ = 0;
  std::int64_t count_ = 0;
};

// An object in memory from allocateBytes (so that fault injection sees it),
// or null when memory runs out; destroyObject ends it.
template <class T, class... Args>
T* createObject(Args&&... args) {
  void* memory = allocateBytes(sizeof(T));
  return memory == nullptr ? nullptr : new (memory) T(static_cast<Args&&>(args)...);
}
template <class T>
void destroyObject(T* object) {
  if (object == nullptr) return;
  object->~T();
  releaseBytes(object);
}

// What every instantiation offers to GridFlowGraph.
class Network {
 public:
  virtual ~Network() = default;
  // Internal index of site (x, y, z).
  virtual std::uint32_t indexOf(std::int32_t x, std::int32_t y, std::int32_t z) const = 0;
  virtual float& residual(std::uint32_t site, int direction) = 0;
  virtual float& terminal(std::uint32_t site) = 0;
  virtual bool inSourceTree(std::uint32_t site) const = 0;
  // Runs the search. Adds what it pushes to `pushed`, in push order. A
  // search may run again on the same arrays once the caller has written
  // every grid site's terminal residual and residuals anew (the padding
  // keeps its zeros): nothing of an earlier search, ended or not, is read.
  virtual SolveEnd solve(double& pushed, InterruptCheck check = nullptr,
                         void* context = nullptr) = 0;
  virtual std::int64_t bytes() const = 0;
  // Moves that touch only some tiles. The caller sets, in tileMarks() (one
  // byte per tile in tile order, the ring included), the tiles that hold
  // sites of its network to 1 and every other tile to 0, then calls
  // useMarkedTiles() before it writes: the network clears what an earlier
  // search left in the unmarked tiles (residuals, terminal residuals and
  // state), so that their sites are free with all residuals 0, and the next
  // search initialises and visits only the marked tiles. The caller writes
  // every site of the marked tiles anew and, into unmarked tiles, nothing
  // but zeros; every arc from a marked into an unmarked tile gets residual 0.
  // A search run without useMarkedTiles() since the last one takes every
  // tile as marked.
  virtual std::uint8_t* tileMarks() = 0;
  virtual void useMarkedTiles() = 0;
  // The arrays themselves, for callers that write a whole network in tile
  // order: the layout, the residual array of every direction and the cells.
  virtual const Layout& layout() const = 0;
  virtual float* residuals(int direction) = 0;
  virtual Cell* cells() = 0;
};

// Who a network is made for: GridFlowGraph (one search of the caller's
// capacities), or the grid moves (a search per move, many sites fixed or
// outside the move, small flows). The search may differ between the two
// (searchFor, grid_search_ibfs.h).
enum class NetworkUse { gridFlowGraph, move };

// Makes the network of a grid with fixed tile shape, running the search
// that searchFor(connectivity, use) names (grid_search_ibfs.h), or null when
// memory runs out. Defined in grid_search.cpp for the connectivities 4, 8,
// 6, 26.
Network* makeNetwork(int connectivity, std::int32_t width, std::int32_t height,
                     std::int32_t depth, NetworkUse use);
// Internal sites of the padded grid, for the size check made before anything
// is allocated.
std::int64_t paddedSites(int connectivity, std::int32_t width, std::int32_t height,
                         std::int32_t depth);

}  // namespace grid
}  // namespace detail
}  // namespace ebq
