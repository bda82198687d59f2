#include "grid_search.h"

#include <cstddef>
#include <new>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define EBQ_GRID_SSE2 1
#endif

#include "grid_search_ibfs.h"

// The loops over a site's directions are unrolled, so that every direction's
// reverse, step and residual array is a constant.
#if defined(__GNUC__) && !defined(__clang__)
#define EBQ_UNROLL_DIRECTIONS _Pragma("GCC unroll 26")
#elif defined(__clang__)
#define EBQ_UNROLL_DIRECTIONS _Pragma("unroll")
#else
#define EBQ_UNROLL_DIRECTIONS
#endif

namespace ebq {
namespace detail {
namespace grid {

void startTile(Cell* tile, std::uint32_t sourceRoot, std::uint32_t sinkRoot, std::uint32_t freeSite,
               std::uint64_t& source, std::uint64_t& sink) {
  static_assert(sizeof(Cell) == 8 && offsetof(Cell, info) == 4, "cells are (term, info) pairs");
  std::uint64_t toSource = 0, toSink = 0;
#if defined(EBQ_GRID_SSE2)
  // Four cells at a time: their terms gathered from two loads, compared, and
  // stored back beside the new infos.
  const __m128 zero = _mm_setzero_ps();
  const __m128i sourceInfo = _mm_set1_epi32(static_cast<int>(sourceRoot));
  const __m128i sinkInfo = _mm_set1_epi32(static_cast<int>(sinkRoot));
  const __m128i freeInfo = _mm_set1_epi32(static_cast<int>(freeSite));
  auto* words = reinterpret_cast<float*>(tile);
  for (int l = 0; l < 64; l += 4) {
    const __m128 a = _mm_loadu_ps(words + 2 * l), b = _mm_loadu_ps(words + 2 * l + 4);
    const __m128 terms = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 above = _mm_cmpgt_ps(terms, zero), below = _mm_cmplt_ps(terms, zero);
    toSource |= static_cast<std::uint64_t>(_mm_movemask_ps(above)) << l;
    toSink |= static_cast<std::uint64_t>(_mm_movemask_ps(below)) << l;
    const __m128i up = _mm_castps_si128(above), down = _mm_castps_si128(below);
    const __m128i info = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(up, sourceInfo), _mm_and_si128(down, sinkInfo)),
        _mm_andnot_si128(_mm_or_si128(up, down), freeInfo));
    const __m128 infoWords = _mm_castsi128_ps(info);
    _mm_storeu_ps(words + 2 * l, _mm_unpacklo_ps(terms, infoWords));
    _mm_storeu_ps(words + 2 * l + 4, _mm_unpackhi_ps(terms, infoWords));
  }
#else
  for (int l = 0; l < 64; ++l) {
    const float r = tile[l].term;
    const bool up = r > 0.0f, down = r < 0.0f;
    tile[l].info = up ? sourceRoot : down ? sinkRoot : freeSite;
    toSource |= static_cast<std::uint64_t>(up) << l;
    toSink |= static_cast<std::uint64_t>(down) << l;
  }
#endif
  source = toSource;
  sink = toSink;
}

namespace {

constexpr std::uint32_t kQueued = 1u << 6;
constexpr std::uint32_t kPending = 1u << 7;
constexpr std::uint32_t kKeepBits = kQueued | kPending;  // survive a change of tree
constexpr std::uint32_t kStateBits = 0xFFu;  // parent and flags; the stamp above
constexpr int kStampShift = 8;
constexpr std::uint32_t kClockLimit = (1u << 24) - 1u;  // stamps are 24 bits
// Steps of a search (scans and adoptions) between two questions to an
// interrupt check. A search of this kind takes several times fewer steps
// than FlowGraph's on the same network, each of them longer (on the photo
// grids of the benchmark, about 9 times fewer in half the time), so it asks
// four times as often as FlowGraph's search (every 65,536 steps) to answer
// about as soon.
constexpr std::int64_t kStepsPerCheck = 16384;
// A measured distance at or above this is no path.
constexpr std::int64_t kNoPathDistance = 1000000000;
// Sites of each side of an augmenting path kept by its walk (longer sides
// are followed again past them).
constexpr int kPathKept = 256;
// Tiles of the sweep between two runs of the active queue. The sites it
// queues lie in or next to the tiles just swept, so that the queue finds
// most of their lines still in cache: the search data of 512 tiles is about
// 1 MB on a 6-connected volume, less on 2-D grids. (Run once after the whole
// sweep, the queue took about 130 ns a scan on the benchmark volume, against
// about 50 in the sweep. Run every 512 tiles, the solve took 11-15% less
// time on that volume and 8-19% less on the 4-connected photo grids of the
// benchmark; every 8 to 1024 tiles measured alike within the noise, and a
// 26-connected volume did not change.)
constexpr std::int64_t kTilesPerQueueRun = 512;

inline std::uint32_t stampOf(std::uint32_t info) { return info >> kStampShift; }
inline std::uint32_t stampBits(std::uint32_t stamp) { return stamp << kStampShift; }
// Distances are kept saturated at 255: they only steer the choice of parent.
inline std::uint8_t distanceByte(std::int64_t d) {
  return static_cast<std::uint8_t>(d < 1 ? 1 : d > 255 ? 255 : d);
}

template <int kConn>
class GridNetwork final : public Network {
 public:
  using Shape = TileShape<kConn>;
  static constexpr bool kVolume = Shape::volume;
  static constexpr int L = layersOf(kConn);
  static constexpr int K = 2 * L;
  static constexpr int LX = Shape::lx, LY = Shape::ly, LZ = Shape::lz;
  static constexpr int TX = 1 << LX, TY = 1 << LY, TZ = 1 << LZ;
  static constexpr int LT = LX + LY + LZ;
  static constexpr int T = 1 << LT;

