// The grid moves: expansion and swap moves of a grid solved on the grid
// max-flow (grid_search.h) instead of the general flow network: the
// 4-connected image grid (GridMoveNetwork) and the volume (VolumeMoveNetwork:
// a 6- or 26-connected volume, and at depth 1 the 8-connected image grid,
// which the core builds as a volume one plane deep for this solver).
//
// The optimizer uses them when its caller asked for the grid solver
// (GridMoves::setSolver; the labelling core does so for its grid problems,
// the compatible classes never) and the move is a whole-labelling move of
// the grid (expandLabel, swapLabels). The network is the grid's own: one
// terminal residual per site and one residual per site and direction, kept
// by the optimizer from one move to the next and written anew by every move
// in tile order, so that a site's neighbours and its four residuals lie in
// the same cache lines. There are no arc records.
//
// A move's network represents the same two-label energy as the general
// network of the same move (move_builders.h): the same data, pair and
// out-of-move terms, each pair term split into terminal parts and two arc
// capacities in the same way (FlowRecords::addPairTerm, with the same
// clamping of a negative arc). Sites outside the move get no terminal
// residual and no arc (all 0), so they stay in neither tree. Only the order
// in which a site's terminal parts are added differs: each site gathers its
// own, data first, then its pairs in direction order (+x, +y, -x, -y), so
// every site is written by one thread and the network is the same bits for
// every thread count. Costs of a pair of sites in the move are obtained at
// both of its sites.
//
// The labels read back are those of the minimal source side, the sites
// reachable from the source in the final residual network, as the general
// network reports them: with integer costs, whose sums are exact in single
// precision, both solvers give identical labels.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cost_kinds.h"
#include "ebq/optimizer.h"
#include "flow_records.h"
#include "grid_search.h"
#include "move_builders.h"
#include "optimizer_runtime.h"
#include "parallel.h"
#include "volume_layout.h"

// A lambda of a per-site loop, inlined into it.
#if defined(__GNUC__) || defined(__clang__)
#define EBQ_INLINE_LAMBDA __attribute__((always_inline))
#else
#define EBQ_INLINE_LAMBDA
#endif

namespace ebq {
namespace detail {

// The arrays of a grid move's network, as the builders write them.
struct GridMoveNetwork {
  const grid::Layout* layout;
  float* res[4];  // directions 0 (+1, 0), 1 (0, +1), 2 (-1, 0), 3 (0, -1)
  grid::Cell* cells;
  std::int32_t width, height;
  // The tiles that hold sites of the move (grid::Network::tileMarks), or
  // null for every tile.
  const std::uint8_t* marks = nullptr;

  static constexpr std::int32_t kTilesAhead = 4;
  // Asks for the cache line of element i of an array to be fetched.
  template <class T>
  EBQ_ALWAYS_INLINE static void prefetchSite(const T* array, std::int64_t i) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(array + i);
#else
    (void)array;
    (void)i;
#endif
  }

  // Tile rows: rows of tiles, 1 << ly rows of sites each.
  std::int32_t tileRows() const {
    return static_cast<std::int32_t>((height + (1 << layout->ly) - 1) >> layout->ly);
  }
  // f(x, y, site, cell) for every site of the tile rows [first, limit), tile
  // after tile and in each tile its sites in their order (x fastest), so
  // that the network's arrays are written as streams. The caller's arrays,
  // in site order, are read as one stream per row of the tile, more than
  // the processor follows by itself: ahead(site) is told, at the start of
  // each row of a tile, the site of that row a few tiles ahead, whose data
  // it may ask to be fetched (prefetchSite).
  // Unmarked tiles are left out; with kBorders, their sites next to a marked
  // tile to the left or above are visited still (in their order), so that
  // the edges into marked tiles are visited from their larger sites.
  template <bool kBorders = false, class Ahead, class F>
  EBQ_ALWAYS_INLINE void forEachSite(std::int32_t first, std::int32_t limit, Ahead&& ahead,
                                     F&& f) const {
    const int lx = layout->lx, ly = layout->ly;
    const std::int32_t tileX = 1 << lx, tileY = 1 << ly;
    for (std::int32_t ty = first; ty < limit; ++ty) {
      const std::int32_t y0 = ty << ly;
      const std::int32_t rows = height - y0 < tileY ? height - y0 : tileY;
      for (std::int32_t x0 = 0; x0 < width; x0 += tileX) {
        const std::uint32_t base = layout->indexOf(x0, y0, 0);
        const std::int32_t columns = width - x0 < tileX ? width - x0 : tileX;
        if (marks != nullptr && marks[base >> (lx + ly)] == 0) {
          if (kBorders) visitBorders(x0, y0, base, rows, columns, f);
          continue;
        }
        const bool aheadInRow = x0 + kTilesAhead * tileX < width;
        for (std::int32_t dy = 0; dy < rows; ++dy) {
          const std::int32_t y = y0 + dy;
          const SiteIndex row = y * width + x0;
          const std::uint32_t cellRow = base + (static_cast<std::uint32_t>(dy) << lx);
          if (aheadInRow) ahead(row + kTilesAhead * tileX);
          for (std::int32_t dx = 0; dx < columns; ++dx)
            f(x0 + dx, y, row + dx, cellRow + static_cast<std::uint32_t>(dx));
        }
      }
    }
  }
  // f for the sites of the unmarked tile at (x0, y0) that have a marked
  // tile to their left or above.
  template <class F>
  void visitBorders(std::int32_t x0, std::int32_t y0, std::uint32_t base, std::int32_t rows,
                    std::int32_t columns, F& f) const {
    const std::int64_t tilesX = layout->tilesX;
    const std::int64_t tile = base >> (layout->lx + layout->ly);
    const bool left = marks[tile - 1] != 0, above = marks[tile - tilesX] != 0;
    if (!left && !above) return;
    for (std::int32_t dy = 0; dy < rows; ++dy) {
      const std::int32_t y = y0 + dy;
      const std::int32_t last = dy == 0 && above ? columns : left ? 1 : 0;
      for (std::int32_t dx = 0; dx < last; ++dx)
        f(x0 + dx, y, y * width + x0 + dx,
          base + (static_cast<std::uint32_t>(dy) << layout->lx) + static_cast<std::uint32_t>(dx));
    }
  }
  // f(x, y, site, cell) for the sites of row y, x ascending.
  template <class F>
  EBQ_ALWAYS_INLINE void forEachSiteOfRow(std::int32_t y, F&& f) const {
    for (std::int32_t x = 0; x < width; ++x) f(x, y, y * width + x, layout->indexOf(x, y, 0));
  }
  // The cells of the neighbours to the left and above.
  std::uint32_t leftOf(std::uint32_t p, std::int32_t x, std::int32_t y) const {
    return (x & ((1 << layout->lx) - 1)) != 0 ? p - 1 : layout->indexOf(x - 1, y, 0);
  }
  std::uint32_t aboveOf(std::uint32_t p, std::int32_t x, std::int32_t y) const {
    return (y & ((1 << layout->ly) - 1)) != 0 ? p - (1u << layout->lx)
                                               : layout->indexOf(x, y - 1, 0);
  }
};

// The arrays of a volume's move network (VolumeLayout's sites, layers and
// weights): the network's directions are the volume's forward layers and
// their reverses (grid_search.h), tiles of 4 x 4 x 4 sites, or 8 x 8 for a
// volume one plane deep, whose network is the planar grid's of 4 or 8
// neighbours (the volume's layers 0 and 1, or 0 to 3, are exactly those).
struct VolumeMoveNetwork {
  const grid::Layout* layout;
  const VolumeLayout* volume;
  grid::Cell* cells;
  int layers;  // the network's forward layers; directions 0 .. 2 * layers - 1
  float* res[2 * VolumeLayout::kMostLayers];
  // Direction k's neighbour offset and the place of its pair's weight,
  // VolumeLayout's own entry for that offset, and the step of its cell
  // index where the neighbour lies in the same tile.
  VolumeLayout::Neighbor step[2 * VolumeLayout::kMostLayers];
  std::int32_t stepInTile[2 * VolumeLayout::kMostLayers];
  // The directions, ascending, whose neighbour's cell may come before a
  // site's: all but those whose every non-zero offset is positive (their
  // neighbour lies later in the tile, or in a later tile).
  int earlier[2 * VolumeLayout::kMostLayers];
  int earlierCount;
  // The tiles that hold sites of the move (grid::Network::tileMarks), or
  // null for every tile.
  const std::uint8_t* marks = nullptr;

