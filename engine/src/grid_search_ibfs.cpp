#include "grid_search_ibfs.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "ebq/testing/grid_search.h"

// The loops over a site's directions are unrolled, so that every direction's
// reverse, step and residual array is a constant.
#if defined(__GNUC__) && !defined(__clang__)
#define EBQ_IBFS_UNROLL _Pragma("GCC unroll 26")
#elif defined(__clang__)
#define EBQ_IBFS_UNROLL _Pragma("unroll")
#else
#define EBQ_IBFS_UNROLL
#endif
// The tile-mask helpers of the first sweep are inlined whole into it (their
// nested lambdas are otherwise left as calls, a dozen per tile and tree).
#if defined(__GNUC__) || defined(__clang__)
#define EBQ_IBFS_FLATTEN __attribute__((flatten))
#else
#define EBQ_IBFS_FLATTEN
#endif

namespace ebq {
namespace detail {
namespace grid {

namespace {

// The choice of setGridSearchForTesting (kDefaultGridSearch: the default).
std::atomic<std::int32_t> gChosen{kDefaultGridSearch};

constexpr int kLabelShift = 6;
constexpr std::uint32_t kLabelOne = 1u << kLabelShift;
// Steps between two questions to an interrupt check, as the two-tree search
// asks: scans, adoptions, and the roots the first sweep looks at (most of
// them through the tile masks alone, so that a search whose roots have
// little to scan still asks in proportion to its grid).
constexpr std::int64_t kStepsPerCheck = 16384;
// Sites of a level between the one a pass scans and the one whose memory it
// asks for (on the photo grids of the grid max-flow benchmark, 8 made the
// search 1.07-1.18x as fast on fruits and home, about as fast on smarties,
// the volume and the moves; asking so for the orphans of the adoptions
// slowed the swap moves).
constexpr std::int64_t kPassAhead = 8;

inline std::uint32_t labelOf(std::uint32_t info) { return info >> kLabelShift; }
inline std::uint32_t labelBits(std::uint32_t label) { return label << kLabelShift; }

// One tree's levels: the sites of the current level (to scan in its next
// pass) and those that joined at the level after it, in two rings that trade
// places at the end of a pass. A site may stand in a ring more than once or
// after it left the level; the pass skips it then.
struct Levels {
  SiteRing rings[2];
  int current = 0;          // rings[current]: the current level
  std::int64_t size = 0;    // entries of the current level's ring (level 1: the roots)
  std::int64_t joined = 0;  // entries of the next level's ring
  std::uint32_t level = 1;  // D
  SiteRing& now() { return rings[current]; }
  bool addNext(std::uint32_t site) {
    ++joined;
    return rings[1 - current].push(site);
  }
  bool empty() const { return size == 0 && joined == 0; }
};

template <int kConn>
class IbfsNetwork final : public Network {
 public:
  static constexpr bool kVolume = kConn == 6 || kConn == 26;
  static constexpr int L = layersOf(kConn);
  static constexpr int K = 2 * L;
  // The tiles of grid_search.h: 8 x 8 in 2-D, 4 x 4 x 4 in 3-D.
  using Shape = TileShape<kConn>;
  static constexpr int LX = Shape::lx, LY = Shape::ly, LZ = Shape::lz;
  static constexpr int TX = Shape::tx, TY = Shape::ty, TZ = Shape::tz;
  static constexpr int T = Shape::sites;

  static constexpr int rev(int k) { return k < L ? k + L : k - L; }

  explicit IbfsNetwork(std::int32_t width, std::int32_t height, std::int32_t depth)
      : layout_(layoutOf<kConn>(width, height, depth)), sites_(layout_.tiles() * T) {
    fillTileSteps<kConn>(layout_, steps_);
    // Per axis, the positions on the tile's low and high side.
    const int side[3] = {TX, TY, TZ};
    for (int l = 0; l < T; ++l) {
      const int at[3] = {l & (TX - 1), (l >> LX) & (TY - 1), l >> (LX + LY)};
      for (int axis = 0; axis < 3; ++axis) {
        if (at[axis] == 0) low_[axis] |= std::uint64_t{1} << l;
        if (at[axis] == side[axis] - 1) high_[axis] |= std::uint64_t{1} << l;
      }
    }
    tileSteps_[0] = 1;
    tileSteps_[1] = layout_.tilesX;
    tileSteps_[2] = layout_.tilesX * layout_.tilesY;
  }
  ~IbfsNetwork() override { releaseBytes(block_); }

