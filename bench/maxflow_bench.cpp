// Max-flow benchmark: FlowGraph::maxflow against Boost.Graph's
// push_relabel_max_flow and igraph's igraph_maxflow_value, in one process and
// on the same graphs.
//
// Instances: two-class segmentations of the photographs in bench/data,
// resampled to 0.25, 1 and 4 megapixels (see TwoClassGrid in image_grid.h:
// data terms |I - mean| of a two-means intensity model, contrast-sensitive
// 4-connected edges, all capacities integers). Every solver gets the same
// network: the terminal capacity left on each node after the amount that
// every cut pays is taken out (source - sink, on one side only), and each
// grid edge with its capacity in both directions. Boost needs a zero-capacity
// reverse arc beside every arc, so each grid edge becomes two arc pairs and
// each terminal capacity one pair with an explicit source or sink vertex;
// igraph takes the directed arcs as they are.
//
// Printed per instance: median build and solve times of each solver (graph
// construction timed apart from the solve), the ratio ours / peer, the flow
// values (exact integers; ours is also shown as the single-precision
// flowTotal with its relative difference) and the memory of our graph.
//
// Usage: maxflow_bench [--lambda L] [--runs N] [--igraph-runs N] [--max-mp X] [--photos a,b]
#include <igraph/igraph.h>
#include <malloc.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/push_relabel_max_flow.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ebq/flow_graph.h"
#include "ebq/testing/allocation_hook.h"
#include "image_grid.h"

namespace {

using ebq::bench::TwoClassGrid;

struct Options {
  double lambda = 30.0;  // edge weight of two equal neighbours
  int runs = 5;
  int igraphRuns = 3;        // at 0.25 MP; one run at 1 MP; none above
  double igraphMaxMp = 1.0;  // igraph takes about 25 s at 1 MP
  double maxMp = 4.0;
  std::vector<std::string> photos = {"fruits.ppm", "home.ppm", "smarties.ppm"};
};

// Terminal capacity left on pixel p once min(source, sink) is paid by every
// cut: > 0 from the source, < 0 to the sink.
std::int64_t netTerminal(const TwoClassGrid& g, std::size_t p) {
  return static_cast<std::int64_t>(g.sourceCost[p]) - g.sinkCost[p];
}

// What every cut pays anyway: the sum of min(source, sink) over all pixels.
std::int64_t cutConstant(const TwoClassGrid& g) {
  std::int64_t sum = 0;
  for (std::size_t p = 0; p < g.sourceCost.size(); ++p)
    sum += std::min(g.sourceCost[p], g.sinkCost[p]);
  return sum;
}

// Calls f(p, q, w) for every grid edge, row by row: right neighbour, then the
// one below.
template <class F>
void forEachEdge(const TwoClassGrid& g, F f) {
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * g.width + x;
      if (x + 1 < g.width) f(p, p + 1, g.weights.right[p]);
      if (y + 1 < g.height) f(p, p + g.width, g.weights.down[p]);
    }
}

// ---- our solver ------------------------------------------------------------

void buildOurs(ebq::FlowGraph& graph, const TwoClassGrid& g,
               std::vector<ebq::FlowGraph::NodeId>& nodes) {
  graph.reserve(g.nodes(), 2 * g.edges());
  nodes.resize(static_cast<std::size_t>(g.nodes()));
  for (auto& n : nodes) n = graph.addNode();
  for (std::size_t p = 0; p < nodes.size(); ++p)
    graph.addTerminalWeights(nodes[p], static_cast<float>(g.sourceCost[p]),
                             static_cast<float>(g.sinkCost[p]));
  forEachEdge(g, [&](std::size_t p, std::size_t q, std::int32_t w) {
    graph.addEdge(nodes[p], nodes[q], static_cast<float>(w), static_cast<float>(w));
  });
}

struct OurResult {
  double build = 0, solve = 0;
  float flowTotal = 0;
  std::int64_t flow = 0;  // pushed from the source, summed exactly
};

