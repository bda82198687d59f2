// Chunk pools: chunk boundaries, walk order, free-list order and exhaustion.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "alloc_faults.h"
#include "chunk_pool.h"

namespace {

using ebqtest::AllocationFaults;
using ebqtest::OutOfMemory;
using Item = long long;
// The chunk sizes the pools are made for: 512 items per ChunkPool chunk and
// 128 per RecyclePool chunk. (The flow network keeps its nodes, arcs and
// orphans in arrays of its own, borrowed from a ChunkCache; it uses neither
// pool.)
constexpr int kChunk = 512;
constexpr int kRecycleChunk = 128;

struct WalkCase {
  const char* name;
  std::vector<int> requests;  // item counts, in request order
  long expectedChunks;
};

// Every item handed out is returned by the walk exactly once, in hand-out
// order; left-over room at a chunk's end is skipped.
TEST(ChunkPoolTest, WalkReturnsHandedOutItemsInOrder) {
  std::vector<int> gapCase(kChunk - 1, 1);
  gapCase.push_back(2);
  const WalkCase cases[] = {
      {"nothing handed out", {}, 0},
      {"512 single items fill one chunk", std::vector<int>(kChunk, 1), 1},
      {"513th single item opens a second chunk", std::vector<int>(513, 1), 2},
      {"256 pairs fill one chunk", std::vector<int>(256, 2), 1},
      {"257th pair opens a second chunk", std::vector<int>(257, 2), 2},
      {"one item left, two asked: a gap of one", gapCase, 2},
      {"a whole chunk in one request, then one more", {kChunk, 1}, 2},
      {"three chunks", std::vector<int>(1025, 1), 3},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    AllocationFaults counter;
    ebq::ChunkPool<Item> pool(kChunk, nullptr);
    std::vector<Item*> handedOut;
    for (int count : c.requests) {
      Item* first = pool.allocate(count);
      for (int k = 0; k < count; ++k) {
        first[k] = static_cast<Item>(handedOut.size());  // overlapping items would overwrite
        handedOut.push_back(first + k);
      }
    }
    EXPECT_EQ(counter.allocations(), c.expectedChunks);
    // Every chunk is one request of the size the pool publishes, room for
    // its items included.
    EXPECT_EQ(pool.itemsPerChunk(), kChunk);
    EXPECT_GE(pool.chunkBytes(), kChunk * sizeof(Item));
    EXPECT_EQ(counter.bytesAsked(), static_cast<std::size_t>(c.expectedChunks) * pool.chunkBytes());

    std::vector<Item*> walked;
    for (Item* p = pool.startScan(); p != nullptr; p = pool.nextScanned()) walked.push_back(p);
    ASSERT_EQ(walked, handedOut);
    for (std::size_t k = 0; k < walked.size(); ++k) ASSERT_EQ(*walked[k], static_cast<Item>(k));
  }
}

TEST(RecyclePoolTest, SecondChunkOnlyWhenEveryItemIsHandedOut) {
  AllocationFaults counter;
  ebq::RecyclePool<Item*> pool(kRecycleChunk, nullptr);
  std::vector<Item**> items;
  for (int k = 0; k < kRecycleChunk; ++k) items.push_back(pool.acquire());
  EXPECT_EQ(counter.allocations(), 1);
  EXPECT_EQ(pool.itemsPerChunk(), kRecycleChunk);
  EXPECT_GE(pool.chunkBytes(), kRecycleChunk * sizeof(Item*));
  EXPECT_EQ(counter.bytesAsked(), pool.chunkBytes());
  // A fresh chunk hands out its items in address order.
  for (int k = 1; k < kRecycleChunk; ++k) ASSERT_EQ(items[k], items[k - 1] + 1) << "item " << k;

  pool.release(items[5]);
  EXPECT_EQ(pool.acquire(), items[5]);
  EXPECT_EQ(counter.allocations(), 1);

  Item** extra = pool.acquire();  // the 129th item in use at once
  EXPECT_EQ(counter.allocations(), 2);
  EXPECT_EQ(counter.bytesAsked(), 2 * pool.chunkBytes());
  EXPECT_EQ(std::set<Item**>(items.begin(), items.end()).count(extra), 0u);
}

TEST(RecyclePoolTest, ReleasedItemsComeBackLastReleasedFirst) {
  ebq::RecyclePool<Item*> pool(kRecycleChunk, nullptr);
  Item** a = pool.acquire();
  Item** b = pool.acquire();
  Item** c = pool.acquire();
  pool.release(a);
  pool.release(b);
  EXPECT_EQ(pool.acquire(), b);
  EXPECT_EQ(pool.acquire(), a);
  EXPECT_EQ(pool.acquire(), c + 1);  // then the untouched rest of the chunk
}

// A throwing handler leaves the failing request with the message; what was
// handed out before is unchanged and the pool can still be walked and
// destroyed (the sanitizer build checks that nothing leaks).
TEST(ChunkPoolTest, ThrowingHandlerLeavesPoolIntact) {
  for (int before : {0, kChunk}) {
    SCOPED_TRACE("items before the failing chunk: " + std::to_string(before));
    ebq::ChunkPool<Item> pool(kChunk, &ebqtest::throwingHandler);
    for (int k = 0; k < before; ++k) *pool.allocate(1) = k;
    {
      AllocationFaults failAll(1);
      try {
        pool.allocate(1);
        ADD_FAILURE() << "no exception";
      } catch (const OutOfMemory& e) {
        EXPECT_EQ(e.message, "Not enough memory!");
      }
    }
    int walked = 0;
    for (Item* p = pool.startScan(); p != nullptr; p = pool.nextScanned()) ASSERT_EQ(*p, walked++);
    EXPECT_EQ(walked, before);
  }
}

TEST(RecyclePoolTest, ThrowingHandlerLeavesPoolIntact) {
  for (int before : {0, kRecycleChunk}) {
    SCOPED_TRACE("items before the failing chunk: " + std::to_string(before));
    ebq::RecyclePool<Item*> pool(kRecycleChunk, &ebqtest::throwingHandler);
    std::vector<Item**> items;
    for (int k = 0; k < before; ++k) items.push_back(pool.acquire());
    {
      AllocationFaults failAll(1);
      try {
        pool.acquire();
        ADD_FAILURE() << "no exception";
      } catch (const OutOfMemory& e) {
        EXPECT_EQ(e.message, "Not enough memory!");
      }
    }
    if (before > 0) {
      pool.release(items[0]);
      EXPECT_EQ(pool.acquire(), items[0]);
    }
  }
}

TEST(PoolDeathTest, ExhaustionEndsTheProcessUnlessTheHandlerThrows) {
  auto exhaustChunkPool = [](ebq::ErrorHandler handler) {
    ebq::ChunkPool<Item> pool(kChunk, handler);
    AllocationFaults failAll(1);
    pool.allocate(1);
  };
  auto exhaustRecyclePool = [](ebq::ErrorHandler handler) {
    ebq::RecyclePool<Item*> pool(kRecycleChunk, handler);
    AllocationFaults failAll(1);
    pool.acquire();
  };
  EXPECT_EXIT(exhaustChunkPool(&ebqtest::returningHandler), ::testing::ExitedWithCode(1),
              ebqtest::kReturningHandlerOutput);
  EXPECT_EXIT(exhaustChunkPool(nullptr), ::testing::ExitedWithCode(1), "^$");
  EXPECT_EXIT(exhaustRecyclePool(&ebqtest::returningHandler), ::testing::ExitedWithCode(1),
              ebqtest::kReturningHandlerOutput);
  EXPECT_EXIT(exhaustRecyclePool(nullptr), ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