  static VolumeMoveNetwork of(grid::Network& network, const VolumeLayout& volume,
                              int connectivity) {
    VolumeMoveNetwork n{&network.layout(), &volume, network.cells(), grid::layersOf(connectivity),
                        {}, {}, {}, {}, 0};
    const grid::Layout& l = *n.layout;
    for (int k = 0; k < 2 * n.layers; ++k) {
      n.res[k] = network.residuals(k);
      const grid::Offset o = grid::directionOffset(connectivity, k);
      for (int i = 0; i < volume.count; ++i) {
        const VolumeLayout::Neighbor& e = volume.ascending[i];
        if (e.dx == o.dx && e.dy == o.dy && e.dz == o.dz) n.step[k] = e;
      }
      n.stepInTile[k] = o.dx + o.dy * (1 << l.lx) + o.dz * (1 << (l.lx + l.ly));
      if (o.dx < 0 || o.dy < 0 || o.dz < 0) n.earlier[n.earlierCount++] = k;
    }
    return n;
  }
  int reverse(int k) const { return k < layers ? k + layers : k - layers; }

  // The unit of the pieces a step runs in: tile planes of a volume, tile
  // rows of a volume one plane deep. (Named as GridMoveNetwork's, whose
  // pieces are tile rows, so that the steps they share read both.)
  std::int32_t tileRows() const {
    return layout->volume ? (volume->depth + (1 << layout->lz) - 1) >> layout->lz
                          : (volume->height + (1 << layout->ly) - 1) >> layout->ly;
  }
  // The first site layer (plane or row) of tile plane or row `slab`, and
  // the site's coordinate across the layers.
  std::int32_t firstLayerOf(std::int32_t slab) const {
    return slab << (layout->volume ? layout->lz : layout->ly);
  }
  std::int32_t layerOf(std::int32_t y, std::int32_t z) const { return layout->volume ? z : y; }