  using Node = Cell;

  static constexpr int rev(int k) { return k < L ? k + L : k - L; }
  // The order in which scans and adoptions visit the directions: each
  // layer's two directions one after the other, and on 8-connected grids the
  // diagonal layers first (on the photo grids of the grid max-flow benchmark
  // this took 6-13% off the solve time against the layer order, forward
  // directions first; 26-connected grids keep that order, unmeasured).
  static constexpr int scanOrder(int i) {
    if constexpr (kConn == 26) return i;
    const int layer = i >> 1;
    const int l = kConn == 8 ? (layer + 2) & 3 : layer;
    return (i & 1) == 0 ? l : l + L;
  }

  explicit GridNetwork(const Layout& layout) : layout_(layout), sites_(layout.tiles() * T) {
    fillTileSteps<kConn>(layout, steps_);
  }
  ~GridNetwork() override {
    releaseBytes(block_);
    releaseBytes(masks_);
  }

  // Allocates and clears the arrays (one block); false when memory runs out.
  bool allocate() {
    const std::size_t n = static_cast<std::size_t>(sites_);
    const std::size_t resBytes = (n * sizeof(float) + 63) & ~std::size_t{63};
    const std::size_t nodeBytes = (n * sizeof(Node) + 63) & ~std::size_t{63};
    const std::size_t tiles = static_cast<std::size_t>(layout_.tiles());
    block_ = allocateBytes(K * resBytes + nodeBytes + n + 2 * tiles + 64);
    if (block_ == nullptr) return false;
    auto* base = reinterpret_cast<unsigned char*>(
        (reinterpret_cast<std::uintptr_t>(block_) + 63) & ~static_cast<std::uintptr_t>(63));
    for (int k = 0; k < K; ++k) {
      res_[k] = reinterpret_cast<float*>(base + k * resBytes);
      std::memset(res_[k], 0, n * sizeof(float));
    }
    nodes_ = reinterpret_cast<Node*>(base + K * resBytes);
    for (std::size_t i = 0; i < n; ++i) nodes_[i] = Node{0.0f, kFree};
    dist_ = base + K * resBytes + nodeBytes;
    std::memset(dist_, 0, n);
    marks_ = dist_ + n;
    dirty_ = marks_ + tiles;
    std::memset(marks_, 0, 2 * tiles);
    blockBytes_ = static_cast<std::int64_t>(K * resBytes + nodeBytes + n + 2 * tiles + 64);
    return true;
  }

  std::uint32_t indexOf(std::int32_t x, std::int32_t y, std::int32_t z) const override {
    return layout_.indexOf(x, y, z);
  }
  float& residual(std::uint32_t p, int k) override { return res_[k][p]; }
  float& terminal(std::uint32_t p) override { return nodes_[p].term; }
  bool inSourceTree(std::uint32_t p) const override {
    return grid::inSourceTree(nodes_[p].info);
  }
  const Layout& layout() const override { return layout_; }
  float* residuals(int direction) override { return res_[direction]; }
  Cell* cells() override { return nodes_; }
  std::int64_t bytes() const override {
    return blockBytes_ + active_.bytes() + orphans_.bytes() +
           (masks_ != nullptr ? kMaskWords * layout_.tiles() * 8 : 0);
  }

