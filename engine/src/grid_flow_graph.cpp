/*
 * Finds a minimum cut on a 2-D or 3-D grid by maximum flow, with the graph held as residual
 * capacities in a network object. The setters check their input and write terminal and edge
 * residuals into that network, while the part every cut must pay goes into a separate constant.
 * maxflow pushes flow through the residuals and returns the constant plus the pushed sum, after
 * which segmentOf reads a site's side from the source tree. So weights and capacities must be set
 * before the first maxflow, and sides can be read only after one that ran to its end.
 */
#include "ebq/grid_flow_graph.h"

#include <cmath>
#include <limits>
#include <new>

#include "grid_search.h"
#include "messages.h"

namespace ebq {

namespace {

constexpr const char kBadConnectivity2D[] = "GridFlowGraph: a 2-D grid is 4- or 8-connected";
constexpr const char kBadConnectivity3D[] = "GridFlowGraph: a 3-D grid is 6- or 26-connected";
constexpr const char kBadSize[] = "GridFlowGraph: width, height and depth must be at least 1";
constexpr const char kTooLarge[] = "GridFlowGraph: the grid has more sites than the limit";
constexpr const char kBadSite[] = "GridFlowGraph: site index out of range";
constexpr const char kBadLayer[] = "GridFlowGraph: the connectivity has no such layer";
constexpr const char kLeavesGrid[] = "GridFlowGraph: the pair leaves the grid";
constexpr const char kBadCapacity[] =
    "GridFlowGraph: edge capacities must be finite and non-negative";
constexpr const char kBadTerminal[] =
    "GridFlowGraph: terminal weights must be finite or +inf, and the difference of finite ones "
    "must be finite";
constexpr const char kNullArray[] = "GridFlowGraph: an array argument is null";
constexpr const char kSolved[] = "GridFlowGraph: capacities cannot change after maxflow";
constexpr const char kNotSolved[] = "GridFlowGraph: maxflow has not run";
constexpr const char kUnfinished[] =
    "GridFlowGraph: maxflow was interrupted; call it again to finish";

[[noreturn]] void fail(const char* message) { throw Error{message}; }

// Edge capacities, unlike terminal amounts, may not be infinite; NaN fails the isfinite test.
bool finiteCapacity(float c) { return std::isfinite(c) && c >= 0.0f; }

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A terminal amount as given: finite, or +inf (a tie to that terminal).
bool terminalAmount(float c) { return !std::isnan(c) && c != -kInfinity; }

// The terminal residual of a site with these source and sink amounts in all,
// and what every cut pays for it (the smaller amount). A site tied to both
// terminals makes every cut cost inf and keeps no residual (inf - inf would
// be NaN). False when the difference of two finite amounts overflows.
bool settle(float source, float sink, float& residual, double& paid) {
  if (source == kInfinity && sink == kInfinity) {
    residual = 0.0f;
    paid = std::numeric_limits<double>::infinity();
    return true;
  }
  // Source 5 and sink 3 leave residual 2 and paid 3; the sign tells which terminal the site still
  // leans to. With one infinite amount the residual becomes +inf or -inf and paid is the finite
  // one. Amounts may be negative: source -1 and sink 2 give residual -3 and paid -1.
  residual = source - sink;
  paid = static_cast<double>(sink > source ? source : sink);
  // An infinite residual is valid only if an input was infinite. Source 3e38 with sink -3e38
  // overflows float although both are finite, so it returns false.
  return std::isfinite(residual) || source == kInfinity || sink == kInfinity;
}

}  // namespace

// Everything the graph knows between calls: the owned network with its residuals, the two sums
// that make up the result, and the flags that decide which calls are still allowed.
struct GridFlowGraph::State {
  State(std::int32_t w, std::int32_t h, std::int32_t d, int c)
      : width(w), height(h), depth(d), connectivity(c) {}
  // The destructor destroys the network, so a copied state would destroy the same one twice.
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  std::int32_t width, height, depth;
  int connectivity;
  detail::grid::Network* network = nullptr;
  double constant = 0.0;  // what every cut pays: the smaller terminal amounts
  double pushed = 0.0;    // flow pushed by maxflow, in push order
  // Set once a search ends as done and not cleared afterwards; from then on maxflow just returns
  // the stored sums and the setters refuse changes.
  bool solved = false;
  bool interrupted = false;  // the last maxflow was stopped by the check
  bool broken = false;       // memory ran out during maxflow
  InterruptCheck check = nullptr;
  void* checkContext = nullptr;