  // Allocates and clears the arrays (one block); false when memory runs out.
  bool allocate() {
    const std::size_t n = static_cast<std::size_t>(sites_);
    const std::size_t tiles = static_cast<std::size_t>(layout_.tiles());
    const std::size_t resBytes = (n * sizeof(float) + 63) & ~std::size_t{63};
    const std::size_t cellBytes = (n * sizeof(Cell) + 63) & ~std::size_t{63};
    const std::size_t maskBytes = 2 * tiles * sizeof(std::uint64_t);
    const std::size_t total = K * resBytes + cellBytes + maskBytes + 2 * tiles + 64;
    block_ = allocateBytes(total);
    if (block_ == nullptr) return false;
    auto* base = reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(block_) + 63) &
                                                  ~static_cast<std::uintptr_t>(63));
    std::memset(base, 0, K * resBytes);
    for (int k = 0; k < K; ++k) res_[k] = reinterpret_cast<float*>(base + k * resBytes);
    cells_ = reinterpret_cast<Cell*>(base + K * resBytes);
    for (std::size_t i = 0; i < n; ++i) cells_[i] = Cell{0.0f, kFree};
    roots_[0] = reinterpret_cast<std::uint64_t*>(base + K * resBytes + cellBytes);
    roots_[1] = roots_[0] + tiles;
    std::memset(roots_[0], 0, maskBytes);
    marks_ = base + K * resBytes + cellBytes + maskBytes;
    written_ = marks_ + tiles;
    std::memset(marks_, 0, 2 * tiles);
    blockBytes_ = static_cast<std::int64_t>(total);
    return true;
  }

  std::uint32_t indexOf(std::int32_t x, std::int32_t y, std::int32_t z) const override {
    return layout_.indexOf(x, y, z);
  }
  float& residual(std::uint32_t p, int k) override { return res_[k][p]; }
  float& terminal(std::uint32_t p) override { return cells_[p].term; }
  bool inSourceTree(std::uint32_t p) const override { return grid::inSourceTree(cells_[p].info); }
  const Layout& layout() const override { return layout_; }
  float* residuals(int direction) override { return res_[direction]; }
  Cell* cells() override { return cells_; }
  std::int64_t bytes() const override {
    std::int64_t lists = 0;
    for (const SiteRing& r : pathOrphans_) lists += r.bytes();
    for (const SiteRing& r : childOrphans_) lists += r.bytes();
    for (const Levels& t : trees_) lists += t.rings[0].bytes() + t.rings[1].bytes();
    return blockBytes_ + lists;
  }
  std::uint8_t* tileMarks() override { return marks_; }
  void useMarkedTiles() override {
    // An unmarked tile that an earlier search wrote is cleared: free sites,
    // every residual 0.
    for (std::int64_t t = 0; t < layout_.tiles(); ++t) {
      if (written_[t] != 0 && marks_[t] == 0) {
        for (int k = 0; k < K; ++k) std::memset(res_[k] + t * T, 0, T * sizeof(float));
        for (int l = 0; l < T; ++l) cells_[t * T + l] = Cell{0.0f, kFree};
      }
      written_[t] = marks_[t];
    }
    onlyMarked_ = true;
  }

  SolveEnd solve(double& pushed, InterruptCheck check, void* context) override;

 private:
  enum Step { kDone, kOutOfMemory, kInterrupted };

