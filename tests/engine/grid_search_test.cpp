// The grid searches (each of them in turn) on marked tiles: a network
// searched once over every tile, then written again only in some tiles
// (useMarkedTiles), must give the flow and sides of a fresh network holding
// the same values, whatever the first search left in the tiles now
// unmarked. And an interrupt check: asked often, it changes nothing of a
// search it lets finish; a search it stops ends interrupted, and the network
// then solves anew what is written into it.
#include "grid_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "test_hooks.h"

namespace {

namespace grid = ebq::detail::grid;

// The search is the test's parameter, whatever the use would choose; the
// marked tiles are the moves' feature.
constexpr grid::NetworkUse kUse = grid::NetworkUse::move;

struct Shape {
  int connectivity, width, height, depth;
};

struct Site {
  std::int32_t x, y, z;
};

// Writes a random integer network into the sites for which take(tile) holds:
// terminal residuals in [-20, 20], arc residuals in [0, 6] (zero when the
// arc leaves the grid or ends in a tile not taken).
template <class Take>
void write(grid::Network& net, const Shape& s, unsigned seed, Take take) {
  std::mt19937 rng(seed);
  const int directions = 2 * grid::layersOf(s.connectivity);
  for (std::int32_t z = 0; z < s.depth; ++z)
    for (std::int32_t y = 0; y < s.height; ++y)
      for (std::int32_t x = 0; x < s.width; ++x) {
        const std::uint32_t p = net.indexOf(x, y, z);
        if (!take(p >> 6)) continue;
        net.terminal(p) = static_cast<float>(static_cast<int>(rng() % 41) - 20);
        for (int k = 0; k < directions; ++k) {
          const grid::Offset o = grid::directionOffset(s.connectivity, k);
          const Site q{x + o.dx, y + o.dy, z + o.dz};
          const bool inside = q.x >= 0 && q.x < s.width && q.y >= 0 && q.y < s.height &&
                              q.z >= 0 && q.z < s.depth;
          net.residual(p, k) = inside && take(net.indexOf(q.x, q.y, q.z) >> 6)
                                   ? static_cast<float>(rng() % 7)
                                   : 0.0f;
        }
      }
}

class GridSearch : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(GridSearch, AMarkedSearchForgetsWhatEarlierSearchesLeftInUnmarkedTiles) {
  const ebqtest::GridSearch search(GetParam());
  const Shape shapes[] = {{4, 37, 29, 1}, {8, 30, 26, 1}, {6, 13, 11, 14}, {26, 9, 10, 11}};
  for (const Shape& s : shapes)
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(testing::Message() << s.connectivity << "-connected, seed " << seed);
      grid::Network* kept = grid::makeNetwork(s.connectivity, s.width, s.height, s.depth, kUse);
      grid::Network* fresh = grid::makeNetwork(s.connectivity, s.width, s.height, s.depth, kUse);
      ASSERT_NE(kept, nullptr);
      ASSERT_NE(fresh, nullptr);
      const std::int64_t tiles = kept->layout().tiles();
      // A first search over every tile leaves trees and residuals everywhere.
      write(*kept, s, seed, [](std::int64_t) { return true; });
      double pushed = 0.0;
      ASSERT_EQ(kept->solve(pushed), grid::SolveEnd::done);
      // Then two searches on random halves of the tiles.
      std::mt19937 rng(seed + 100);
      for (int round = 0; round < 2; ++round) {
        std::uint8_t* marks = kept->tileMarks();
        std::vector<std::uint8_t> taken(static_cast<std::size_t>(tiles));
        for (std::int64_t t = 0; t < tiles; ++t) taken[t] = marks[t] = rng() % 2;
        kept->useMarkedTiles();
        const auto take = [&](std::int64_t t) { return taken[t] != 0; };
        const unsigned values = seed * 10 + round;
        write(*kept, s, values, take);
        write(*fresh, s, values, take);
        double keptFlow = 0.0, freshFlow = 0.0;
        ASSERT_EQ(kept->solve(keptFlow), grid::SolveEnd::done);
        ASSERT_EQ(fresh->solve(freshFlow), grid::SolveEnd::done);
        EXPECT_EQ(keptFlow, freshFlow) << "round " << round;
        int differing = 0;
        for (std::int32_t z = 0; z < s.depth; ++z)
          for (std::int32_t y = 0; y < s.height; ++y)
            for (std::int32_t x = 0; x < s.width; ++x) {
              const std::uint32_t p = kept->indexOf(x, y, z);
              differing += kept->inSourceTree(p) != fresh->inSourceTree(p);
            }
        EXPECT_EQ(differing, 0) << "round " << round;
        // The fresh network starts the next round empty again.
        grid::destroyObject(fresh);
        fresh = grid::makeNetwork(s.connectivity, s.width, s.height, s.depth, kUse);
        ASSERT_NE(fresh, nullptr);
      }
      grid::destroyObject(kept);
      grid::destroyObject(fresh);
    }
}

// Counts the questions; true from question `stopAt` on (0: never).
struct Questions {
  long asked = 0;
  long stopAt = 0;
  static bool ask(void* context) {
    auto* q = static_cast<Questions*>(context);
    ++q->asked;
    return q->stopAt != 0 && q->asked >= q->stopAt;
  }
};

