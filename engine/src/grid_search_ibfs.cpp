#include "grid_search_ibfs.h"

#include <atomic>
#include <cstring>
#include <type_traits>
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

namespace ebq {
namespace detail {
namespace grid {

namespace {

// The choice of setGridSearchForTesting (kDefaultGridSearch: the default).
std::atomic<std::int32_t> gChosen{kDefaultGridSearch};

constexpr int kLabelShift = 6;
constexpr std::uint32_t kTreeBits = (1u << kLabelShift) - 1;  // parent and tree
constexpr std::uint32_t kLabelOne = 1u << kLabelShift;
// Scans and adoptions between two questions to an interrupt check (as the
// two-tree search asks).
constexpr std::int64_t kStepsPerCheck = 16384;

inline std::uint32_t labelOf(std::uint32_t info) { return info >> kLabelShift; }
inline std::uint32_t labelBits(std::uint32_t label) { return label << kLabelShift; }

// One tree's levels: the sites of the current level (to scan in its next
// pass) and those that joined at the level after it, in two rings that trade
// places at the end of a pass. A site may stand in a ring more than once or
// after it left the level; the pass skips it then.
struct Levels {
  SiteRing rings[2];
  int current = 0;          // rings[current]: the current level
  std::int64_t size = 0;    // entries of the current level's ring
  std::int64_t joined = 0;  // entries of the next level's ring
  std::uint32_t level = 1;  // D
  // Level 1 is every root (size counts them): its pass sweeps the tiles
  // instead of a ring.
  bool sweep = true;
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
  // The tiles of grid_search.cpp: 8 x 8 in 2-D, 4 x 4 x 4 in 3-D.
  static constexpr int LX = kVolume ? 2 : 3, LY = kVolume ? 2 : 3, LZ = kVolume ? 2 : 0;
  static constexpr int TX = 1 << LX, TY = 1 << LY, TZ = 1 << LZ;
  static constexpr int T = TX * TY * TZ;

  static constexpr int rev(int k) { return k < L ? k + L : k - L; }

  explicit IbfsNetwork(std::int32_t width, std::int32_t height, std::int32_t depth) {
    layout_.width = width;
    layout_.height = height;
    layout_.depth = depth;
    layout_.lx = LX;
    layout_.ly = LY;
    layout_.lz = LZ;
    layout_.volume = kVolume;
    layout_.tilesX = (width + TX - 1) / TX + 2;
    layout_.tilesY = (height + TY - 1) / TY + 2;
    layout_.tilesZ = kVolume ? (depth + TZ - 1) / TZ + 2 : 1;
    sites_ = layout_.tiles() * T;
    // The index step from each position of a tile to its neighbour in each
    // direction: one position along an axis inside the tile, or over the
    // tile's side into the next tile along that axis.
    const std::int64_t tileStep[3] = {T, T * layout_.tilesX, T * layout_.tilesX * layout_.tilesY};
    const int side[3] = {TX, TY, TZ};
    const int unit[3] = {1, TX, TX * TY};
    for (int l = 0; l < T; ++l) {
      const int at[3] = {l & (TX - 1), (l >> LX) & (TY - 1), l >> (LX + LY)};
      for (int k = 0; k < K; ++k) {
        const Offset o = directionOffset(kConn, k);
        const int move[3] = {o.dx, o.dy, o.dz};
        std::int64_t step = 0;
        for (int axis = 0; axis < 3; ++axis) {
          const int to = at[axis] + move[axis];
          if (to < 0)
            step += (side[axis] - 1) * unit[axis] - tileStep[axis];
          else if (to >= side[axis])
            step += tileStep[axis] - (side[axis] - 1) * unit[axis];
          else
            step += move[axis] * unit[axis];
        }
        steps_[l][k] = static_cast<std::int32_t>(step);
      }
    }
  }
  ~IbfsNetwork() override { releaseBytes(block_); }

