// The grid search on marked tiles: a network searched once over every tile,
// then written again only in some tiles (useMarkedTiles), must give the flow
// and sides of a fresh network holding the same values, whatever the first
// search left in the tiles now unmarked.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "grid_search.h"

namespace {

namespace grid = ebq::detail::grid;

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

TEST(GridSearch, AMarkedSearchForgetsWhatEarlierSearchesLeftInUnmarkedTiles) {
  const Shape shapes[] = {{4, 37, 29, 1}, {8, 30, 26, 1}, {6, 13, 11, 14}, {26, 9, 10, 11}};
  for (const Shape& s : shapes)
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(testing::Message() << s.connectivity << "-connected, seed " << seed);
      grid::Network* kept = grid::makeNetwork(s.connectivity, s.width, s.height, s.depth);
      grid::Network* fresh = grid::makeNetwork(s.connectivity, s.width, s.height, s.depth);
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
        fresh = grid::makeNetwork(s.connectivity, s.width, s.height, s.depth);
        ASSERT_NE(fresh, nullptr);
      }
      grid::destroyObject(kept);
      grid::destroyObject(fresh);
    }
}

}  // namespace