  SolveEnd solve(double& pushed, InterruptCheck check, void* context) override;

  std::uint8_t* tileMarks() override { return marks_; }
  void useMarkedTiles() override {
    for (std::int64_t t = 0; t < layout_.tiles(); ++t) {
      if (dirty_[t] != 0 && marks_[t] == 0) clearTile(t);
      dirty_[t] = marks_[t];
    }
    markedSolve_ = true;
  }

 private:
  // Makes the sites of tile t free, with every residual 0.
  void clearTile(std::int64_t t) {
    for (int k = 0; k < K; ++k) std::memset(res_[k] + t * T, 0, T * sizeof(float));
    for (int l = 0; l < T; ++l) nodes_[t * T + l] = Node{0.0f, kFree};
  }

  std::uint32_t& info(std::uint32_t p) const { return nodes_[p].info; }
  std::uint8_t& dist(std::uint32_t p) const { return dist_[p]; }
  float& res(std::uint32_t p, int k) const { return res_[k][p]; }
  float& term(std::uint32_t p) const { return nodes_[p].term; }
  // Index steps from p to its neighbours, by direction.
  const std::int32_t* steps(std::uint32_t p) const { return steps_[p & (T - 1)]; }
  std::uint32_t neighbour(std::uint32_t p, std::uint32_t k) const {
    return p + static_cast<std::uint32_t>(steps_[p & (T - 1)][k]);
  }

  // Puts a tree site in the active queue (a pending root moves there too, so
  // that the sweep leaves it to the queue).
  bool enqueue(std::uint32_t p) {
    std::uint32_t& i = info(p);
    if ((i & kQueued) != 0) return true;
    i = (i & ~kPending) | kQueued;
    return active_.push(p);
  }
  // An orphan of a push goes first: the orphans of one push are adopted
  // nearest the terminal first, so that those farther out find their
  // neighbours' chains repaired. An orphan that an adoption makes goes last.
  bool makeOrphan(std::uint32_t p, bool ofPush) {
    std::uint32_t& i = info(p);
    i = (i & ~kParentMask) | kOrphan;
    return ofPush ? orphans_.pushFront(p) : orphans_.push(p);
  }
  void tick();
  // Bit l set where position l of tile t holds a grid site (not padding).
  std::uint64_t gridSites(std::int64_t t) const;
  bool markFirstScans(bool onlyMarked);

  // Grows the tree of p over its arcs: kPath when it touches the other tree,
  // with the middle arc from source-tree site a in direction k to b. Free
  // neighbours join as p's children; neighbours in p's tree keep their
  // parents (moving them under p where that shortens their distance gained
  // nothing on the photo grids and cost 10% on the volume).
  enum Growth { kNoPath, kPath, kOutOfMemory };
  Growth grow(std::uint32_t p, std::uint32_t& a, int& k, std::uint32_t& b);
  bool augment(std::uint32_t a, int k, std::uint32_t b, double& pushed);
  bool adopt(std::uint32_t p);
  bool adoptAll();