  // f(x, y, z, site, cell) for every site of the tile planes (rows)
  // [first, limit), tile after tile and in each tile its sites in their
  // order (x fastest); with kFirstLayer only the sites of each tile's first
  // plane (row), which are the first site layer of their tile plane (row).
  // The caller's arrays, in site order, are read as one short stream per
  // row of a tile, which the processor does not follow by itself: ahead(s)
  // is told, at the start of each row of a tile, the site of that row a few
  // tiles ahead, whose data it may ask to be fetched.
  // Unmarked tiles are left out (but with kFirstLayer); with kBorders, the
  // sites of an unmarked tile that may have a neighbour in a marked tile
  // before it in tile order are visited still, in their order, so that the
  // pairs into marked tiles are visited from their later sites (borderOf).
  template <bool kFirstLayer = false, class F>
  EBQ_ALWAYS_INLINE void forEachVoxel(std::int32_t first, std::int32_t limit, F&& f) const {
    forEachVoxel<kFirstLayer>(first, limit, [](SiteIndex) {}, f);
  }
  // The faces of an unmarked tile whose sites may have a neighbour in an
  // earlier marked tile next to it (sharing a face, an edge or a corner; the
  // ring's tiles are unmarked): a neighbour in the tile plane before lies
  // across the tile's first plane, one in the tile row before (above,
  // diagonally or not) across its first row, and one in the tile to its
  // left across its first column. Every other site of the tile has only
  // neighbours in unmarked tiles, whose pairs have no term.
  struct Border {
    bool firstPlane, firstRow, firstColumn;
    bool any() const { return firstPlane || firstRow || firstColumn; }
  };
  Border borderOf(std::int64_t tile) const {
    const std::int64_t row = layout->tilesX, plane = layout->tilesX * layout->tilesY;
    Border b{false, marks[tile - row - 1] != 0 || marks[tile - row] != 0 || marks[tile - row + 1] != 0,
             marks[tile - 1] != 0};
    if (layout->volume)
      for (std::int64_t dy = -row; dy <= row; dy += row)
        for (std::int64_t dx = -1; dx <= 1; ++dx) b.firstPlane |= marks[tile - plane + dy + dx] != 0;
    return b;
  }
  template <bool kFirstLayer = false, bool kBorders = false, class Ahead, class F>
  EBQ_ALWAYS_INLINE void forEachVoxel(std::int32_t first, std::int32_t limit, Ahead&& ahead,
                                      F&& f) const {
    const grid::Layout& l = *layout;
    const std::int32_t width = volume->width, height = volume->height, depth = volume->depth;
    const std::int64_t plane = volume->plane;
    const std::int32_t tileX = 1 << l.lx, tileY = 1 << l.ly, tileZ = 1 << l.lz;
    const std::int32_t tileRowsOfPlane = (height + tileY - 1) >> l.ly;
    const std::int32_t zFirst = l.volume ? first : 0, zLimit = l.volume ? limit : 1;
    const std::int32_t yFirst = l.volume ? 0 : first, yLimit = l.volume ? tileRowsOfPlane : limit;
    for (std::int32_t tz = zFirst; tz < zLimit; ++tz) {
      const std::int32_t z0 = tz << l.lz;
      const std::int32_t planes =
          kFirstLayer && l.volume ? 1 : depth - z0 < tileZ ? depth - z0 : tileZ;
      for (std::int32_t ty = yFirst; ty < yLimit; ++ty) {
        const std::int32_t y0 = ty << l.ly;
        const std::int32_t rows = kFirstLayer && !l.volume ? 1 : height - y0 < tileY ? height - y0 : tileY;
        for (std::int32_t x0 = 0; x0 < width; x0 += tileX) {
          const std::uint32_t base = l.indexOf(x0, y0, z0);
          const std::int32_t columns = width - x0 < tileX ? width - x0 : tileX;
          if (!kFirstLayer && marks != nullptr && marks[base >> (l.lx + l.ly + l.lz)] == 0) {
            if (kBorders) visitBorder(x0, y0, z0, base, planes, rows, columns, f);
            continue;
          }
          const bool aheadInRow = x0 + GridMoveNetwork::kTilesAhead * tileX < width;
          for (std::int32_t dz = 0; dz < planes; ++dz)
            for (std::int32_t dy = 0; dy < rows; ++dy) {
              const std::int32_t y = y0 + dy, z = z0 + dz;
              const SiteIndex row = static_cast<SiteIndex>(z * plane + std::int64_t{y} * width + x0);
              if (aheadInRow) ahead(row + GridMoveNetwork::kTilesAhead * tileX);
              const std::uint32_t cellRow =
                  base + (static_cast<std::uint32_t>((dz << l.ly) + dy) << l.lx);
              for (std::int32_t dx = 0; dx < columns; ++dx)
                f(x0 + dx, y, z, row + dx, cellRow + static_cast<std::uint32_t>(dx));
            }
        }
      }
    }
  }
  // f for the sites of the unmarked tile at (x0, y0, z0) on its faces that
  // borderOf names, in their order.
  template <class F>
  void visitBorder(std::int32_t x0, std::int32_t y0, std::int32_t z0, std::uint32_t base,
                   std::int32_t planes, std::int32_t rows, std::int32_t columns, F& f) const {
    const grid::Layout& l = *layout;
    const Border b = borderOf(base >> (l.lx + l.ly + l.lz));
    if (!b.any()) return;
    for (std::int32_t dz = 0; dz < planes; ++dz)
      for (std::int32_t dy = 0; dy < rows; ++dy) {
        const bool whole = (dz == 0 && b.firstPlane) || (dy == 0 && b.firstRow);
        const std::int32_t last = whole ? columns : b.firstColumn ? 1 : 0;
        const std::int32_t y = y0 + dy, z = z0 + dz;
        const SiteIndex row =
            static_cast<SiteIndex>(z * volume->plane + std::int64_t{y} * volume->width + x0);
        const std::uint32_t cellRow = base + (static_cast<std::uint32_t>((dz << l.ly) + dy) << l.lx);
        for (std::int32_t dx = 0; dx < last; ++dx)
          f(x0 + dx, y, z, row + dx, cellRow + static_cast<std::uint32_t>(dx));
      }
  }
  // f(x, y, site, cell) for every site of the tile planes (rows) [first,
  // limit) in tile order, as GridMoveNetwork::forEachSite.
  template <class Ahead, class F>
  EBQ_ALWAYS_INLINE void forEachSite(std::int32_t first, std::int32_t limit, Ahead&& ahead,
                                     F&& f) const {
    forEachVoxel(first, limit, ahead, [&](std::int32_t x, std::int32_t y, std::int32_t, SiteIndex s,
                                          std::uint32_t p) EBQ_INLINE_LAMBDA { f(x, y, s, p); });
  }
  // The cell of site s.
  std::uint32_t cellOf(SiteIndex s) const {
    const std::int32_t z = static_cast<std::int32_t>(s / volume->plane);
    const std::int64_t inPlane = s - z * volume->plane;
    const std::int32_t y = static_cast<std::int32_t>(inPlane / volume->width);
    return layout->indexOf(static_cast<std::int32_t>(inPlane - std::int64_t{y} * volume->width), y,
                           z);
  }
};

struct GridMoves {
  using Optimizer = DUvuverovuzizu;