OurResult runOurs(const TwoClassGrid& g, int runs) {
  std::vector<double> builds, solves;
  OurResult r;
  std::vector<ebq::FlowGraph::NodeId> nodes;
  for (int k = 0; k < runs; ++k) {
    ebq::FlowGraph graph(nullptr);
    builds.push_back(ebq::bench::secondsOf([&] { buildOurs(graph, g, nodes); }));
    solves.push_back(ebq::bench::secondsOf([&] { r.flowTotal = graph.maxflow(); }));
    r.flow = 0;
    for (std::size_t p = 0; p < nodes.size(); ++p) {
      const std::int64_t start = netTerminal(g, p);
      if (start > 0)
        r.flow += start - static_cast<std::int64_t>(graph.terminalResidualOf(nodes[p]));
    }
  }
  r.build = ebq::bench::median(builds);
  r.solve = ebq::bench::median(solves);
  return r;
}

// Memory of our graph's records, from the sizes its arrays ask for.
struct OurMemory {
  long long nodeBytes = 0, arcBytes = 0;
};
long long requestedBytes = 0;
bool countBytes(std::size_t bytes, ebq::AllocationKind) {
  requestedBytes += static_cast<long long>(bytes);
  return false;
}
OurMemory measureOurs(const TwoClassGrid& g) {
  OurMemory m;
  ebq::FlowGraph graph(nullptr);
  requestedBytes = 0;
  ebq::setAllocationFailureHook(&countBytes);
  graph.reserve(g.nodes(), 0);
  m.nodeBytes = requestedBytes;
  requestedBytes = 0;
  graph.reserve(g.nodes(), 2 * g.edges());
  m.arcBytes = requestedBytes;
  ebq::setAllocationFailureHook(nullptr);
  return m;
}

// ---- Boost.Graph push-relabel ---------------------------------------------

using BoostTraits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
using BoostGraph = boost::adjacency_list<
    boost::vecS, boost::vecS, boost::directedS, boost::no_property,
    boost::property<
        boost::edge_capacity_t, std::int64_t,
        boost::property<boost::edge_residual_capacity_t, std::int64_t,
                        boost::property<boost::edge_reverse_t, BoostTraits::edge_descriptor>>>>;

struct BoostNetwork {
  explicit BoostNetwork(std::size_t pixels) : graph(pixels + 2), source(pixels), sink(pixels + 1) {}
  BoostGraph graph;
  BoostTraits::vertex_descriptor source, sink;
};

void addBoostArc(BoostGraph& graph, std::size_t u, std::size_t v, std::int64_t capacity) {
  auto cap = boost::get(boost::edge_capacity, graph);
  auto rev = boost::get(boost::edge_reverse, graph);
  const auto e = boost::add_edge(u, v, graph).first;
  const auto r = boost::add_edge(v, u, graph).first;
  cap[e] = capacity;
  cap[r] = 0;
  rev[e] = r;
  rev[r] = e;
}

std::unique_ptr<BoostNetwork> buildBoost(const TwoClassGrid& g) {
  const std::size_t n = static_cast<std::size_t>(g.nodes());
  auto net = std::make_unique<BoostNetwork>(n);
  for (std::size_t p = 0; p < n; ++p) {
    const std::int64_t t = netTerminal(g, p);
    if (t > 0) addBoostArc(net->graph, net->source, p, t);
    if (t < 0) addBoostArc(net->graph, p, net->sink, -t);
  }
  forEachEdge(g, [&](std::size_t p, std::size_t q, std::int32_t w) {
    addBoostArc(net->graph, p, q, w);
    addBoostArc(net->graph, q, p, w);
  });
  return net;
}

struct PeerResult {
  int runs = 0;
  double build = 0, solve = 0;
  std::int64_t flow = 0;
};

PeerResult runBoost(const TwoClassGrid& g, int runs) {
  std::vector<double> builds, solves;
  PeerResult r;
  r.runs = runs;
  for (int k = 0; k < runs; ++k) {
    std::unique_ptr<BoostNetwork> net;
    builds.push_back(ebq::bench::secondsOf([&] { net = buildBoost(g); }));
    solves.push_back(ebq::bench::secondsOf(
        [&] { r.flow = boost::push_relabel_max_flow(net->graph, net->source, net->sink); }));
  }
  r.build = ebq::bench::median(builds);
  r.solve = ebq::bench::median(solves);
  return r;
}

// ---- igraph push-relabel ---------------------------------------------------