  // Allocates and clears the arrays (one block); false when memory runs out.
  bool allocate() {
    const std::size_t n = static_cast<std::size_t>(sites_);
    const std::size_t tiles = static_cast<std::size_t>(layout_.tiles());
    const std::size_t resBytes = (n * sizeof(float) + 63) & ~std::size_t{63};
    const std::size_t cellBytes = (n * sizeof(Cell) + 63) & ~std::size_t{63};
    const std::size_t total = K * resBytes + cellBytes + 2 * tiles + 64;
    block_ = allocateBytes(total);
    if (block_ == nullptr) return false;
    auto* base = reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(block_) + 63) &
                                                  ~static_cast<std::uintptr_t>(63));
    std::memset(base, 0, K * resBytes);
    for (int k = 0; k < K; ++k) res_[k] = reinterpret_cast<float*>(base + k * resBytes);
    cells_ = reinterpret_cast<Cell*>(base + K * resBytes);
    for (std::size_t i = 0; i < n; ++i) cells_[i] = Cell{0.0f, kFree};
    marks_ = base + K * resBytes + cellBytes;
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
    std::int64_t lists = orphans_.bytes() + path_.bytes();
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
  bool orphan(std::uint32_t p) {
    std::uint32_t& i = info(p);
    i = (i & ~kParentMask) | kOrphan;
    return orphans_.pushFront(p);
  }

  void initialise();
  template <bool kSink>
  Step pass(double& pushed);
  template <bool kSink>
  Step scanSite(std::uint32_t p, std::uint32_t label, double& pushed);
  template <bool kSink>
  int grow(std::uint32_t p, int from, std::uint32_t label);
  bool augment(std::uint32_t a, int k, std::uint32_t b, double& pushed);
  bool adopt(std::uint32_t v);
  bool adoptAll();
  bool interrupted() {
    ++searchSteps_;
    if (check_ == nullptr || searchSteps_ < nextCheck_) return false;
    nextCheck_ = searchSteps_ + kStepsPerCheck;
    return check_(context_);
  }