  // The grid max-flow network of a grid: its connectivity (that of
  // grid_search.h, 0 for no grid) and sizes.
  struct Shape {
    int connectivity;
    std::int32_t width, height, depth;
  };
  // The network's connectivity for a grid of `connectivity` and `depth`: a
  // grid one plane deep is planar, 6 as 4 and 26 as 8.
  static constexpr int networkConnectivity(int connectivity, std::int32_t depth) {
    return depth != 1 ? connectivity : connectivity == 6 ? 4 : connectivity == 26 ? 8 : connectivity;
  }
  // The optimizer's grid: the 4-connected image grid or a volume (any other
  // neighbourhood has none).
  static Shape shapeOf(const Optimizer& o) {
    const GridView& g = o.runtime->grid;
    if (g.width > 0) return {4, g.width, o.numSites / g.width, 1};
    if (g.volume != nullptr && o.numSites > 0)
      return {networkConnectivity(g.volume->connectivity, g.volume->depth), g.volume->width,
              g.volume->height, g.volume->depth};
    return {0, 0, 0, 0};
  }
  // Whether a grid's padded network fits the search's 32-bit indices.
  static bool fits(const Shape& g) {
    return g.connectivity != 0 &&
           grid::paddedSites(g.connectivity, g.width, g.height, g.depth) <= 2147483647;
  }
  // Whether the grid max-flow takes memory in proportion to the grid: its
  // tiles (8 x 8 sites, or 4 x 4 x 4 in a volume) and their ring pad a grid
  // or volume a few sites thick in some axis to many times its sites (a
  // 1 x n grid to 24 n, a volume two planes deep to 6 times), which only
  // small grids can afford.
  static bool paddingPays(const Shape& g) {
    if (!fits(g)) return false;
    const std::int64_t sites = std::int64_t{g.width} * g.height * g.depth;
    return grid::paddedSites(g.connectivity, g.width, g.height, g.depth) <=
           4 * sites + (std::int64_t{1} << 16);
  }

  // Whether the optimizer's whole-labelling moves of its grid (shapeOf) use
  // the grid max-flow (off after construction). Returns whether they will:
  // only a grid whose padded network fits the search's indices can.
  static bool setSolver(Optimizer& o, bool grid) {
    OptimizerRuntime& r = *o.runtime;
    r.gridSolver = grid && fits(shapeOf(o));
    if (!r.gridSolver) r.gridNetwork.release();
    return r.gridSolver;
  }
  static bool applies(const Optimizer& o) {
    const OptimizerRuntime& r = *o.runtime;
    return r.gridSolver && r.moveSitesAscending;
  }

  // Whether site s takes part in a whole-labelling move, from its label
  // alone (what expandLabel and swapLabels list, so activeIndex is not read
  // and need not be set): every site not labelled alpha, or every site
  // labelled alpha or beta.
  struct InExpansion {
    const LabelIndex* labeling;
    LabelIndex alpha;
    bool operator()(SiteIndex s) const { return byLabel(labeling[s]); }
    bool byLabel(LabelIndex label) const { return label != alpha; }
  };
  struct InSwap {
    const LabelIndex* labeling;
    LabelIndex alpha, beta;
    bool operator()(SiteIndex s) const { return byLabel(labeling[s]); }
    bool byLabel(LabelIndex label) const { return label == alpha || label == beta; }
  };
  static InExpansion inMove(const Optimizer& o, LabelIndex alpha, ExpansionOption) {
    return {o.labeling, alpha};
  }
  static InSwap inMove(const Optimizer& o, LabelIndex alpha, SwapOption option) {
    return {o.labeling, alpha, option.beta};
  }

  // Sets the marks of the tiles that hold sites of the move (active) to 1,
  // every other mark (the ring's included) to 0; in pieces of tile rows
  // (tile planes of a volume), reading the labels row by row.
  template <class Network, class InMove>
  static void markTiles(Optimizer& o, const Network& n, InMove active, std::uint8_t* marks) {
    const grid::Layout& layout = *n.layout;
    const Shape g = shapeOf(o);
    std::memset(marks, 0, static_cast<std::size_t>(layout.tiles()));
    const int shift = layout.lx + layout.ly + layout.lz;
    const std::int32_t tileX = 1 << layout.lx;
    const std::int64_t plane = std::int64_t{g.width} * g.height;
    o.runtime->threads.forEachPiece(
        n.tileRows(), piecesOf(o, n, true), [&](std::int32_t first, std::int32_t limit) {
          // The site rows (y, z) of the tile rows or planes [first, limit).
          const int across = layout.volume ? layout.lz : layout.ly;
          const std::int32_t extent = layout.volume ? g.depth : g.height;
          const std::int32_t low = first << across;
          const std::int32_t high = limit << across < extent ? limit << across : extent;
          const std::int32_t zLow = layout.volume ? low : 0, zHigh = layout.volume ? high : 1;
          const std::int32_t yLow = layout.volume ? 0 : low, yHigh = layout.volume ? g.height : high;
          for (std::int32_t z = zLow; z < zHigh; ++z)
            for (std::int32_t y = yLow; y < yHigh; ++y) {
              std::uint8_t* const row = marks + (layout.indexOf(0, y, z) >> shift);
              const SiteIndex start = static_cast<SiteIndex>(z * plane + std::int64_t{y} * g.width);
              for (std::int32_t x0 = 0; x0 < g.width; x0 += tileX) {
                std::uint8_t& mark = row[x0 >> layout.lx];
                if (mark != 0) continue;
                const std::int32_t end = g.width - x0 < tileX ? g.width : x0 + tileX;
                for (std::int32_t x = x0; x < end; ++x)
                  if (active(start + x)) {
                    mark = 1;
                    break;
                  }
              }
            }
        });
  }

