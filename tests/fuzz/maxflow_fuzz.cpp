// Fuzz target: the two-tree max-flow solver on arbitrary small networks with
// non-negative capacities, checked against an independent maximum flow.
//
// Every capacity is a multiple of 1/4 between 0 and 47.75. Such values and
// all their sums in these networks (far below 2^22) are exact in single
// precision, so the solver's float arithmetic is exact and its result can be
// compared for equality with the integer reference computed in quarter units.
// Integers alone would also be exact; quarters additionally exercise
// non-integer floats. About a quarter of the capacities are exactly 0, since
// zero residuals decide which nodes the trees may use.
//
// Properties:
//   - maxflow() returns the value of a maximum flow (= minimum cut) of the
//     network described by all terminal weights and edges;
//   - the nodes with segmentOf == 0 are exactly those reachable from the
//     source over non-zero residuals after a maximum flow (this set is the
//     same for every maximum flow, so the reference's residual network
//     decides it).
//
// Input: a node count (usually below 40; sometimes up to 740, so that the
// node and arc pools open further chunks), a source and a sink amount per
// node, then a stream of operations: edges (self-loops and parallel edges
// included) and further terminal weights on already weighted nodes.
//
// A third kind of input uses capacities with infinities, NaN, values whose
// sums overflow and subnormals. No maximum flow is defined for those; the
// solver must still finish, without a sanitizer finding (a NaN bottleneck
// once made it repeat one path forever).
#include <cstdint>
#include <limits>
#include <vector>

#include "ebq/flow_graph.h"
#include "fuzz_input.h"
#include "reference_maxflow.h"

namespace {

// Quarter units: 0 for bytes below 64, else 0 .. 191.
std::int64_t quarterUnits(std::uint8_t b) { return b < 64 ? 0 : b - 64; }

[[noreturn]] void failOnExhaustion(const char*) {
  ebqfuzz::fuzzFailure(__FILE__, __LINE__, "flow network out of memory");
}

float nonFiniteCapacity(std::uint8_t b) {
  static const float palette[] = {0.0f,
                                  1.0f,
                                  2.5f,
                                  std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(),
                                  3.0e38f,
                                  std::numeric_limits<float>::max(),
                                  1.0e-45f};
  return palette[b % 8];
}

void nonFiniteNetwork(ebqfuzz::FuzzInput& in) {
  const int n = 1 + in.byte() % 40;
  ebq::FlowGraph graph(failOnExhaustion);
  std::vector<ebq::FlowGraph::NodeId> nodes;
  for (int i = 0; i < n; ++i) {
    nodes.push_back(graph.addNode());
    graph.addTerminalWeights(nodes.back(), nonFiniteCapacity(in.byte()),
                             nonFiniteCapacity(in.byte()));
  }
  for (int ops = 0; !in.exhausted() && ops < 2000; ++ops) {
    const ebq::FlowGraph::NodeId u = nodes[in.below(static_cast<std::uint32_t>(n))];
    const ebq::FlowGraph::NodeId v = nodes[in.below(static_cast<std::uint32_t>(n))];
    graph.addEdge(u, v, nonFiniteCapacity(in.byte()), nonFiniteCapacity(in.byte()));
  }
  graph.maxflow();  // must return; the fuzzer's time limit catches a search that does not
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ebqfuzz::FuzzInput in(data, size);
  const std::uint8_t sizeByte = in.byte();
  if (sizeByte >= 248) {
    nonFiniteNetwork(in);
    return 0;
  }
  const int n = sizeByte < 240 ? sizeByte % 40 : 40 + in.u16() % 700;

  ebq::FlowGraph graph(failOnExhaustion);
  ebqtest::Network reference(n);
  std::vector<ebq::FlowGraph::NodeId> nodes;
  nodes.reserve(static_cast<std::size_t>(n));

  auto addTerminal = [&](int node) {
    const std::int64_t s = quarterUnits(in.byte());
    const std::int64_t t = quarterUnits(in.byte());
    graph.addTerminalWeights(nodes[node], static_cast<float>(s) * 0.25f,
                             static_cast<float>(t) * 0.25f);
    reference.sourceCap[node] += s;
    reference.sinkCap[node] += t;
  };
  for (int i = 0; i < n; ++i) {
    nodes.push_back(graph.addNode());
    addTerminal(i);
  }
  for (int ops = 0; n > 0 && !in.exhausted() && ops < 2000; ++ops) {
    if (in.byte() % 8 == 0) {
      addTerminal(static_cast<int>(in.below(static_cast<std::uint32_t>(n))));
      continue;
    }
    const int u = static_cast<int>(in.below(static_cast<std::uint32_t>(n)));
    const int v = static_cast<int>(in.below(static_cast<std::uint32_t>(n)));
    const std::int64_t c = quarterUnits(in.byte());
    const std::int64_t rc = quarterUnits(in.byte());
    graph.addEdge(nodes[u], nodes[v], static_cast<float>(c) * 0.25f,
                  static_cast<float>(rc) * 0.25f);
    reference.edges.push_back({u, v, c, rc});
  }

  const float flow = graph.maxflow();
  const ebqtest::MaxflowResult expected = ebqtest::referenceMaxflow(reference);
  FUZZ_CHECK(flow == static_cast<float>(expected.flow) * 0.25f);
  for (int i = 0; i < n; ++i) FUZZ_CHECK((graph.segmentOf(nodes[i]) == 0) == expected.reachable[i]);
  return 0;
}