  Layout layout_;
  std::int64_t sites_ = 0;  // padded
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
  SiteRing orphans_;
  SiteRing path_;  // the sites of the path being pushed, first in first out
  InterruptCheck check_ = nullptr;
  void* context_ = nullptr;
  std::int64_t searchSteps_ = 0, nextCheck_ = 0;
};

// Every site with terminal capacity becomes a root of label 1, every other
// site free.
template <int kConn>
void IbfsNetwork<kConn>::initialise() {
  std::int64_t roots[2] = {0, 0};
  for (std::int64_t t = 0; t < layout_.tiles(); ++t) {
    if (onlyMarked_ && marks_[t] == 0) continue;
    Cell* tile = cells_ + t * T;
    for (int l = 0; l < T; ++l) {
      const float r = tile[l].term;
      const bool toSource = r > 0.0f, toSink = r < 0.0f;
      tile[l].info = toSource ? kRoot | kLabelOne : toSink ? kRoot | kSinkBit | kLabelOne : kFree;
      roots[0] += toSource;
      roots[1] += toSink;
    }
  }
  for (int s = 0; s < 2; ++s) {
    Levels& t = trees_[s];
    t.rings[0].clear();
    t.rings[1].clear();
    t.size = roots[s];
    t.joined = 0;
    t.level = 1;
    t.sweep = true;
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

// The pass of one tree's current level, then the level after it becomes
// the current one.
template <int kConn>
template <bool kSink>
typename IbfsNetwork<kConn>::Step IbfsNetwork<kConn>::pass(double& pushed) {
  Levels& t = trees_[kSink];
  const std::uint32_t label = t.level;
  const std::uint32_t sink = kSink ? kSinkBit : 0u;
  if (t.sweep) {
    for (std::int64_t tile = 0; tile < layout_.tiles(); ++tile) {
      if (onlyMarked_ && marks_[tile] == 0) continue;
      for (std::uint32_t p = static_cast<std::uint32_t>(tile * T), end = p + T; p < end; ++p) {
        if (!ofLevel(info(p), sink, label)) continue;
        const Step s = scanSite<kSink>(p, label, pushed);
        if (s != kDone) return s;
      }
    }
  } else {
    for (SiteRing& ring = t.now(); !ring.empty();) {
      const std::uint32_t p = ring.pop();
      if (!ofLevel(info(p), sink, label)) continue;
      const Step s = scanSite<kSink>(p, label, pushed);
      if (s != kDone) return s;
    }
  }
  t.sweep = false;
  t.current = 1 - t.current;
  t.size = t.joined;
  t.joined = 0;
  ++t.level;
  return kDone;
}

// Pushes the bottleneck along the path from the source root through a, the
// arc from a in direction k to b, and b to the sink root; the sites whose
// link runs out become orphans, those nearest the terminal first.
template <int kConn>
bool IbfsNetwork<kConn>::augment(std::uint32_t a, int k, std::uint32_t b, double& pushed) {
  // Each side, from its end of the middle arc to its root: the sites in
  // path_ and the least residual of their links (from the parent on the
  // source side, to it on the sink side; a root's terminal residual).
  path_.clear();
  float bottleneck = res(a, k);
  std::int64_t length[2] = {0, 0};
  for (int side = 0; side < 2; ++side) {
    for (std::uint32_t v = side == 0 ? a : b;;) {
      if (!path_.push(v)) return false;
      ++length[side];
      const std::uint32_t code = info(v) & kParentMask;
      if (code == kRoot) {
        const float t = side == 0 ? term(v) : 0.0f - term(v);
        if (t < bottleneck) bottleneck = t;
        break;
      }
      const std::uint32_t u = neighbour(v, code);
      const int c = static_cast<int>(code);
      const float r = side == 0 ? res(u, rev(c)) : res(v, c);
      if (r < bottleneck) bottleneck = r;
      v = u;
    }
  }
  res(a, k) -= bottleneck;
  res(b, rev(k)) += bottleneck;
  for (int side = 0; side < 2; ++side) {
    for (std::int64_t i = 0; i < length[side]; ++i) {
      const std::uint32_t v = path_.pop();
      const std::uint32_t code = info(v) & kParentMask;
      float left;
      if (code == kRoot) {
        float& t = term(v);
        t = side == 0 ? t - bottleneck : t + bottleneck;
        left = t;
      } else {
        const int c = static_cast<int>(code);
        const std::uint32_t u = neighbour(v, code);
        float& link = side == 0 ? res(u, rev(c)) : res(v, c);
        float& back = side == 0 ? res(v, c) : res(u, rev(c));
        link -= bottleneck;
        back += bottleneck;
        left = link;
      }
      if (left == 0.0f && !orphan(v)) return false;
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
  EBQ_IBFS_UNROLL
  for (int k = 0; k < K; ++k) {
    const std::uint32_t u = v + static_cast<std::uint32_t>(d[k]);
    const std::uint32_t iu = info(u);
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
  EBQ_IBFS_UNROLL
  for (int k = 0; k < K; ++k) {
    const std::uint32_t x = v + static_cast<std::uint32_t>(d[k]);
    std::uint32_t& ix = info(x);
    if ((ix & kParentMask) != static_cast<std::uint32_t>(rev(k)) || (ix & kSinkBit) != tree)
      continue;
    ix = (ix & ~kParentMask) | kOrphan;
    if (!orphans_.push(x)) return false;
  }
  return true;
}

template <int kConn>
bool IbfsNetwork<kConn>::adoptAll() {
  while (!orphans_.empty()) {
    const std::uint32_t v = orphans_.pop();
    if ((info(v) & kParentMask) != kOrphan) continue;
    ++searchSteps_;
    if (!adopt(v)) return false;
  }
  return true;
}

template <int kConn>
SolveEnd IbfsNetwork<kConn>::solve(double& pushed, InterruptCheck check, void* context) {
  check_ = check;
  context_ = context;
  searchSteps_ = 0;
  nextCheck_ = kStepsPerCheck;
  orphans_.clear();
  if (!onlyMarked_) std::memset(written_, 1, static_cast<std::size_t>(layout_.tiles()));
  initialise();
  Step s = kDone;
  // Grow the source tree when the sink tree can grow no more, or when its
  // current level is the smaller; end when the source tree can grow no more.
  while (s == kDone && !trees_[0].empty()) {
    const bool source = trees_[1].empty() || trees_[0].size <= trees_[1].size;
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

Search chosenSearch() {
  return gChosen.load(std::memory_order_relaxed) == kBreadthFirstGridSearch ? Search::ibfs
                                                                            : Search::tree;
}

}  // namespace grid
}  // namespace detail

void setGridSearchForTesting(std::int32_t search) noexcept {
  detail::grid::gChosen.store(search, std::memory_order_relaxed);
}

}  // namespace ebq