  Layout layout_;
  std::int64_t sites_;  // padded
  std::int32_t steps_[T][K];
  void* block_ = nullptr;
  std::int64_t blockBytes_ = 0;
  float* res_[K] = {};
  Node* nodes_ = nullptr;
  std::uint8_t* dist_ = nullptr;  // distance to the terminal in tree links
  // Per tile: marked by the caller for the next search (useMarkedTiles), and
  // whether it may hold anything but free sites and zero residuals.
  std::uint8_t* marks_ = nullptr;
  std::uint8_t* dirty_ = nullptr;
  bool markedSolve_ = false;  // the next search visits only the marked tiles
  SiteRing active_;
  // Tile masks of the first scans, kMaskWords words per tile, allocated at
  // the first search and kept for the next ones: the roots whose first scan
  // may find something (firstScans_), the grid sites outside the source tree
  // and those outside both trees, the source roots and the sink roots, and
  // on 8- and 26-connected grids four more for the dilations.
  static constexpr bool kBox = kConn == 8 || kConn == 26;
  static constexpr std::int64_t kMaskWords = kBox ? 9 : 5;
  std::uint64_t* masks_ = nullptr;
  std::uint64_t* firstScans_ = nullptr;
  SiteRing orphans_;
  std::uint32_t clock_ = 0;
  std::int64_t searchSteps_ = 0;  // scans and adoptions of the search in progress
};

template <int kConn>
std::uint64_t GridNetwork<kConn>::gridSites(std::int64_t t) const {
  const std::int64_t nx = layout_.tilesX, ny = layout_.tilesY;
  // Grid sites of the tile along each axis (the ring tiles have none).
  const auto along = [](std::int64_t tileCoordinate, int side, std::int32_t size) {
    const std::int64_t first = (tileCoordinate - 1) * side;
    const std::int64_t n = size - first;
    return tileCoordinate == 0 ? 0 : n < 0 ? 0 : n > side ? side : static_cast<int>(n);
  };
  const int cx = along(t % nx, TX, layout_.width), cy = along(t / nx % ny, TY, layout_.height);
  const int cz = kVolume ? along(t / (nx * ny), TZ, layout_.depth) : 1;
  if (cx == TX && cy == TY && cz == TZ) return ~std::uint64_t{0};
  const std::uint64_t row = (std::uint64_t{1} << cx) - 1;
  std::uint64_t m = 0;
  for (int z = 0; z < cz; ++z)
    for (int y = 0; y < cy; ++y) m |= row << ((z * TY + y) * TX);
  return m;
}

template <int kConn>
void GridNetwork<kConn>::tick() {
  if (++clock_ != kClockLimit) return;
  // The clock wraps: forget every confirmation (stamps only steer the
  // search, a stale one would wrongly confirm a distance).
  for (std::int64_t i = 0; i < sites_; ++i) nodes_[i].info &= kStateBits;
  clock_ = 1;
}

template <int kConn>
typename GridNetwork<kConn>::Growth GridNetwork<kConn>::grow(std::uint32_t p, std::uint32_t& a, int& kOut, std::uint32_t& b) {
  const std::int32_t* d = steps(p);
  const std::uint32_t ip = info(p);
  const std::uint32_t sp = stampOf(ip);
  const std::uint32_t dp = dist(p);
  const std::uint8_t child = distanceByte(static_cast<std::int64_t>(dp) + 1);
  if ((ip & kSinkBit) == 0) {
    EBQ_UNROLL_DIRECTIONS
    for (int ki = 0; ki < K; ++ki) {
      const int k = scanOrder(ki);
      if (!(res(p, k) > 0.0f)) continue;
      const std::uint32_t j = p + static_cast<std::uint32_t>(d[k]);
      std::uint32_t& ij = info(j);
      const std::uint32_t code = ij & kParentMask;
      if (code == kFree) {
        ij = (ij & kKeepBits) | static_cast<std::uint32_t>(rev(k)) | stampBits(sp);
        dist(j) = child;
        if (!enqueue(j)) return kOutOfMemory;
      } else if ((ij & kSinkBit) != 0) {
        a = p;
        kOut = k;
        b = j;
        return kPath;
      }
    }
  } else {
    EBQ_UNROLL_DIRECTIONS
    for (int ki = 0; ki < K; ++ki) {
      const int k = scanOrder(ki);
      const std::uint32_t j = p + static_cast<std::uint32_t>(d[k]);
      if (!(res(j, rev(k)) > 0.0f)) continue;
      std::uint32_t& ij = info(j);
      const std::uint32_t code = ij & kParentMask;
      if (code == kFree) {
        ij = (ij & kKeepBits) | kSinkBit | static_cast<std::uint32_t>(rev(k)) | stampBits(sp);
        dist(j) = child;
        if (!enqueue(j)) return kOutOfMemory;
      } else if ((ij & kSinkBit) == 0) {
        a = j;
        kOut = rev(k);
        b = p;
        return kPath;
      }
    }
  }
  return kNoPath;
}

template <int kConn>
bool GridNetwork<kConn>::augment(std::uint32_t a, int k, std::uint32_t b, double& pushed) {
  // Bottleneck: the middle arc, the source side up to its root, the sink
  // side down to its root. The walk keeps the sites and parent directions of
  // each side (up to kPathKept of them), so that the push does not follow
  // the parents again (a chain of dependent reads); a longer side is
  // followed again past its kept part.
  std::uint32_t sites[2][kPathKept];
  std::uint8_t codes[2][kPathKept];
  int kept[2] = {0, 0};
  float bottleneck = res(a, k);
  std::uint32_t v = a;
  for (;;) {
    const std::uint32_t code = info(v) & kParentMask;
    if (kept[0] < kPathKept) {
      sites[0][kept[0]] = v;
      codes[0][kept[0]++] = static_cast<std::uint8_t>(code);
    }
    if (code == kRoot) {
      const float t = term(v);
      if (t < bottleneck) bottleneck = t;
      break;
    }
    const std::uint32_t u = neighbour(v, code);
    const float r = res(u, rev(static_cast<int>(code)));
    if (r < bottleneck) bottleneck = r;
    v = u;
  }
  v = b;
  for (;;) {
    const std::uint32_t code = info(v) & kParentMask;
    if (kept[1] < kPathKept) {
      sites[1][kept[1]] = v;
      codes[1][kept[1]++] = static_cast<std::uint8_t>(code);
    }
    if (code == kRoot) {
      const float t = 0.0f - term(v);
      if (t < bottleneck) bottleneck = t;
      break;
    }
    const float r = res(v, static_cast<int>(code));
    if (r < bottleneck) bottleneck = r;
    v = neighbour(v, code);
  }

  res(a, k) -= bottleneck;
  res(b, rev(k)) += bottleneck;
  // One link of each side: false when memory runs out; `done` after the root.
  bool done = false;
  const auto sourceLink = [&](std::uint32_t site, std::uint32_t code, std::uint32_t& next) {
    if (code == kRoot) {
      float& t = term(site);
      t -= bottleneck;
      done = true;
      return !(t == 0.0f) || makeOrphan(site, true);
    }
    next = neighbour(site, code);
    float& down = res(next, rev(static_cast<int>(code)));
    down -= bottleneck;
    res(site, static_cast<int>(code)) += bottleneck;
    return !(down == 0.0f) || makeOrphan(site, true);
  };
  const auto sinkLink = [&](std::uint32_t site, std::uint32_t code, std::uint32_t& next) {
    if (code == kRoot) {
      float& t = term(site);
      t += bottleneck;
      done = true;
      return !(t == 0.0f) || makeOrphan(site, true);
    }
    next = neighbour(site, code);
    float& up = res(site, static_cast<int>(code));
    up -= bottleneck;
    res(next, rev(static_cast<int>(code))) += bottleneck;
    return !(up == 0.0f) || makeOrphan(site, true);
  };
  v = a;
  for (int i = 0; !done; ++i) {
    const std::uint32_t site = i < kept[0] ? sites[0][i] : v;
    const std::uint32_t code = i < kept[0] ? codes[0][i] : info(site) & kParentMask;
    if (!sourceLink(site, code, v)) return false;
  }
  done = false;
  v = b;
  for (int i = 0; !done; ++i) {
    const std::uint32_t site = i < kept[1] ? sites[1][i] : v;
    const std::uint32_t code = i < kept[1] ? codes[1][i] : info(site) & kParentMask;
    if (!sinkLink(site, code, v)) return false;
  }
  pushed += static_cast<double>(bottleneck);
  return true;
}

// Finds orphan p a new parent in its own tree: of the neighbours whose chain
// of parents still reaches the terminal, the one nearest to it (the first in
// scan order among equals). Without one, p becomes free; its tree
// neighbours that could grow into it again become active, and its children
// become orphans.
template <int kConn>
bool GridNetwork<kConn>::adopt(std::uint32_t p) {
  const std::int32_t* d = steps(p);
  const std::uint32_t tree = info(p) & kSinkBit;
  const bool sink = tree != 0;
  int best = -1;
  std::int64_t bestDistance = kNoPathDistance;
  EBQ_UNROLL_DIRECTIONS
  for (int ki = 0; ki < K; ++ki) {
    const int k = scanOrder(ki);
    const std::uint32_t j = p + static_cast<std::uint32_t>(d[k]);
    const std::uint32_t ij = info(j);
    if ((ij & kParentMask) == kFree || (ij & kSinkBit) != tree) continue;
    // The arc that would carry flow between j and p must have capacity:
    // j -> p in the source tree, p -> j in the sink tree.
    if (!((sink ? res(p, k) : res(j, rev(k))) > 0.0f)) continue;
    std::int64_t distance = 0;
    std::uint32_t v = j;
    for (;;) {
      std::uint32_t& iv = info(v);
      if (stampOf(iv) == clock_) {
        distance += dist(v);
        break;
      }
      ++distance;
      const std::uint32_t code = iv & kParentMask;
      if (code == kRoot) {
        iv = (iv & kStateBits) | stampBits(clock_);
        dist(v) = 1;
        break;
      }
      if (code == kOrphan) {
        distance = kNoPathDistance;
        break;
      }
      v = neighbour(v, code);
    }
    if (distance >= kNoPathDistance) continue;
    if (distance < bestDistance) {
      best = k;
      bestDistance = distance;
    }
    // Confirm the chain up to the first site already confirmed.
    v = j;
    for (std::int64_t left = distance; stampOf(info(v)) != clock_; --left) {
      std::uint32_t& iv = info(v);
      iv = (iv & kStateBits) | stampBits(clock_);
      dist(v) = distanceByte(left);
      v = neighbour(v, iv & kParentMask);
    }
    if (bestDistance == 1) break;  // a root: no parent can be nearer
  }
  std::uint32_t& ip = info(p);
  if (best >= 0) {
    ip = (ip & (kKeepBits | kSinkBit)) | static_cast<std::uint32_t>(best) | stampBits(clock_);
    dist(p) = distanceByte(bestDistance + 1);
    return true;
  }
  ip = (ip & (kKeepBits | kSinkBit)) | kFree;
  EBQ_UNROLL_DIRECTIONS
  for (int ki = 0; ki < K; ++ki) {
    const int k = scanOrder(ki);
    const std::uint32_t j = p + static_cast<std::uint32_t>(d[k]);
    const std::uint32_t ij = info(j);
    if ((ij & kParentMask) == kFree || (ij & kSinkBit) != tree) continue;
    if ((sink ? res(p, k) : res(j, rev(k))) > 0.0f && !enqueue(j)) return false;
    if ((ij & kParentMask) == static_cast<std::uint32_t>(rev(k)) && !makeOrphan(j, false)) return false;
  }
  return true;
}

template <int kConn>
bool GridNetwork<kConn>::adoptAll() {
  while (!orphans_.empty()) {
    ++searchSteps_;
    if (!adopt(orphans_.pop())) return false;
  }
  return true;
}

// Tile masks: bit l stands for position l of a 64-site tile (x fastest).
// The dilations below set a bit where the site or any site of its 3 x 3
// (x 3) box, the next tiles included, is set in the argument masks.
template <bool kVolume>
struct TileMasks;
template <>
struct TileMasks<false> {  // 8 x 8
  static constexpr std::uint64_t kCol0 = 0x0101010101010101ull, kCol7 = kCol0 << 7;
  static std::uint64_t dilateX(std::uint64_t m, std::uint64_t left, std::uint64_t right) {
    return m | ((m >> 1) & ~kCol7) | ((m << 1) & ~kCol0) | ((right & kCol0) << 7) |
           ((left & kCol7) >> 7);
  }
  static std::uint64_t dilateY(std::uint64_t m, std::uint64_t up, std::uint64_t down) {
    return m | (m >> 8) | (m << 8) | (down << 56) | (up >> 56);
  }
};
template <>
struct TileMasks<true> {  // 4 x 4 x 4
  static constexpr std::uint64_t kX0 = 0x1111111111111111ull, kX3 = kX0 << 3;
  static constexpr std::uint64_t kY0 = 0x000F000F000F000Full, kY3 = kY0 << 12;
  static std::uint64_t dilateX(std::uint64_t m, std::uint64_t left, std::uint64_t right) {
    return m | ((m >> 1) & ~kX3) | ((m << 1) & ~kX0) | ((right & kX0) << 3) | ((left & kX3) >> 3);
  }
  static std::uint64_t dilateY(std::uint64_t m, std::uint64_t up, std::uint64_t down) {
    return m | ((m >> 4) & ~kY3) | ((m << 4) & ~kY0) | ((down & kY0) << 12) | ((up & kY3) >> 12);
  }
  static std::uint64_t dilateZ(std::uint64_t m, std::uint64_t below, std::uint64_t above) {
    return m | (m >> 16) | (m << 16) | (above << 48) | (below >> 48);
  }
};

// Makes every site with terminal capacity a root (and every other site
// free, every distance 1), and marks the roots whose first scan can act: a
// source root with a neighbour outside the source tree (free or a sink
// root), a sink root with a free neighbour. A sink root next to a source
// root needs no scan of its own: the source root's scan meets the pair and,
// as every scan of a source-tree site, ends only when no residual leads from
// it into the sink tree. Only grid sites of searched tiles count
// as neighbours: every arc into padding or an unmarked tile has residual 0.
// Every other root has only same-tree roots among its neighbours, and it
// stays so until a neighbour is freed, which puts the root in the active
// queue. Costs a few word operations per tile instead of a scan per root.
// The neighbourhood is the box of the connectivity: 3 x 3 (x 3) for 8 and
// 26, the cross of the axis neighbours for 4 and 6.
template <int kConn>
bool GridNetwork<kConn>::markFirstScans(bool onlyMarked) {
  static_assert(T == 64, "tile masks are 64-bit words");
  using Masks = TileMasks<kVolume>;
  const std::int64_t tiles = layout_.tiles();
  const std::int64_t nx = layout_.tilesX, ny = layout_.tilesY, nz = layout_.tilesZ;
  if (masks_ == nullptr) {
    masks_ = allocateArray<std::uint64_t>(kMaskWords * tiles);
    if (masks_ == nullptr) return false;
  }
  firstScans_ = masks_;
  std::uint64_t* work = masks_ + tiles;
  std::uint64_t* notSource = work;  // grid sites outside the source tree
  std::uint64_t* notSink = work + tiles;
  std::uint64_t* roots = work + 2 * tiles;  // source roots, then sink roots
  // Every site with terminal capacity becomes a root, pending its first
  // scan, in the same pass that gathers the roots of each tile into masks.
  // An unmarked tile of a search on marked tiles holds free sites only.
  for (std::int64_t t = 0; t < tiles; ++t) {
    if (onlyMarked && marks_[t] == 0) {
      notSource[t] = notSink[t] = roots[t] = roots[tiles + t] = 0;
      continue;
    }
    std::memset(dist_ + t * T, 1, T);
    std::uint64_t source = 0, sink = 0;
    startTile(nodes_ + t * T, kRoot | kPending, kRoot | kSinkBit | kPending, kFree, source, sink);
    const std::uint64_t grid = gridSites(t);
    notSource[t] = ~source & grid;
    notSink[t] = ~sink & ~source & grid;
    roots[t] = source;
    roots[tiles + t] = sink;
  }
  auto tileAt = [&](const std::uint64_t* m, std::int64_t t, std::int64_t step, bool exists) {
    return exists ? m[t + step] : std::uint64_t{0};
  };
  if constexpr (!kBox) {
    // The cross: each axis dilated on its own from the masks.
    const auto cross = [&](const std::uint64_t* m, std::int64_t t) {
      const std::int64_t tx = t % nx, ty = t / nx % ny;
      std::uint64_t near =
          Masks::dilateX(m[t], tileAt(m, t, -1, tx > 0), tileAt(m, t, 1, tx + 1 < nx)) |
          Masks::dilateY(m[t], tileAt(m, t, -nx, ty > 0), tileAt(m, t, nx, ty + 1 < ny));
      if constexpr (kVolume) {
        const std::int64_t tz = t / (nx * ny);
        near |= Masks::dilateZ(m[t], tileAt(m, t, -nx * ny, tz > 0),
                               tileAt(m, t, nx * ny, tz + 1 < nz));
      }
      return near;
    };
    for (std::int64_t t = 0; t < tiles; ++t)
      firstScans_[t] = (roots[t] & cross(notSource, t)) | (roots[tiles + t] & cross(notSink, t));
  } else {
    // The box: dilated along x, then y, then z.
    std::uint64_t* a = work + 4 * tiles;  // along x, then along x, y and z
    std::uint64_t* b = work + 6 * tiles;  // along x and y
    for (int tree = 0; tree < 2; ++tree) {
      const std::uint64_t* m = tree == 0 ? notSource : notSink;
      std::uint64_t* x = a + tree * tiles;
      for (std::int64_t t = 0; t < tiles; ++t) {
        const std::int64_t tx = t % nx;
        x[t] = Masks::dilateX(m[t], tileAt(m, t, -1, tx > 0), tileAt(m, t, 1, tx + 1 < nx));
      }
      std::uint64_t* y = b + tree * tiles;
      for (std::int64_t t = 0; t < tiles; ++t) {
        const std::int64_t ty = t / nx % ny;
        y[t] = Masks::dilateY(x[t], tileAt(x, t, -nx, ty > 0), tileAt(x, t, nx, ty + 1 < ny));
      }
      if constexpr (kVolume) {
        for (std::int64_t t = 0; t < tiles; ++t) {
          const std::int64_t tz = t / (nx * ny);
          x[t] = Masks::dilateZ(y[t], tileAt(y, t, -nx * ny, tz > 0),
                                tileAt(y, t, nx * ny, tz + 1 < nz));
        }
      } else {
        for (std::int64_t t = 0; t < tiles; ++t) x[t] = y[t];
      }
    }
    for (std::int64_t t = 0; t < tiles; ++t)
      firstScans_[t] = (roots[t] & a[t]) | (roots[tiles + t] & a[tiles + t]);
  }
  return true;
}

template <int kConn>
SolveEnd GridNetwork<kConn>::solve(double& pushed, InterruptCheck check, void* context) {
  active_.clear();
  orphans_.clear();
  // Every site with terminal capacity is a root (markFirstScans makes them);
  // the roots are scanned in index order (the sweep), and after every
  // kTilesPerQueueRun tiles of it, and at its end, the active queue is run
  // until it is empty, first in first out.
  clock_ = 0;
  // Scans p until it no longer touches the other tree (after a push and its
  // adoptions, p is scanned again while it stays in a tree).
  // The check is asked every kStepsPerCheck steps (scans and adoptions).
  searchSteps_ = 0;
  std::int64_t nextCheck = kStepsPerCheck;
  bool interrupted = false;
  auto process = [&](std::uint32_t p) {
    while ((info(p) & kParentMask) != kFree) {
      if (check != nullptr && searchSteps_ >= nextCheck) {
        nextCheck = searchSteps_ + kStepsPerCheck;
        if (check(context)) {
          interrupted = true;
          return false;
        }
      }
      ++searchSteps_;
      std::uint32_t a = 0, b = 0;
      int k = 0;
      const Growth growth = grow(p, a, k, b);
      tick();
      if (growth == kOutOfMemory) return false;
      if (growth == kNoPath) return true;
      if (!augment(a, k, b, pushed) || !adoptAll()) return false;
    }
    return true;
  };
  const auto failed = [&] { return interrupted ? SolveEnd::interrupted : SolveEnd::outOfMemory; };
  const auto runQueue = [&] {
    while (!active_.empty()) {
      const std::uint32_t p = active_.pop();
      info(p) &= ~kQueued;
      if (!process(p)) return false;
    }
    return true;
  };
  const bool onlyMarked = markedSolve_;
  markedSolve_ = false;
  if (!onlyMarked) std::memset(dirty_, 1, static_cast<std::size_t>(layout_.tiles()));
  if (!markFirstScans(onlyMarked)) return SolveEnd::outOfMemory;
  for (std::int64_t t = 0; t < layout_.tiles(); ++t) {
    for (std::uint64_t m = firstScans_[t]; m != 0; m &= m - 1) {
      const auto p = static_cast<std::uint32_t>(t * T + __builtin_ctzll(m));
      std::uint32_t& i = info(p);
      if ((i & kPending) == 0) continue;
      i &= ~kPending;
      if (!process(p)) return failed();
    }
    if ((t + 1) % kTilesPerQueueRun == 0 && !runQueue()) return failed();
  }
  if (!runQueue()) return failed();
  return SolveEnd::done;
}

template <int kConn>
Network* make(std::int32_t width, std::int32_t height, std::int32_t depth) {
  using Net = GridNetwork<kConn>;
  auto* net = createObject<Net>(layoutOf<kConn>(width, height, depth));
  if (net == nullptr) return nullptr;
  if (!net->allocate()) {
    destroyObject(net);
    return nullptr;
  }
  return net;
}

template <int kConn>
std::int64_t padded(std::int32_t width, std::int32_t height, std::int32_t depth) {
  return layoutOf<kConn>(width, height, depth).tiles() * TileShape<kConn>::sites;
}

}  // namespace

Network* makeNetwork(int connectivity, std::int32_t width, std::int32_t height,
                     std::int32_t depth, NetworkUse use) {
  if (searchFor(connectivity, use) == Search::ibfs &&
      paddedSites(connectivity, width, height, depth) <= kIbfsSiteLimit)
    return makeIbfsNetwork(connectivity, width, height, depth);
  switch (connectivity) {
    case 4: return make<4>(width, height, depth);
    case 8: return make<8>(width, height, depth);
    case 6: return make<6>(width, height, depth);
    case 26: return make<26>(width, height, depth);
    default: return nullptr;
  }
}

std::int64_t paddedSites(int connectivity, std::int32_t width, std::int32_t height,
                         std::int32_t depth) {
  switch (connectivity) {
    case 4: return padded<4>(width, height, depth);
    case 8: return padded<8>(width, height, depth);
    case 6: return padded<6>(width, height, depth);
    case 26: return padded<26>(width, height, depth);
    default: return 0;
  }
}

}  // namespace grid
}  // namespace detail
}  // namespace ebq