PeerResult runIgraph(const TwoClassGrid& g, int runs) {
  std::vector<double> builds, solves;
  PeerResult r;
  r.runs = runs;
  const igraph_integer_t n = g.nodes();
  for (int k = 0; k < runs; ++k) {
    igraph_t graph;
    igraph_vector_t capacity;
    builds.push_back(ebq::bench::secondsOf([&] {
      std::vector<igraph_integer_t> ends;
      std::vector<igraph_real_t> caps;
      for (igraph_integer_t p = 0; p < n; ++p) {
        const std::int64_t t = netTerminal(g, static_cast<std::size_t>(p));
        if (t > 0) ends.insert(ends.end(), {n, p});
        if (t < 0) ends.insert(ends.end(), {p, n + 1});
        if (t != 0) caps.push_back(static_cast<igraph_real_t>(std::llabs(t)));
      }
      forEachEdge(g, [&](std::size_t p, std::size_t q, std::int32_t w) {
        const auto a = static_cast<igraph_integer_t>(p), b = static_cast<igraph_integer_t>(q);
        ends.insert(ends.end(), {a, b, b, a});
        caps.insert(caps.end(), {static_cast<igraph_real_t>(w), static_cast<igraph_real_t>(w)});
      });
      igraph_vector_int_t edges;
      igraph_vector_int_view(&edges, ends.data(), static_cast<igraph_integer_t>(ends.size()));
      igraph_create(&graph, &edges, n + 2, IGRAPH_DIRECTED);
      igraph_vector_init_array(&capacity, caps.data(), static_cast<igraph_integer_t>(caps.size()));
    }));
    igraph_real_t value = 0;
    solves.push_back(ebq::bench::secondsOf(
        [&] { igraph_maxflow_value(&graph, &value, n, n + 1, &capacity, nullptr); }));
    r.flow = std::llround(value);
    igraph_vector_destroy(&capacity);
    igraph_destroy(&graph);
  }
  r.build = ebq::bench::median(builds);
  r.solve = ebq::bench::median(solves);
  return r;
}

// ---- driver ----------------------------------------------------------------

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--lambda")
      o.lambda = std::atof(value.c_str());
    else if (key == "--runs")
      o.runs = std::max(1, std::atoi(value.c_str()));
    else if (key == "--igraph-runs")
      o.igraphRuns = std::max(0, std::atoi(value.c_str()));
    else if (key == "--max-mp")
      o.maxMp = std::atof(value.c_str());
    else if (key == "--photos") {
      o.photos.clear();
      std::stringstream list(value);
      for (std::string name; std::getline(list, name, ',');) o.photos.push_back(name);
    } else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      std::exit(2);
    }
  }
  return o;
}