  ~State() { detail::grid::destroyObject(network); }
  // Checks the dimensions and makes the state with its network.
  static State* make(std::int32_t width, std::int32_t height, std::int32_t depth, int connectivity);

  std::int64_t sites() const {
    return static_cast<std::int64_t>(width) * height * depth;
  }
  // Turns a public site number, in which x runs fastest, then y, then z, into the network's own
  // index. On a grid of width 4 and height 3 a plane has 12 sites, so site 17 gives z = 1, rest 5,
  // y = 1 and x = 1. The caller must have checked the range.
  std::uint32_t indexOf(std::int64_t site) const {
    const std::int64_t plane = static_cast<std::int64_t>(width) * height;
    const auto z = static_cast<std::int32_t>(site / plane);
    const std::int64_t rest = site - z * plane;
    const auto y = static_cast<std::int32_t>(rest / width);
    const auto x = static_cast<std::int32_t>(rest - static_cast<std::int64_t>(y) * width);
    return network->indexOf(x, y, z);
  }
  void checkSite(std::int64_t site) const {
    if (site < 0 || site >= sites()) fail(kBadSite);
  }
  // The residuals hold flow once a maxflow has pushed any (also one that
  // was interrupted): they are no longer the capacities a setter replaces.
  void checkChangeable() const {
    if (solved || interrupted || broken) fail(kSolved);
  }
  void checkLayer(int layer) const {
    if (layer < 0 || layer >= layerCount(connectivity)) fail(kBadLayer);
  }
  // Calls f(x, y, z, site) for every site in site order.
  template <class F>
  void forEachSite(F f) const {
    // The counter goes up with x in the innermost loop, so it matches the numbering that
    // indexOf(site) takes apart, without any division.
    std::int64_t site = 0;
    for (std::int32_t z = 0; z < depth; ++z)
      for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x, ++site) f(x, y, z, site);
  }
  bool inside(std::int64_t x, std::int64_t y, std::int64_t z) const {
    return x >= 0 && x < width && y >= 0 && y < height && z >= 0 && z < depth;
  }
};

GridFlowGraph::State* GridFlowGraph::State::make(std::int32_t width, std::int32_t height, std::int32_t depth,
                                int connectivity) {
  if (width < 1 || height < 1 || depth < 1) fail(kBadSize);
  const std::int64_t sites = static_cast<std::int64_t>(width) * height * depth;
  if (sites > GridFlowGraph::maxSites ||
      detail::grid::paddedSites(connectivity, width, height, depth) > 2147483647)
    fail(kTooLarge);
  auto* state = detail::grid::createObject<State>(width, height, depth, connectivity);
  if (state == nullptr) fail(kNotEnoughMemory);
  state->network = detail::grid::makeNetwork(connectivity, width, height, depth,
                                             detail::grid::NetworkUse::gridFlowGraph);
  if (state->network == nullptr) {
    // fail throws out of the GridFlowGraph constructor, so the destructor of that object will not
    // run; the state has to be released here or it would leak.
    detail::grid::destroyObject(state);
    fail(kNotEnoughMemory);
  }
  return state;
}


GridFlowGraph::GridFlowGraph(std::int32_t width, std::int32_t height, int connectivity)
    : state_(nullptr) {
  // Connectivity is checked before make, which uses it to size the network. A 2-D grid is then
  // simply a 3-D one of depth 1.
  if (connectivity != 4 && connectivity != 8) fail(kBadConnectivity2D);
  state_ = State::make(width, height, 1, connectivity);
}

GridFlowGraph::GridFlowGraph(std::int32_t width, std::int32_t height, std::int32_t depth,
                             int connectivity)
    : state_(nullptr) {
  if (connectivity != 6 && connectivity != 26) fail(kBadConnectivity3D);
  state_ = State::make(width, height, depth, connectivity);
}

GridFlowGraph::~GridFlowGraph() { detail::grid::destroyObject(state_); }