  std::uint32_t& info(std::uint32_t p) const { return cells_[p].info; }
  // Asks for the cache lines of p's cell and residuals to be fetched.
  void prefetchSite(std::uint32_t p) const {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(cells_ + p);
    EBQ_IBFS_UNROLL
    for (int k = 0; k < K; ++k) __builtin_prefetch(res_[k] + p);
#else
    (void)p;
#endif
  }
  float& res(std::uint32_t p, int k) const { return res_[k][p]; }
  float& term(std::uint32_t p) const { return cells_[p].term; }
  std::uint32_t neighbour(std::uint32_t p, std::uint32_t k) const {
    return p + static_cast<std::uint32_t>(steps_[p & (T - 1)][k]);
  }
  // Whether p is a site of the tree (tree bit `sink`) with label `label`
  // and a parent: a site of the level in that tree.
  static bool ofLevel(std::uint32_t i, std::uint32_t sink, std::uint32_t label) {
    const std::uint32_t code = i & kParentMask;
    return code != kFree && code != kOrphan && (i & kSinkBit) == sink && labelOf(i) == label;
  }
  // Bit l: whether the site one step along `axis` (dir 1 or -1; 0: the
  // site itself) from position l of tile t is set in mask(tile).
  template <class Masks>
  std::uint64_t step(const Masks& mask, std::int64_t t, int axis, int dir) const {
    if (dir == 0) return mask(t);
    const int unit = axis == 0 ? 1 : axis == 1 ? TX : TX * TY;
    const int far = ((axis == 0 ? TX : axis == 1 ? TY : TZ) - 1) * unit;
    const std::uint64_t here = mask(t), there = mask(t + dir * tileSteps_[axis]);
    return dir > 0 ? ((here >> unit) & ~high_[axis]) | ((there & low_[axis]) << far)
                   : ((here << unit) & ~low_[axis]) | ((there & high_[axis]) >> far);
  }
  // The roots of tile t (in the tree `sink`) that may have something to
  // scan at level 1. A source root needs no scan when every neighbour is a
  // source root at the start of the search, a sink root none when every
  // neighbour is a root of either tree: a neighbour that has left the tree
  // since was freed without an arc into the tree's sites of label 1 (it
  // would have been relabelled under one of them instead), and a source
  // root next to a sink root is scanned itself and meets the pair. (A sink
  // root left out so may keep an arc from a source site relabelled in the
  // meantime; that site's own scan at its new level finds it.)
  EBQ_IBFS_FLATTEN std::uint64_t rootsToScan(std::int64_t t, bool sink) const {
    const std::uint64_t* own = roots_[sink ? 1 : 0];
    const std::uint64_t* other = roots_[sink ? 0 : 1];
    std::uint64_t inside = own[t];
    EBQ_IBFS_UNROLL
    for (int k = 0; k < K; ++k) {
      const Offset o = directionOffset(kConn, k);
      const auto x = [&](std::int64_t u) {
        return step([&](std::int64_t v) { return sink ? own[v] | other[v] : own[v]; }, u, 0, o.dx);
      };
      const auto xy = [&](std::int64_t u) { return step(x, u, 1, o.dy); };
      inside &= step(xy, t, 2, o.dz);
    }
    return own[t] & ~inside;
  }
  // An orphan of a push: each side of a path is walked away from its root,
  // so that putting each orphan first keeps them in order of label.
  bool orphan(std::uint32_t p) {
    std::uint32_t& i = info(p);
    i = (i & ~kParentMask) | kOrphan;
    return pathOrphans_[(i & kSinkBit) != 0 ? 1 : 0].pushFront(p);
  }

  void initialise();
  template <bool kSink>
  Step pass(double& pushed);
  Step sweepRoots(double& pushed);
  static void nextLevel(Levels& t);
  template <bool kSink>
  Step scanSite(std::uint32_t p, std::uint32_t label, double& pushed);
  template <bool kSink>
  int grow(std::uint32_t p, int from, std::uint32_t label);
  bool augment(std::uint32_t a, int k, std::uint32_t b, double& pushed);
  bool adopt(std::uint32_t v);
  bool adoptAll();
  bool interrupted(std::int64_t steps = 1) {
    searchSteps_ += steps;
    if (check_ == nullptr || searchSteps_ < nextCheck_) return false;
    nextCheck_ = searchSteps_ + kStepsPerCheck;
    return check_(context_);
  }