// Sides of every grid site, in site order.
std::vector<bool> sourceSides(const grid::Network& net, const Shape& s) {
  std::vector<bool> sides;
  for (std::int32_t z = 0; z < s.depth; ++z)
    for (std::int32_t y = 0; y < s.height; ++y)
      for (std::int32_t x = 0; x < s.width; ++x)
        sides.push_back(net.inSourceTree(net.indexOf(x, y, z)));
  return sides;
}

TEST_P(GridSearch, AnInterruptCheckStopsTheSearchAndChangesNothingElse) {
  const ebqtest::GridSearch search(GetParam());
  // Large enough for many questions (one every 16,384 steps).
  const Shape shapes[] = {{4, 220, 200, 1}, {26, 24, 24, 24}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(testing::Message() << s.connectivity << "-connected");
    const auto all = [](std::int64_t) { return true; };
    grid::Network* plain = grid::makeNetwork(s.connectivity, s.width, s.height, s.depth, kUse);
    grid::Network* checked = grid::makeNetwork(s.connectivity, s.width, s.height, s.depth, kUse);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(checked, nullptr);
    write(*plain, s, 5, all);
    write(*checked, s, 5, all);
    double plainFlow = 0.0, checkedFlow = 0.0;
    ASSERT_EQ(plain->solve(plainFlow), grid::SolveEnd::done);
    Questions never;
    ASSERT_EQ(checked->solve(checkedFlow, Questions::ask, &never), grid::SolveEnd::done);
    ASSERT_GE(never.asked, 3) << "asked " << never.asked;
    EXPECT_EQ(checkedFlow, plainFlow);
    EXPECT_EQ(sourceSides(*checked, s), sourceSides(*plain, s));
    // Stopped at the second question, then written and solved again.
    write(*checked, s, 5, all);
    Questions second{0, 2};
    double stoppedFlow = 0.0;
    EXPECT_EQ(checked->solve(stoppedFlow, Questions::ask, &second), grid::SolveEnd::interrupted);
    EXPECT_EQ(second.asked, 2);
    EXPECT_LT(stoppedFlow, plainFlow);
    write(*checked, s, 5, all);
    checkedFlow = 0.0;
    ASSERT_EQ(checked->solve(checkedFlow), grid::SolveEnd::done);
    EXPECT_EQ(checkedFlow, plainFlow);
    EXPECT_EQ(sourceSides(*checked, s), sourceSides(*plain, s));
    grid::destroyObject(plain);
    grid::destroyObject(checked);
  }
}

// The start of a search on a tile: every site's info from the sign of its
// terminal residual, the root masks, and the residuals' bits kept. Each
// value of the table stands at several positions of the tile, so that every
// lane of a group of four cells sees every kind.
TEST(GridTileStart, SetsEveryCellFromTheSignOfItsTerminalResidual) {
  enum Kind { kSource, kSink, kFreeSite };
  const struct {
    float term;
    Kind kind;
  } cases[] = {
      {1.0f, kSource},
      {-1.0f, kSink},
      {0.0f, kFreeSite},
      {-0.0f, kFreeSite},
      {std::numeric_limits<float>::infinity(), kSource},
      {-std::numeric_limits<float>::infinity(), kSink},
      {std::numeric_limits<float>::quiet_NaN(), kFreeSite},
      {-std::numeric_limits<float>::quiet_NaN(), kFreeSite},
      {std::numeric_limits<float>::denorm_min(), kSource},
      {-std::numeric_limits<float>::denorm_min(), kSink},
      {3.0e38f, kSource},
  };
  constexpr int kCases = sizeof cases / sizeof cases[0];
  const std::uint32_t sourceRoot = 0x5EEDu, sinkRoot = 0xB0A7u, freeSite = 0xF4EEu;
  for (int shift = 0; shift < kCases; ++shift) {
    SCOPED_TRACE(testing::Message() << "shift " << shift);
    grid::Cell tile[64];
    std::uint64_t wantSource = 0, wantSink = 0;
    for (int l = 0; l < 64; ++l) {
      const auto& c = cases[(l + shift) % kCases];
      tile[l] = grid::Cell{c.term, 0xDEADu};
      if (c.kind == kSource) wantSource |= std::uint64_t{1} << l;
      if (c.kind == kSink) wantSink |= std::uint64_t{1} << l;
    }
    std::uint64_t source = 0, sink = 0;
    grid::startTile(tile, sourceRoot, sinkRoot, freeSite, source, sink);
    EXPECT_EQ(source, wantSource);
    EXPECT_EQ(sink, wantSink);
    for (int l = 0; l < 64; ++l) {
      const auto& c = cases[(l + shift) % kCases];
      const std::uint32_t want = c.kind == kSource ? sourceRoot : c.kind == kSink ? sinkRoot : freeSite;
      EXPECT_EQ(tile[l].info, want) << "position " << l << ", term " << c.term;
      EXPECT_EQ(std::memcmp(&tile[l].term, &c.term, sizeof(float)), 0) << "position " << l;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothSearches, GridSearch, ::testing::ValuesIn(ebqtest::kGridSearches),
                         [](const ::testing::TestParamInfo<std::int32_t>& info) {
                           return info.param == ebq::kBreadthFirstGridSearch ? "breadth_first"
                                                                             : "two_tree";
                         });

}  // namespace