// Adds to what the site already has, where setTerminalWeights replaces it. Only the difference of
// the earlier amounts is kept, which is enough because their common part is already in the
// constant.
void GridFlowGraph::addTerminalWeights(SiteIndex site, float sourceCapacity, float sinkCapacity) {
  State& s = *state_;
  s.checkChangeable();
  s.checkSite(site);
  if (!terminalAmount(sourceCapacity) || !terminalAmount(sinkCapacity)) fail(kBadTerminal);
  float& r = s.network->terminal(s.indexOf(site));
  // A tie given now or kept in the residual; a finite sum that overflows
  // is refused.
  const bool sourceTie = sourceCapacity == kInfinity || r == kInfinity;
  const bool sinkTie = sinkCapacity == kInfinity || r == -kInfinity;
  // Puts the kept residual back on the side it came from before settling again. After (5, 3) the
  // residual is 2 and 3 is paid; adding (1, 4) gives source 3 and sink 4, hence residual -1 and 3
  // more paid. The total of 6 is the smaller of the full sums 6 and 7.
  if (r > 0.0f)
    sourceCapacity += r;
  else
    sinkCapacity += 0.0f - r;
  float residual = 0.0f;
  double paid = 0.0;
  // The tie flags were taken before the sums, since afterwards an overflow such as 3e38 + 3e38
  // would look like a real tie. The constant and the residual are written only below this check,
  // so a refused call changes nothing.
  if ((!sourceTie && !std::isfinite(sourceCapacity)) || (!sinkTie && !std::isfinite(sinkCapacity)) ||
      !settle(sourceCapacity, sinkCapacity, residual, paid))
    fail(kBadTerminal);
  s.constant += paid;
  r = residual;
}

void GridFlowGraph::setTerminalWeights(const float* source, const float* sink) {
  State& s = *state_;
  s.checkChangeable();
  if (source == nullptr || sink == nullptr) fail(kNullArray);
  const std::int64_t n = s.sites();
  float residual = 0.0f;
  double paid = 0.0;
  // A first pass over all sites, settling into scratch variables, so that a bad value anywhere is
  // refused before any terminal is written. Both arrays must hold one value per site.
  for (std::int64_t i = 0; i < n; ++i)
    if (!terminalAmount(source[i]) || !terminalAmount(sink[i]) ||
        !settle(source[i], sink[i], residual, paid))
      fail(kBadTerminal);
  double constant = 0.0;
  // settle now writes straight into the network's terminal residuals; its result can be ignored
  // because the first pass accepted the same values.
  s.forEachSite([&](std::int32_t x, std::int32_t y, std::int32_t z, std::int64_t i) {
    settle(source[i], sink[i], s.network->terminal(s.network->indexOf(x, y, z)), paid);
    constant += paid;
  });
  // Assigned rather than added, because the residuals of all sites were replaced too, including
  // anything addTerminalWeights had put there.
  s.constant = constant;
}

void GridFlowGraph::setEdge(SiteIndex site, int layer, float capacity, float reverseCapacity) {
  State& s = *state_;
  s.checkChangeable();
  s.checkSite(site);
  s.checkLayer(layer);
  int dx = 0, dy = 0, dz = 0;
  layerOffset(s.connectivity, layer, dx, dy, dz);
  const std::int64_t plane = static_cast<std::int64_t>(s.width) * s.height;
  const std::int64_t z = site / plane, y = (site - z * plane) / s.width,
                     x = site - z * plane - y * s.width;
  // Without this test x + dx could run past the end of a row, and the capacity would be stored for
  // a pair that is not in the grid.
  if (!s.inside(x + dx, y + dy, z + dz)) fail(kLeavesGrid);
  if (!finiteCapacity(capacity) || !finiteCapacity(reverseCapacity)) fail(kBadCapacity);
  const std::uint32_t p = s.network->indexOf(static_cast<std::int32_t>(x),
                                             static_cast<std::int32_t>(y),
                                             static_cast<std::int32_t>(z));
  const std::uint32_t q = s.network->indexOf(static_cast<std::int32_t>(x + dx),
                                             static_cast<std::int32_t>(y + dy),
                                             static_cast<std::int32_t>(z + dz));
  s.network->residual(p, layer) = capacity;
  // The way back is stored at the neighbour q, under the direction numbered layerCount higher than
  // the layer. Both values replace earlier ones.
  s.network->residual(q, layer + layerCount(s.connectivity)) = reverseCapacity;
}