  // The labels of the tiles, kept through a run (KeptGridNetwork::
  // tileLabels): while a TileLabelsInRun lives, the labels change only
  // through the optimizer's moves, so every grid move reads its marks from
  // the tile labels (one word per tile instead of every site's label) and
  // afterwards reads again the labels of the tiles it marked, the only ones
  // whose labels it can have changed. The first grid move of the run reads
  // every tile's. An exception in a move leaves them to be read anew.
  // Runs: the optimizer's sweeps and runs, the labelling core's runs (which
  // call labelsChanged where they write labels themselves).
  class TileLabelsInRun {
   public:
    explicit TileLabelsInRun(Optimizer& o) : runtime_(*o.runtime) {
      runtime_.tileLabelsInRun = true;
      runtime_.gridNetwork.tileLabelsCurrent = false;
    }
    TileLabelsInRun(const TileLabelsInRun&) = delete;
    TileLabelsInRun& operator=(const TileLabelsInRun&) = delete;
    ~TileLabelsInRun() {
      runtime_.tileLabelsInRun = false;
      runtime_.gridNetwork.tileLabelsCurrent = false;
    }

   private:
    OptimizerRuntime& runtime_;
  };
  static void labelsChanged(Optimizer& o) { o.runtime->gridNetwork.tileLabelsCurrent = false; }

  static std::uint64_t labelBit(LabelIndex label) {
    return std::uint64_t{1} << (static_cast<unsigned>(label) & 63u);
  }
  // The marks of a move from the tile labels: the tiles that hold alpha or
  // beta (swap), or a label other than alpha (expansion).
  static void marksFromTileLabels(const std::uint64_t* tileLabels, std::int64_t tiles,
                                  LabelIndex alpha, LabelIndex beta, bool swap,
                                  std::uint8_t* marks) {
    const std::uint64_t want = swap ? labelBit(alpha) | labelBit(beta) : ~labelBit(alpha);
    for (std::int64_t t = 0; t < tiles; ++t) marks[t] = (tileLabels[t] & want) != 0 ? 1 : 0;
  }
  // Reads the labels of every tile that n visits (every tile when n.marks
  // is null, else the marked ones) into the tile labels; in pieces of tile
  // rows (planes), each tile written by one piece.
  template <class Network>
  static void readTileLabels(Optimizer& o, const Network& n, std::uint64_t* tileLabels) {
    const grid::Layout& layout = *n.layout;
    const int shift = layout.lx + layout.ly + layout.lz;
    const std::uint32_t first = (1u << shift) - 1;
    const LabelIndex* labeling = o.labeling;
    o.runtime->threads.forEachPiece(
        n.tileRows(), piecesOf(o, n, true), [&](std::int32_t firstRow, std::int32_t limitRow) {
          const auto ahead = [&](SiteIndex s) EBQ_INLINE_LAMBDA {
            GridMoveNetwork::prefetchSite(labeling, s);
          };
          // A tile's first site (position 0) is the first it visits.
          n.forEachSite(firstRow, limitRow, ahead, [&](std::int32_t, std::int32_t, SiteIndex s,
                                                       std::uint32_t p) EBQ_INLINE_LAMBDA {
            std::uint64_t& word = tileLabels[p >> shift];
            const std::uint64_t bit = labelBit(labeling[s]);
            word = (p & first) == 0 ? bit : word | bit;
          });
        });
  }

  // Pieces of tile rows a step runs in: one unless the kind's costs may be
  // read from several threads and the move is large.
  template <class Network>
  static std::int32_t piecesOf(const Optimizer& o, const Network& n, bool threadSafe) {
    if (!threadSafe) return 1;
    const std::int32_t pieces = o.runtime->threads.piecesFor(o.numSites);
    return n.tileRows() < pieces ? n.tileRows() : pieces;
  }

  // The data terms: every site's terminal residual, 0 outside the move. A
  // kind whose costs are a table or a formula (the kinds that threads may
  // read) reads the cost of a site's current label from the kept costs
  // where the label has not changed since (the same value, one stream
  // instead of a read in the plane of each site's label).
  template <class Kind, class Option, class Network>
  static void data(Optimizer& o, LabelIndex alpha, Option option, const Network& n) {
    auto& source = sourceOf<Kind>(o.dataCostSource);
    const auto active = inMove(o, alpha, option);
    const LabelIndex* labeling = o.labeling;
    LabelIndex* const costLabels = o.runtime->gridNetwork.costLabels();
    CostValue* const costs = o.runtime->gridNetwork.costs();
    o.runtime->threads.forEachPiece(
        n.tileRows(), piecesOf(o, n, Kind::threadSafe), [&](std::int32_t first, std::int32_t limit) {
          const auto ahead = [&](SiteIndex s) EBQ_INLINE_LAMBDA {
            GridMoveNetwork::prefetchSite(labeling, s);
            GridMoveNetwork::prefetchSite(costLabels, s);
            GridMoveNetwork::prefetchSite(costs, s);
            // An expansion reads alpha's cost of nearly every site: in a
            // table of a row per site, a cache line per site, which the
            // processor does not fetch ahead across the rows of a tile.
            if constexpr (Kind::threadSafe && std::is_same_v<Option, ExpansionOption>) {
              // (The tile may be the row's last, narrower one: stay in
              // the grid.)
              const SiteIndex tileX = SiteIndex{1} << n.layout->lx;
              const SiteIndex end = s + tileX < o.numSites ? s + tileX : o.numSites;
              for (SiteIndex t = s; t < end; ++t)
                GridMoveNetwork::prefetchSite(Kind::address(source, t, alpha), 0);
            }
          };
          n.forEachSite(first, limit, ahead, [&](std::int32_t, std::int32_t, SiteIndex s,
                                          std::uint32_t p) EBQ_INLINE_LAMBDA {
            float r = 0.0f;
            if (active(s)) {
              const LabelIndex ifOne = option.labelIfOne(s);
              CostValue e1, e0;
              if constexpr (Kind::threadSafe) {
                const LabelIndex current = labeling[s];
                if (costLabels[s] != current) {
                  costs[s] = Kind::cost(source, s, current);
                  costLabels[s] = current;
                }
                e1 = ifOne == current ? costs[s] : Kind::cost(source, s, ifOne);
                e0 = alpha == current ? costs[s] : Kind::cost(source, s, alpha);
              } else {
                e1 = Kind::cost(source, s, ifOne);
                e0 = Kind::cost(source, s, alpha);
              }
              addTerminalResidual(r, e1, e0);
            }
            n.cells[p].term = r;
          });
        });
  }