  Layout layout_;
  std::int64_t sites_ = 0;  // padded
  // Tile masks (bit l: position l of a tile): per axis, the positions at
  // its low and its high end; per tree and tile, the roots a search started
  // with.
  std::uint64_t low_[3] = {}, high_[3] = {};
  std::int64_t tileSteps_[3] = {};
  std::uint64_t* roots_[2] = {};
  std::int32_t steps_[T][K];
  void* block_ = nullptr;
  std::int64_t blockBytes_ = 0;
  float* res_[K] = {};
  Cell* cells_ = nullptr;
  // Per tile: marked by the caller for the next search (useMarkedTiles), and
  // whether it may hold anything but free sites and zero residuals.
  std::uint8_t* marks_ = nullptr;
  std::uint8_t* written_ = nullptr;
  bool onlyMarked_ = false;  // the search in progress visits only marked tiles
  Levels trees_[2];          // source, sink
  // Per tree, the orphans waiting for adoption: those of the push, in order
  // of label, and the children of adopted orphans, appended as they come
  // (in order of label too, as the orphans are adopted in that order).
  SiteRing pathOrphans_[2], childOrphans_[2];
  InterruptCheck check_ = nullptr;
  void* context_ = nullptr;
  std::int64_t searchSteps_ = 0, nextCheck_ = 0;
};

// Every site with terminal capacity becomes a root of label 1, every other
// site free.
template <int kConn>
void IbfsNetwork<kConn>::initialise() {
  static_assert(T == 64, "startTile starts tiles of 64 sites");
  std::int64_t roots[2] = {0, 0};
  for (std::int64_t t = 0; t < layout_.tiles(); ++t) {
    roots_[0][t] = roots_[1][t] = 0;
    if (onlyMarked_ && marks_[t] == 0) continue;
    Cell* tile = cells_ + t * T;
    std::uint64_t source = 0, sink = 0;
    startTile(tile, kRoot | kLabelOne, kRoot | kSinkBit | kLabelOne, kFree, source, sink);
    roots_[0][t] = source;
    roots_[1][t] = sink;
    roots[0] += __builtin_popcountll(source);
    roots[1] += __builtin_popcountll(sink);
  }
  for (int s = 0; s < 2; ++s) {
    Levels& t = trees_[s];
    t.rings[0].clear();
    t.rings[1].clear();
    t.size = roots[s];
    t.joined = 0;
    t.level = 1;
  }
}

// Scans p's arcs from direction `from` on: free sites across an arc of
// residual > 0 (out of the source tree, into the sink tree) join p's tree at
// the next level. Returns the direction of the first arc into the other
// tree, K when there is none, -1 when memory runs out.
template <int kConn>
template <bool kSink>
int IbfsNetwork<kConn>::grow(std::uint32_t p, int from, std::uint32_t label) {
  const std::int32_t* d = steps_[p & (T - 1)];
  Levels& levels = trees_[kSink];
  const std::uint32_t joined = (kSink ? kSinkBit : 0u) | labelBits(label + 1);
  EBQ_IBFS_UNROLL
  for (int k = 0; k < K; ++k) {
    if (k < from) continue;
    const std::uint32_t q = p + static_cast<std::uint32_t>(d[k]);
    if (!((kSink ? res(q, rev(k)) : res(p, k)) > 0.0f)) continue;
    std::uint32_t& iq = info(q);
    if ((iq & kParentMask) == kFree) {
      iq = joined | static_cast<std::uint32_t>(rev(k));
      if (!levels.addNext(q)) return -1;
    } else if (((iq & kSinkBit) != 0) != kSink) {
      return k;
    }
  }
  return K;
}

// Scans p of level `label` until no arc of it leads into the other tree;
// after a push and its adoptions, p goes on from the same arc while it keeps
// its place in the level.
template <int kConn>
template <bool kSink>
typename IbfsNetwork<kConn>::Step IbfsNetwork<kConn>::scanSite(std::uint32_t p, std::uint32_t label,
                                                               double& pushed) {
  const std::uint32_t sink = kSink ? kSinkBit : 0u;
  for (int from = 0;;) {
    if (interrupted()) return kInterrupted;
    const int k = grow<kSink>(p, from, label);
    if (k < 0) return kOutOfMemory;
    if (k == K) return kDone;
    const std::uint32_t q = neighbour(p, static_cast<std::uint32_t>(k));
    const bool ok = kSink ? augment(q, rev(k), p, pushed) : augment(p, k, q, pushed);
    if (!ok || !adoptAll()) return kOutOfMemory;
    if (!ofLevel(info(p), sink, label)) return kDone;
    from = k;
  }
}

// Level 1 of both trees at once: their roots in index order, so that the
// arrays are read in one sweep. (The two passes may interleave: each tree's
// invariants hold at its level, and both trees are at level 1.)
template <int kConn>
typename IbfsNetwork<kConn>::Step IbfsNetwork<kConn>::sweepRoots(double& pushed) {
  for (std::int64_t tile = 0; tile < layout_.tiles(); ++tile) {
    if ((roots_[0][tile] | roots_[1][tile]) == 0) continue;  // the ring's tiles too
    if (interrupted(__builtin_popcountll(roots_[0][tile] | roots_[1][tile]))) return kInterrupted;
    const std::uint64_t source = rootsToScan(tile, false);
    for (std::uint64_t m = source | rootsToScan(tile, true); m != 0; m &= m - 1) {
      const int l = __builtin_ctzll(m);
      const auto p = static_cast<std::uint32_t>(tile * T + l);
      const bool inSource = ((source >> l) & 1) != 0;
      if (!ofLevel(info(p), inSource ? 0u : kSinkBit, 1)) continue;
      const Step s = inSource ? scanSite<false>(p, 1, pushed) : scanSite<true>(p, 1, pushed);
      if (s != kDone) return s;
    }
  }
  nextLevel(trees_[0]);
  nextLevel(trees_[1]);
  return kDone;
}

template <int kConn>
void IbfsNetwork<kConn>::nextLevel(Levels& t) {
  t.current = 1 - t.current;
  t.size = t.joined;
  t.joined = 0;
  ++t.level;
}

// The pass of one tree's current level (after level 1), then the level
// after it becomes the current one.
template <int kConn>
template <bool kSink>
typename IbfsNetwork<kConn>::Step IbfsNetwork<kConn>::pass(double& pushed) {
  Levels& t = trees_[kSink];
  const std::uint32_t label = t.level;
  const std::uint32_t sink = kSink ? kSinkBit : 0u;
  for (SiteRing& ring = t.now(); !ring.empty();) {
    // The level's sites lie scattered over the arrays: the cell and the
    // residuals of the site kPassAhead places on are asked for ahead of its
    // scan (its neighbours' lie mostly in the same lines).
    if (ring.size() > kPassAhead) prefetchSite(ring.at(kPassAhead));
    const std::uint32_t p = ring.pop();
    if (!ofLevel(info(p), sink, label)) continue;
    const Step s = scanSite<kSink>(p, label, pushed);
    if (s != kDone) return s;
  }
  nextLevel(t);
  return kDone;
}

// Pushes the bottleneck along the path from the source root through a, the
// arc from a in direction k to b, and b to the sink root; the sites whose
// link runs out become orphans, those nearest the terminal first. Each side
// is walked twice, from its end of the middle arc to its root: for the
// bottleneck, then for the push (a site's parent is read before the site
// may become an orphan).
template <int kConn>
bool IbfsNetwork<kConn>::augment(std::uint32_t a, int k, std::uint32_t b, double& pushed) {
  // The residual of each link: from the parent on the source side, to it on
  // the sink side; a root's terminal residual towards its terminal.
  const auto link = [this](std::uint32_t v, std::uint32_t code, bool source) -> float& {
    const int c = static_cast<int>(code);
    return source ? res(neighbour(v, code), rev(c)) : res(v, c);
  };
  float bottleneck = res(a, k);
  for (int side = 0; side < 2; ++side) {
    const bool source = side == 0;
    for (std::uint32_t v = source ? a : b;;) {
      const std::uint32_t code = info(v) & kParentMask;
      const float r = code == kRoot ? (source ? term(v) : 0.0f - term(v)) : link(v, code, source);
      if (r < bottleneck) bottleneck = r;
      if (code == kRoot) break;
      v = neighbour(v, code);
    }
  }
  res(a, k) -= bottleneck;
  res(b, rev(k)) += bottleneck;
  for (int side = 0; side < 2; ++side) {
    const bool source = side == 0;
    for (std::uint32_t v = source ? a : b;;) {
      const std::uint32_t code = info(v) & kParentMask;
      if (code == kRoot) {
        float& t = term(v);
        t = source ? t - bottleneck : t + bottleneck;
        if (t == 0.0f && !orphan(v)) return false;
        break;
      }
      const std::uint32_t u = neighbour(v, code);
      float& forward = link(v, code, source);
      float& back = source ? res(v, static_cast<int>(code)) : res(u, rev(static_cast<int>(code)));
      forward -= bottleneck;
      back += bottleneck;
      if (forward == 0.0f && !orphan(v)) return false;
      v = u;
    }
  }
  pushed += static_cast<double>(bottleneck);
  return true;
}

// Finds orphan v a parent in its tree: the first neighbour (in direction
// order) of label d - 1 with an arc of residual > 0 into v (out of v, in
// the sink tree). Otherwise v takes the first of the lowest-labelled such
// neighbours and its label plus one, and its children become orphans; or v
// becomes free (and its children orphans) when it has no such neighbour or
// the new label would pass the level after the tree's current one.
template <int kConn>
bool IbfsNetwork<kConn>::adopt(std::uint32_t v) {
  const std::int32_t* d = steps_[v & (T - 1)];
  const std::uint32_t tree = info(v) & kSinkBit;
  const bool sink = tree != 0;
  const std::uint32_t label = labelOf(info(v));
  int best = -1;
  std::uint32_t bestLabel = 0;
  std::uint32_t children = 0;  // bit k: the neighbour in direction k is a child of v
  EBQ_IBFS_UNROLL
  for (int k = 0; k < K; ++k) {
    const std::uint32_t u = v + static_cast<std::uint32_t>(d[k]);
    const std::uint32_t iu = info(u);
    if ((iu & (kParentMask | kSinkBit)) == (static_cast<std::uint32_t>(rev(k)) | tree))
      children |= 1u << k;
    if ((iu & kParentMask) == kFree || (iu & kSinkBit) != tree) continue;
    if (!((sink ? res(v, k) : res(u, rev(k))) > 0.0f)) continue;
    const std::uint32_t lu = labelOf(iu);
    if (lu + 1 == label) {
      info(v) = tree | static_cast<std::uint32_t>(k) | labelBits(label);
      return true;
    }
    if (best < 0 || lu < bestLabel) {
      best = k;
      bestLabel = lu;
    }
  }
  Levels& levels = trees_[sink ? 1 : 0];
  if (best >= 0 && bestLabel <= levels.level) {
    info(v) = tree | static_cast<std::uint32_t>(best) | labelBits(bestLabel + 1);
    if (bestLabel == levels.level && !levels.addNext(v)) return false;
  } else {
    info(v) = kFree;
  }
  for (; children != 0; children &= children - 1) {
    const std::uint32_t x = v + static_cast<std::uint32_t>(d[__builtin_ctz(children)]);
    std::uint32_t& ix = info(x);
    ix = (ix & ~kParentMask) | kOrphan;
    if (!childOrphans_[sink ? 1 : 0].push(x)) return false;
  }
  return true;
}

// Adopts the orphans of each tree in order of label, merging the two lists:
// an orphan looks for its parent only once no orphan of a lower label waits
// (none of its possible parents can still lose its place).
template <int kConn>
bool IbfsNetwork<kConn>::adoptAll() {
  for (int tree = 0; tree < 2; ++tree) {
    SiteRing& path = pathOrphans_[tree];
    SiteRing& children = childOrphans_[tree];
    std::uint32_t fromPath = 0, fromChildren = 0;
    bool havePath = false, haveChild = false;
    for (;;) {
      if (!havePath && !path.empty()) {
        fromPath = path.pop();
        havePath = true;
      }
      if (!haveChild && !children.empty()) {
        fromChildren = children.pop();
        haveChild = true;
      }
      if (!havePath && !haveChild) break;
      const bool takePath =
          havePath && (!haveChild || labelOf(info(fromPath)) <= labelOf(info(fromChildren)));
      const std::uint32_t v = takePath ? fromPath : fromChildren;
      (takePath ? havePath : haveChild) = false;
      if ((info(v) & kParentMask) != kOrphan) continue;
      ++searchSteps_;
      if (!adopt(v)) return false;
    }
  }
  return true;
}

template <int kConn>
SolveEnd IbfsNetwork<kConn>::solve(double& pushed, InterruptCheck check, void* context) {
  check_ = check;
  context_ = context;
  searchSteps_ = 0;
  nextCheck_ = kStepsPerCheck;
  for (int tree = 0; tree < 2; ++tree) {
    pathOrphans_[tree].clear();
    childOrphans_[tree].clear();
  }
  if (!onlyMarked_) std::memset(written_, 1, static_cast<std::size_t>(layout_.tiles()));
  initialise();
  Step s = kDone;
  // After the roots, the passes alternate between the trees, the source tree
  // first; once the sink tree can grow no more, the source tree grows alone,
  // and the search ends when the source tree can grow no more.
  if (!trees_[0].empty()) s = sweepRoots(pushed);
  for (bool source = true; s == kDone && !trees_[0].empty(); source = !source) {
    if (trees_[1].empty()) source = true;
    s = source ? pass<false>(pushed) : pass<true>(pushed);
  }
  onlyMarked_ = false;
  return s == kDone          ? SolveEnd::done
         : s == kInterrupted ? SolveEnd::interrupted
                             : SolveEnd::outOfMemory;
}

template <int kConn>
Network* make(std::int32_t width, std::int32_t height, std::int32_t depth) {
  auto* net = createObject<IbfsNetwork<kConn>>(width, height, depth);
  if (net == nullptr) return nullptr;
  if (!net->allocate()) {
    destroyObject(net);
    return nullptr;
  }
  return net;
}

}  // namespace

Network* makeIbfsNetwork(int connectivity, std::int32_t width, std::int32_t height,
                         std::int32_t depth) {
  if (paddedSites(connectivity, width, height, depth) > kIbfsSiteLimit) return nullptr;
  switch (connectivity) {
    case 4:
      return make<4>(width, height, depth);
    case 8:
      return make<8>(width, height, depth);
    case 6:
      return make<6>(width, height, depth);
    case 26:
      return make<26>(width, height, depth);
    default:
      return nullptr;
  }
}

Search searchFor(int connectivity, NetworkUse use) {
  const std::int32_t chosen = gChosen.load(std::memory_order_relaxed);
  if (chosen == kTwoTreeGridSearch) return Search::tree;
  if (chosen == kBreadthFirstGridSearch) return Search::ibfs;
  // The rule stated at searchFor in grid_search_ibfs.h.
  if (use == NetworkUse::move) return connectivity == 6 ? Search::tree : Search::ibfs;
  return connectivity == 8 ? Search::ibfs : Search::tree;
}

}  // namespace grid
}  // namespace detail

void setGridSearchForTesting(std::int32_t search) noexcept {
  detail::grid::gChosen.store(search, std::memory_order_relaxed);
}

}  // namespace ebq