void GridFlowGraph::setEdges(int layer, const float* capacity, const float* reverseCapacity) {
  State& s = *state_;
  s.checkChangeable();
  s.checkLayer(layer);
  if (capacity == nullptr || reverseCapacity == nullptr) fail(kNullArray);
  int dx = 0, dy = 0, dz = 0;
  layerOffset(s.connectivity, layer, dx, dy, dz);
  bool valid = true;
  // Pairs that leave the grid are skipped here and in the writing pass, so the array entries at
  // those border sites may hold anything, even NaN. The writes wait until every other entry has
  // passed.
  s.forEachSite([&](std::int32_t x, std::int32_t y, std::int32_t z, std::int64_t i) {
    if (s.inside(std::int64_t{x} + dx, std::int64_t{y} + dy, std::int64_t{z} + dz))
      valid = valid && finiteCapacity(capacity[i]) && finiteCapacity(reverseCapacity[i]);
  });
  if (!valid) fail(kBadCapacity);
  const int reverse = layer + layerCount(s.connectivity);
  s.forEachSite([&](std::int32_t x, std::int32_t y, std::int32_t z, std::int64_t i) {
    if (!s.inside(std::int64_t{x} + dx, std::int64_t{y} + dy, std::int64_t{z} + dz)) return;
    s.network->residual(s.network->indexOf(x, y, z), layer) = capacity[i];
    s.network->residual(s.network->indexOf(x + dx, y + dy, z + dz), reverse) = reverseCapacity[i];
  });
}

// Returns the full flow value once solved. If the check stopped the search, the result covers only
// the flow pushed so far, so a caller should ask interrupted() and call again to go on. It is
// infinite when a site is tied to both terminals.
double GridFlowGraph::maxflow() {
  State& s = *state_;
  if (s.broken) fail(kNotEnoughMemory);
  if (!s.solved) {
    // A search after an interruption runs on the residuals the pushes so
    // far left (the search starts its trees afresh from them) and goes on
    // with the same running sum, in push order.
    double pushed = s.pushed;
    const detail::grid::SolveEnd end = s.network->solve(pushed, s.check, s.checkContext);
    s.pushed = pushed;
    s.interrupted = end == detail::grid::SolveEnd::interrupted;
    // The sum and the interrupted flag are stored before this test. Once broken is set, every
    // later maxflow fails at the top instead of searching again.
    if (end == detail::grid::SolveEnd::outOfMemory) {
      s.broken = true;
      fail(kNotEnoughMemory);
    }
    s.solved = end == detail::grid::SolveEnd::done;
  }
  return s.constant + s.pushed;
}

// Both pointers are only stored here and handed to the search by maxflow, so the context must
// still be valid whenever maxflow runs. They may be changed between an interrupted run and the
// next one.
void GridFlowGraph::setInterruptCheck(InterruptCheck check, void* context) {
  state_->check = check;
  state_->checkContext = context;
}

bool GridFlowGraph::interrupted() const { return state_->interrupted; }

std::int32_t GridFlowGraph::segmentOf(SiteIndex site) const {
  const State& s = *state_;
  if (!s.solved) fail(s.interrupted ? kUnfinished : kNotSolved);
  s.checkSite(site);
  // 0 means the source side; every site outside the source tree gets 1.
  return s.network->inSourceTree(s.indexOf(site)) ? 0 : 1;
}

std::int32_t GridFlowGraph::width() const { return state_->width; }
std::int32_t GridFlowGraph::height() const { return state_->height; }
std::int32_t GridFlowGraph::depth() const { return state_->depth; }
int GridFlowGraph::connectivity() const { return state_->connectivity; }
std::int64_t GridFlowGraph::siteCount() const { return state_->sites(); }
std::int64_t GridFlowGraph::memoryBytes() const {
  return static_cast<std::int64_t>(sizeof(GridFlowGraph::State)) + state_->network->bytes();
}

int GridFlowGraph::layerCount(int connectivity) { return detail::grid::layersOf(connectivity); }

bool GridFlowGraph::layerOffset(int connectivity, int layer, int& dx, int& dy, int& dz) {
  // On a bad layer the outputs stay untouched. setEdge and setEdges run checkLayer first, which is
  // why they ignore the result.
  if (layer < 0 || layer >= layerCount(connectivity)) return false;
  const detail::grid::Offset o = detail::grid::directionOffset(connectivity, layer);
  dx = o.dx;
  dy = o.dy;
  dz = o.dz;
  return true;
}

}  // namespace ebq