  // What the pair terms read of a site: its index, its label, whether it
  // takes part in the move and its label if its variable is 1; read once
  // per site and handed to each of its edges.
  struct EdgeSite {
    SiteIndex site;
    LabelIndex label, ifOne;
    bool in;
  };

  // The terms of one edge, visited from its larger site x: what falls to the
  // terminal residuals rx and ry of x and of the smaller site y, and the
  // capacities x -> y and y -> x.
  template <class Kind, class Option, class InMove>
  struct EdgeTerms {
    typename Kind::Source& source;
    const LabelIndex* labeling;
    InMove active;
    LabelIndex alpha;
    Option option;

    EBQ_ALWAYS_INLINE EdgeSite at(SiteIndex s) const {
      const LabelIndex label = labeling[s];
      return {s, label, labelIfOne(option, label), active.byLabel(label)};
    }

    // kOwnY false: y's part is left out (y belongs to another piece, which
    // adds it with kOnlyY).
    template <bool kOwnY, bool kOnlyY = false>
    EBQ_ALWAYS_INLINE void edge(const EdgeSite& x, const EdgeSite& y, CostValue w, float& rx,
                                float& ry, float& xy, float& yx) const {
      xy = 0.0f;
      yx = 0.0f;
      if (!y.in) {
        // y keeps its label: a unary term of x, x as site1.
        if (!x.in || kOnlyY) return;
        const CostValue e1 = w * Kind::cost(source, x.site, y.site, x.ifOne, y.label);
        const CostValue e0 = w * Kind::cost(source, x.site, y.site, alpha, y.label);
        addTerminalResidual(rx, e1, e0);
        return;
      }
      if (!x.in) {
        // x keeps its label: a unary term of y, y as site1.
        if (!kOwnY) return;
        const CostValue e1 = w * Kind::cost(source, y.site, x.site, y.ifOne, x.label);
        const CostValue e0 = w * Kind::cost(source, y.site, x.site, alpha, x.label);
        addTerminalResidual(ry, e1, e0);
        return;
      }
      // The pair term, x as site1, split as FlowRecords::addPairTerm does.
      const CostValue e11 = w * Kind::cost(source, x.site, y.site, x.ifOne, y.ifOne);
      const CostValue e10 = w * Kind::cost(source, x.site, y.site, x.ifOne, alpha);
      const CostValue e01 = w * Kind::cost(source, x.site, y.site, alpha, y.ifOne);
      const CostValue e00 = w * Kind::cost(source, x.site, y.site, alpha, alpha);
      if (!kOnlyY) addTerminalResidual(rx, e11, e00);
      const float p = e01 - e00;
      const float q = e10 - e11;
      if (p < 0.0f) {
        if (!kOnlyY) addTerminalResidual(rx, 0.0f, p);
        if (kOwnY) addTerminalResidual(ry, 0.0f, -p);
        yx = FlowRecords::nonNegative(p + q);
      } else if (q < 0.0f) {
        if (!kOnlyY) addTerminalResidual(rx, 0.0f, -q);
        if (kOwnY) addTerminalResidual(ry, 0.0f, q);
        xy = FlowRecords::nonNegative(p + q);
      } else {
        xy = p;
        yx = q;
      }
    }
  };
  // A site's label if its variable is 1, from its label.
  static LabelIndex labelIfOne(ExpansionOption, LabelIndex label) { return label; }
  static LabelIndex labelIfOne(SwapOption option, LabelIndex) { return option.beta; }

  // The weights of the edges to the left and above of (x, y): their slots in
  // the site's list (DUvuverovuzizuGridGraph's order: horizontal before
  // vertical, left before right except in the top and bottom rows, above
  // before below).
  EBQ_ALWAYS_INLINE static void weightsLeftAndAbove(const CostValue* weights, SiteIndex s, std::int32_t x,
                                  std::int32_t y, std::int32_t width, std::int32_t height,
                                  CostValue& left, CostValue& above) {
    if (weights == nullptr) {
      left = above = 1.0f;
      return;
    }
    const CostValue* own = weights + 4 * static_cast<std::int64_t>(s);
    const int hasLeft = x > 0, hasRight = x < width - 1;
    const bool rowEdge = y == 0 || y == height - 1;
    left = own[rowEdge ? hasRight : 0];
    above = own[hasLeft + hasRight];
  }