// Runs f() and returns the peak resident memory it added, in bytes (-1 if
// the peak cannot be reset).
template <class F>
long long addedPeak(F&& f) {
  malloc_trim(0);  // give freed heap back first, so that reuse does not hide memory
  const bool reset = ebq::bench::resetPeakResident();
  const long long base = ebq::bench::residentBytes();
  f();
  return reset ? ebq::bench::peakResidentBytes() - base : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const double sizes[] = {0.25, 1.0, 4.0};

  std::printf("max-flow on two-class photo grids (lambda %g); times are medians in seconds\n",
              options.lambda);
  std::printf(
      "ours: %d runs; Boost push-relabel: %d runs; igraph push-relabel: %d runs at 0.25 MP, 1 run "
      "at 1 MP, "
      "not run above %.0f MP (too slow)\n",
      options.runs, options.runs, options.igraphRuns, options.igraphMaxMp);
  std::printf(
      "x = peer solve time / our solve time; MB = peak resident memory added by a solver's build "
      "and solve;\n"
      "B/node, B/arc = memory of our graph's record arrays (a node record is %d bytes, an arc "
      "record %d)\n\n",
      ebq::FlowGraph::bytesPerNode(), ebq::FlowGraph::bytesPerArc());
  std::printf("%-13s %4s %8s %9s | %6s %6s %5s | %6s %6s %5s %5s | %6s %6s %5s | %6s %6s\n",
              "photo", "MP", "nodes", "arcs", "build", "solve", "MB", "build", "solve", "x", "MB",
              "build", "solve", "x", "B/node", "B/arc");
  std::printf("%-13s %4s %8s %9s | %-20s | %-26s | %-20s |\n", "", "", "", "", "ours", "Boost",
              "igraph");

  struct Row {
    std::string photo;
    double mp;
    long long nodes;
    OurResult ours;
    PeerResult boost, igraph;
    std::int64_t constant;
  };
  std::vector<Row> rows;
  bool allAgree = true;
  for (const std::string& photo : options.photos) {
    const ebq::bench::RgbImage original = ebq::bench::loadPpm(ebq::bench::dataFile(photo));
    for (double mp : sizes) {
      if (mp > options.maxMp) continue;
      const TwoClassGrid g = ebq::bench::twoClassGrid(
          ebq::bench::resample(original, std::llround(mp * 1e6)), options.lambda);
      Row row{photo, mp, g.nodes(), {}, {}, {}, cutConstant(g)};
      const long long ourPeak = addedPeak([&] { row.ours = runOurs(g, options.runs); });
      const OurMemory memory = measureOurs(g);
      const long long boostPeak = addedPeak([&] { row.boost = runBoost(g, options.runs); });
      const int igraphRuns =
          mp > options.igraphMaxMp
              ? 0
              : (mp <= 0.25 ? options.igraphRuns : std::min(1, options.igraphRuns));
      if (igraphRuns > 0) row.igraph = runIgraph(g, igraphRuns);
      const long long arcs = 2 * g.edges();
      std::printf("%-13s %4.2f %8lld %9lld | %6.3f %6.3f %5.0f | %6.3f %6.3f %5.1f %5.0f | ",
                  photo.c_str(), mp, g.nodes(), arcs, row.ours.build, row.ours.solve, ourPeak / 1e6,
                  row.boost.build, row.boost.solve, row.boost.solve / row.ours.solve,
                  boostPeak / 1e6);
      if (row.igraph.runs > 0)
        std::printf("%6.3f %6.2f %5.0f | ", row.igraph.build, row.igraph.solve,
                    row.igraph.solve / row.ours.solve);
      else
        std::printf("%6s %6s %5s | ", "-", "-", "-");
      std::printf("%6.2f %6.2f\n", static_cast<double>(memory.nodeBytes) / g.nodes(),
                  static_cast<double>(memory.arcBytes) / arcs);
      std::fflush(stdout);
      allAgree = allAgree && row.ours.flow == row.boost.flow &&
                 (row.igraph.runs == 0 || row.igraph.flow == row.ours.flow);
      rows.push_back(row);
    }
  }

  std::printf(
      "\nflow values (max flow over the reduced network; plus the constant every cut pays = "
      "minimum cut)\n");
  std::printf("%-13s %5s %12s %12s %12s %12s %15s %10s\n", "photo", "MP", "ours", "Boost", "igraph",
              "constant", "ours flowTotal", "rel.diff");
  for (const Row& r : rows) {
    const double exact = static_cast<double>(r.ours.flow + r.constant);
    std::printf("%-13s %5.2f %12lld %12lld ", r.photo.c_str(), r.mp,
                static_cast<long long>(r.ours.flow), static_cast<long long>(r.boost.flow));
    if (r.igraph.runs > 0)
      std::printf("%12lld ", static_cast<long long>(r.igraph.flow));
    else
      std::printf("%12s ", "-");
    std::printf("%12lld %15.1f %10.2e\n", static_cast<long long>(r.constant),
                static_cast<double>(r.ours.flowTotal),
                (static_cast<double>(r.ours.flowTotal) - exact) / exact);
  }
  std::printf("flows %s\n", allAgree ? "agree exactly" : "DISAGREE");

  std::printf("\ngrowth of our solve time from the smallest to the largest size (1.0 = linear)\n");
  std::map<std::string, std::pair<const Row*, const Row*>> span;
  for (const Row& r : rows) {
    auto& s = span[r.photo];
    if (s.first == nullptr) s.first = &r;
    s.second = &r;
  }
  for (const auto& [photo, s] : span) {
    if (s.first == s.second) continue;
    const double nodesRatio = static_cast<double>(s.second->nodes) / s.first->nodes;
    const double timeRatio = s.second->ours.solve / s.first->ours.solve;
    std::printf("%-13s nodes x%.1f, time x%.1f, exponent %.2f (Boost %.2f)\n", photo.c_str(),
                nodesRatio, timeRatio, std::log(timeRatio) / std::log(nodesRatio),
                std::log(s.second->boost.solve / s.first->boost.solve) / std::log(nodesRatio));
  }
  return allAgree ? 0 : 1;
}