  // The pair terms, in pieces of tile rows. Every edge is visited once, from
  // its larger site (the one to the right or below), which adds both sites'
  // parts and writes both arcs; so a site's terminal residual gathers its
  // data term, its parts of the edges to its left and above, then those of
  // the edges to its right and below in the order their larger sites come
  // in tile order. That order does not depend on the pieces: a piece leaves
  // out the parts of the row above it and adds, after its own tile rows
  // (where tile order reaches the next tile row), its last row's parts of
  // the edges to the row below it.
  template <class Kind, class Option>
  static void pairs(Optimizer& o, LabelIndex alpha, Option option, const GridMoveNetwork& n) {
    using InMove = decltype(inMove(o, alpha, option));
    const EdgeTerms<Kind, Option, InMove> terms{sourceOf<Kind>(o.pairCostSource), o.labeling,
                                                inMove(o, alpha, option), alpha, option};
    const std::int32_t w = n.width, h = n.height;
    const CostValue* weights = o.runtime->grid.weights;
    grid::Cell* const cells = n.cells;
    float* const right = n.res[0];
    float* const down = n.res[1];
    float* const left = n.res[2];
    float* const up = n.res[3];
    o.runtime->threads.forEachPiece(n.tileRows(), piecesOf(o, n, Kind::threadSafe),
                                    [&](std::int32_t firstTileRow, std::int32_t limitTileRow) {
      const std::int32_t first = firstTileRow << n.layout->ly;
      const std::int32_t limit = limitTileRow << n.layout->ly < h ? limitTileRow << n.layout->ly : h;
      const auto ahead = [&](SiteIndex s) EBQ_INLINE_LAMBDA {
        GridMoveNetwork::prefetchSite(o.labeling, s);
        if (weights != nullptr) {
          GridMoveNetwork::prefetchSite(weights, 4 * static_cast<std::int64_t>(s));
          GridMoveNetwork::prefetchSite(weights, 4 * static_cast<std::int64_t>(s) + 16);
        }
      };
      n.template forEachSite<true>(firstTileRow, limitTileRow, ahead, [&](std::int32_t x, std::int32_t y, SiteIndex s,
                                                    std::uint32_t p) EBQ_INLINE_LAMBDA {
        const EdgeSite here = terms.at(s);
        float rx = cells[p].term;
        CostValue wLeft, wAbove;
        weightsLeftAndAbove(weights, s, x, y, w, h, wLeft, wAbove);
        if (x > 0) {
          const std::uint32_t q = n.leftOf(p, x, y);
          terms.template edge<true>(here, terms.at(s - 1), wLeft, rx, cells[q].term, left[p],
                                    right[q]);
        }
        if (y > first) {
          const std::uint32_t q = n.aboveOf(p, x, y);
          terms.template edge<true>(here, terms.at(s - w), wAbove, rx, cells[q].term, up[p],
                                    down[q]);
        } else if (y > 0) {
          const std::uint32_t q = n.aboveOf(p, x, y);
          terms.template edge<false>(here, terms.at(s - w), wAbove, rx, cells[q].term, up[p],
                                     down[q]);
        }
        cells[p].term = rx;
      });
      if (limit == h) return;
      // The parts of this piece's last row in the edges to the next piece.
      n.forEachSiteOfRow(limit, [&](std::int32_t x, std::int32_t y, SiteIndex s, std::uint32_t p) {
        CostValue wLeft, wAbove;
        weightsLeftAndAbove(weights, s, x, y, w, h, wLeft, wAbove);
        float unusedX = 0.0f, xy, yx;
        terms.template edge<true, true>(terms.at(s), terms.at(s - w), wAbove, unusedX,
                                        cells[n.aboveOf(p, x, y)].term, xy, yx);
      });
    });
  }

  // A volume's pair terms, in pieces of tile planes (tile rows at depth 1).
  // Every pair is visited once, from its site that comes later in tile
  // order (the larger cell), which adds both sites' parts and writes both
  // arcs, looking at the directions in their order (grid_search.h); the
  // pair term itself is split with the larger site index as site1, as the
  // general network's builders split it. So a site's terminal residual
  // gathers its data term, its parts of the pairs with cells before it in
  // direction order, then its parts of the pairs with cells after it in the
  // order those come in tile order. That order does not depend on the
  // pieces: a piece leaves out the parts of the sites before its first
  // layer (plane or row), and adds, after its own tile planes, the parts
  // that the first layer of the next piece gives its last layer, in tile
  // order.
  template <class Kind, class Option>
  static void pairs(Optimizer& o, LabelIndex alpha, Option option, const VolumeMoveNetwork& n) {
    using InMove = decltype(inMove(o, alpha, option));
    const EdgeTerms<Kind, Option, InMove> terms{sourceOf<Kind>(o.pairCostSource), o.labeling,
                                                inMove(o, alpha, option), alpha, option};
    const VolumeLayout& v = *n.volume;
    const grid::Layout& layout = *n.layout;
    grid::Cell* const cells = n.cells;
    const int directions = 2 * n.layers;
    const std::int32_t layers = n.layerOf(v.height, v.depth);
    const auto inside = [&](std::int32_t x, std::int32_t y, std::int32_t z) {
      return x >= 0 && x < v.width && y >= 0 && y < v.height && z >= 0 && z < v.depth;
    };
    o.runtime->threads.forEachPiece(n.tileRows(), piecesOf(o, n, Kind::threadSafe),
                                    [&](std::int32_t first, std::int32_t limit) {
      const std::int32_t low = n.firstLayerOf(first);
      const std::int32_t high = n.firstLayerOf(limit) < layers ? n.firstLayerOf(limit) : layers;
      const std::int32_t tileX = 1 << layout.lx, tileY = 1 << layout.ly, tileZ = 1 << layout.lz;
      // The labels and weights a site's pairs with earlier cells read: at
      // the neighbours' places (the row, plane or tile before) and one
      // stream per layer of the weights, which the processor does not
      // follow across the short rows of a tile.
      const auto ahead = [&](SiteIndex s) EBQ_INLINE_LAMBDA {
        GridMoveNetwork::prefetchSite(o.labeling, s);
        for (int i = 0; i < n.earlierCount; ++i) {
          const VolumeLayout::Neighbor& e = n.step[n.earlier[i]];
          GridMoveNetwork::prefetchSite(o.labeling, s + e.delta);
          GridMoveNetwork::prefetchSite(v.weights.values, s * v.weights.rowStride + e.weightOffset);
        }
      };
      n.template forEachVoxel<false, true>(first, limit, ahead, [&](std::int32_t x, std::int32_t y,
                                                                    std::int32_t z, SiteIndex s,
                                                                    std::uint32_t p)
                                                                    EBQ_INLINE_LAMBDA {
        const EdgeSite here = terms.at(s);
        float rp = cells[p].term;
        const bool interior = x > 0 && x + 1 < v.width && y > 0 && y + 1 < v.height && z > 0 &&
                              z + 1 < v.depth;
        const std::int32_t tx = x & (tileX - 1), ty = y & (tileY - 1), tz = z & (tileZ - 1);
        for (int i = 0; i < n.earlierCount; ++i) {
          const int k = n.earlier[i];
          const VolumeLayout::Neighbor& e = n.step[k];
          const std::int32_t qx = x + e.dx, qy = y + e.dy, qz = z + e.dz;
          if (!interior && !inside(qx, qy, qz)) continue;
          const bool inTile = static_cast<std::uint32_t>(tx + e.dx) < static_cast<std::uint32_t>(tileX) &&
                              static_cast<std::uint32_t>(ty + e.dy) < static_cast<std::uint32_t>(tileY) &&
                              static_cast<std::uint32_t>(tz + e.dz) < static_cast<std::uint32_t>(tileZ);
          const std::uint32_t q = inTile ? p + static_cast<std::uint32_t>(n.stepInTile[k])
                                         : layout.indexOf(qx, qy, qz);
          if (q > p) continue;  // visited from q
          float& pq = n.res[k][p];
          float& qp = n.res[n.reverse(k)][q];
          const EdgeSite there = terms.at(static_cast<SiteIndex>(s + e.delta));
          if (!here.in && !there.in) {
            // Neither site takes part (most pairs of a swap): no term and
            // both arcs 0, without reading the weight.
            pq = 0.0f;
            qp = 0.0f;
            continue;
          }
          if (n.layerOf(qy, qz) >= low)
            pairFrom<true, false>(terms, here, there, v.weightOf(s, e), rp, cells[q].term, pq, qp);
          else
            pairFrom<false, false>(terms, here, there, v.weightOf(s, e), rp, cells[q].term, pq,
                                   qp);
        }
        cells[p].term = rp;
      });
      if (high == layers) return;
      // The parts of this piece's last layer in the pairs with the next
      // piece's first layer.
      n.template forEachVoxel<true>(limit, limit + 1, [&](std::int32_t x, std::int32_t y,
                                                          std::int32_t z, SiteIndex s,
                                                          std::uint32_t) EBQ_INLINE_LAMBDA {
        for (int k = 0; k < directions; ++k) {
          const VolumeLayout::Neighbor& e = n.step[k];
          const std::int32_t qx = x + e.dx, qy = y + e.dy, qz = z + e.dz;
          if (!inside(qx, qy, qz) || n.layerOf(qy, qz) >= high) continue;
          const std::uint32_t q = layout.indexOf(qx, qy, qz);
          float unusedP = 0.0f, pq, qp;
          pairFrom<true, true>(terms, terms.at(s), terms.at(static_cast<SiteIndex>(s + e.delta)),
                               v.weightOf(s, e), unusedP, cells[q].term, pq, qp);
        }
      });
    });
  }
  // The pair of the visited site s (terminal residual rp) and its neighbour
  // t (rq), with the capacities s -> t and t -> s: EdgeTerms::edge with the
  // larger site as site1. kOwnQ false: t's part is left out; kOnlyQ: only
  // t's part is added.
  template <bool kOwnQ, bool kOnlyQ, class Terms>
  EBQ_ALWAYS_INLINE static void pairFrom(const Terms& terms, const EdgeSite& s, const EdgeSite& t,
                                         CostValue w, float& rp, float& rq, float& pq, float& qp) {
    if (s.site > t.site)
      terms.template edge<kOwnQ, kOnlyQ>(s, t, w, rp, rq, pq, qp);
    else
      terms.template edge<!kOnlyQ, !kOwnQ>(t, s, w, rq, rp, qp, pq);
  }

  // The slot forms (term_ops.h) for either network; beta is not read by the
  // expansion forms.
  template <class Kind, class Network = GridMoveNetwork>
  static void dataExpansion(Optimizer& o, LabelIndex alpha, LabelIndex, const Network& n) {
    data<Kind>(o, alpha, ExpansionOption{o.labeling}, n);
  }
  template <class Kind, class Network = GridMoveNetwork>
  static void dataSwap(Optimizer& o, LabelIndex alpha, LabelIndex beta, const Network& n) {
    data<Kind>(o, alpha, SwapOption{beta}, n);
  }
  template <class Kind, class Network = GridMoveNetwork>
  static void pairExpansion(Optimizer& o, LabelIndex alpha, LabelIndex, const Network& n) {
    pairs<Kind>(o, alpha, ExpansionOption{o.labeling}, n);
  }
  template <class Kind, class Network = GridMoveNetwork>
  static void pairSwap(Optimizer& o, LabelIndex alpha, LabelIndex beta, const Network& n) {
    pairs<Kind>(o, alpha, SwapOption{beta}, n);
  }

  // One move (moves.cpp): builds the grid network of the move, solves it
  // and writes the labels back; `swap` false for an expansion move. The
  // move's sites follow from the labels (inMove).
  static void solve(Optimizer& o, LabelIndex alpha, LabelIndex beta, bool swap);
  // The tile marks of a move (part of solve): from the tile labels during a
  // run, else from every site's label (markTiles); and, after the move, the
  // tile labels of the tiles it marked read again.
  template <class Network>
  static void markMoveTiles(Optimizer& o, grid::Network& network, const Network& n,
                            LabelIndex alpha, LabelIndex beta, bool swap);
  template <class Network>
  static void keepTileLabels(Optimizer& o, const Network& n);
  // The search of a built move and the labels read back from its source
  // side (part of solve).
  template <class Network>
  static void searchAndReadBack(Optimizer& o, grid::Network& network, const Network& n,
                                LabelIndex alpha, LabelIndex beta, bool swap);
  // The read-back with the guard on: the sites the move changes, listed in
  // ascending order from the source side, and the guard's decision on them.
  template <class Network>
  static void readBackGuarded(Optimizer& o, const Network& n, LabelIndex alpha, LabelIndex beta,
                              bool swap);
};

}  // namespace detail
}  // namespace ebq
