// Chunk allocators, and a cache that keeps memory between uses. Private to
// the engine (tests reach it through its internal include path).
//
// Who uses what: the ChunkCache serves the optimizer's moves, through its
// run-time state (optimizer_runtime.h), and the flow networks they build
// (FlowGraph), which borrow their record and orphan arrays from it. ChunkPool
// and RecyclePool are used by no part of the engine since the flow network
// keeps its nodes, arcs and orphans in arrays; they stay, with their tests
// (tests/engine/pool_test.cpp), as the engine's chunk allocators, and can
// take their chunks from a ChunkCache too.
//
// ChunkPool hands out items of one type from chunks chained in the order they
// were made; items are never returned one by one and the whole pool is freed
// at once. It can walk every item handed out, in hand-out order.
//
// RecyclePool hands out fixed-size items one at a time and takes them back
// through a free list (last released, first handed out).
//
// Both obtain chunk memory from allocateBytes. When a chunk cannot be
// obtained they call their ErrorHandler with kFlowNotEnoughMemory ("Not
// enough memory!", ebq/types.h); a handler that throws leaves the pool
// unchanged and destroyable, and if the handler returns (or there is none)
// the process ends with exit status 1.
//
// Item types must be trivially copyable records: the pools never run their
// constructors or destructors.
//
// A pool given a ChunkCache takes chunk memory from the cache and gives it
// back there when it is destroyed, instead of going to the heap each time. A
// ChunkCache also keeps whole arrays, one per KeptArraySlot: the optimizer
// keeps one cache for the flow networks and scratch arrays of its moves,
// which are built and destroyed one after another and borrow their arrays
// from it; without it every move would hand its memory back to the system
// and fault it in again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "ebq/alloc.h"
#include "ebq/types.h"

namespace ebq {

namespace detail {
[[noreturn]] inline void poolExhausted(ErrorHandler handler) {
  if (handler != nullptr) handler(kFlowNotEnoughMemory);
  std::exit(1);
}
}  // namespace detail

// The whole arrays a ChunkCache keeps, one slot each, by their users: the
// record and orphan arrays of the moves' flow networks (FlowGraph) and the
// moves' own scratch arrays (the optimizer's moves).
enum class KeptArraySlot {
  flowNodes,
  flowArcs,
  flowPushOrphans,
  flowAdoptionOrphans,
  moveSites,
  moveChangedSites,
  moveOldLabels,
  count  // the number of slots
};

// Blocks of memory kept for reuse, by exact size (a few distinct sizes).
class ChunkCache {
 public:
  ChunkCache() = default;
  ChunkCache(const ChunkCache&) = delete;
  ChunkCache& operator=(const ChunkCache&) = delete;
  ~ChunkCache() { release(); }

  // A kept block of exactly `bytes`, else a new one from allocateBytes
  // (null on failure).
  void* take(std::size_t bytes) noexcept {
    Shelf* shelf = shelfFor(bytes);
    if (shelf == nullptr || shelf->blocks == nullptr) return allocateBytes(bytes);
    Block* b = shelf->blocks;
    shelf->blocks = b->next;
    return b;
  }
  // Keeps a block of `bytes` (at least a pointer wide) for a later take().
  void give(void* memory, std::size_t bytes) noexcept {
    Shelf* shelf = shelfFor(bytes);
    if (shelf == nullptr) {
      releaseBytes(memory);
      return;
    }
    Block* b = static_cast<Block*>(memory);
    b->next = shelf->blocks;
    shelf->blocks = b;
  }
  // A whole array kept between uses: memory and size in bytes (null and 0
  // when the slot is empty).
  struct KeptArray {
    void* memory;
    std::size_t bytes;
  };
  // Hands the array of a slot to the caller; the slot is empty afterwards.
  KeptArray borrowArray(KeptArraySlot slot) noexcept {
    KeptArray& kept = arrays_[static_cast<int>(slot)];
    const KeptArray borrowed = kept;
    kept = KeptArray{nullptr, 0};
    return borrowed;
  }
  // Keeps an array from allocateBytes in a slot, freeing what the slot held.
  void keepArray(KeptArraySlot slot, void* memory, std::size_t bytes) noexcept {
    KeptArray& kept = arrays_[static_cast<int>(slot)];
    releaseBytes(kept.memory);
    kept = KeptArray{memory, bytes};
  }

  // Frees every kept block and array.
  void release() noexcept {
    for (KeptArray& kept : arrays_) {
      releaseBytes(kept.memory);
      kept = KeptArray{nullptr, 0};
    }
    for (Shelf& shelf : shelves_) {
      while (shelf.blocks != nullptr) {
        Block* next = shelf.blocks->next;
        releaseBytes(shelf.blocks);
        shelf.blocks = next;
      }
    }
  }

 private:
  struct Block {
    Block* next;
  };
  struct Shelf {
    std::size_t bytes;
    Block* blocks;
  };
  static constexpr int kShelves = 4;

  // The shelf of this size, claiming a free one on first use; null when all
  // shelves hold other sizes (the block then bypasses the cache).
  Shelf* shelfFor(std::size_t bytes) noexcept {
    for (Shelf& shelf : shelves_) {
      if (shelf.bytes == bytes) return &shelf;
      if (shelf.bytes == 0) {
        shelf.bytes = bytes;
        return &shelf;
      }
    }
    return nullptr;
  }

  Shelf shelves_[kShelves] = {};
  KeptArray arrays_[static_cast<int>(KeptArraySlot::count)] = {};
};

namespace detail {
inline void* obtainChunk(ChunkCache* cache, std::size_t bytes) {
  return cache != nullptr ? cache->take(bytes) : allocateBytes(bytes);
}
inline void returnChunk(ChunkCache* cache, void* memory, std::size_t bytes) {
  if (cache != nullptr)
    cache->give(memory, bytes);
  else
    releaseBytes(memory);
}
}  // namespace detail

template <class T>
class ChunkPool {
  static_assert(std::is_trivially_copyable<T>::value, "pool items are plain records");

 public:
  ChunkPool(std::int32_t itemsPerChunk, ErrorHandler errorHandler, ChunkCache* cache = nullptr)
      : itemsPerChunk_(itemsPerChunk), errorHandler_(errorHandler), cache_(cache) {}
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  // Frees every chunk, oldest first.
  ~ChunkPool() {
    Chunk* c = firstChunk_;
    while (c != nullptr) {
      Chunk* next = c->nextChunk;
      detail::returnChunk(cache_, c, chunkBytes());
      c = next;
    }
  }

  // Returns the first of count adjacent, uninitialised items
  // (1 <= count <= itemsPerChunk). A request that does not fit in the rest of
  // the current chunk opens a new chunk; the rest stays empty for good.
  T* allocate(std::int32_t count) {
    if (currentChunk_ == nullptr || currentChunk_->chunkEnd - currentChunk_->nextFree < count)
      openChunk();
    T* item = currentChunk_->nextFree;
    currentChunk_->nextFree += count;
    return item;
  }

  // Walk of all handed-out items in hand-out order; gaps are skipped.
  T* startScan() {
    scanChunk_ = firstChunk_;
    if (scanChunk_ == nullptr) return nullptr;
    scanCursor_ = itemsOf(scanChunk_) + 1;
    return itemsOf(scanChunk_);
  }
  // Valid only after startScan() returned an item; null when the walk is over.
  T* nextScanned() {
    if (scanCursor_ == scanChunk_->nextFree) {
      scanChunk_ = scanChunk_->nextChunk;
      if (scanChunk_ == nullptr) return nullptr;
      scanCursor_ = itemsOf(scanChunk_);
    }
    return scanCursor_++;
  }

  std::int32_t itemsPerChunk() const { return itemsPerChunk_; }
  // Bytes of one chunk, its header and its items: every chunk is one request
  // of this size to allocateBytes (or to the cache).
  std::size_t chunkBytes() const {
    return kItemOffset + static_cast<std::size_t>(itemsPerChunk_) * sizeof(T);
  }

 private:
  struct Chunk {
    T* nextFree;
    T* chunkEnd;
    Chunk* nextChunk;
  };
  static constexpr std::size_t kItemOffset =
      (sizeof(Chunk) + alignof(T) - 1) / alignof(T) * alignof(T);

  static T* itemsOf(Chunk* c) {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(c) + kItemOffset);
  }

  void openChunk() {
    void* memory = detail::obtainChunk(cache_, chunkBytes());
    if (memory == nullptr) detail::poolExhausted(errorHandler_);
    Chunk* c = static_cast<Chunk*>(memory);
    c->nextFree = itemsOf(c);
    c->chunkEnd = itemsOf(c) + itemsPerChunk_;
    c->nextChunk = nullptr;
    if (currentChunk_ == nullptr)
      firstChunk_ = c;
    else
      currentChunk_->nextChunk = c;
    currentChunk_ = c;
  }

  std::int32_t itemsPerChunk_;
  Chunk* firstChunk_ = nullptr;
  Chunk* currentChunk_ = nullptr;
  Chunk* scanChunk_ = nullptr;
  T* scanCursor_ = nullptr;
  ErrorHandler errorHandler_;
  ChunkCache* cache_;
};

template <class T>
class RecyclePool {
  static_assert(std::is_trivially_copyable<T>::value, "pool items are plain records");
  static_assert(sizeof(T) >= sizeof(void*), "a free item holds the free-list link");

 public:
  RecyclePool(std::int32_t itemsPerChunk, ErrorHandler errorHandler, ChunkCache* cache = nullptr)
      : itemsPerChunk_(itemsPerChunk), errorHandler_(errorHandler), cache_(cache) {}
  RecyclePool(const RecyclePool&) = delete;
  RecyclePool& operator=(const RecyclePool&) = delete;

  // Frees every chunk, newest first, whether or not its items were released.
  ~RecyclePool() {
    Chunk* c = newestChunk_;
    while (c != nullptr) {
      Chunk* previous = c->previousChunk;
      detail::returnChunk(cache_, c, chunkBytes());
      c = previous;
    }
  }

  // One uninitialised item; a new chunk is made only when the free list is
  // empty, and its items join the free list in address order.
  T* acquire() {
    if (freeList_ == nullptr) openChunk();
    T* item = freeList_;
    freeList_ = linkOf(item);
    return item;
  }

  // Gives an item back; the next acquire() returns it first.
  void release(T* item) {
    setLink(item, freeList_);
    freeList_ = item;
  }

  std::int32_t itemsPerChunk() const { return itemsPerChunk_; }
  // Bytes of one chunk, its link and its items: every chunk is one request of
  // this size to allocateBytes (or to the cache).
  std::size_t chunkBytes() const {
    return kItemOffset + static_cast<std::size_t>(itemsPerChunk_) * sizeof(T);
  }

 private:
  struct Chunk {
    Chunk* previousChunk;
  };
  static constexpr std::size_t kItemOffset =
      (sizeof(Chunk) + alignof(T) - 1) / alignof(T) * alignof(T);

  static T* itemsOf(Chunk* c) {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(c) + kItemOffset);
  }
  // The link lives in the first pointer-sized word of a free item.
  static T* linkOf(T* item) {
    T* link;
    std::memcpy(&link, static_cast<void*>(item), sizeof link);
    return link;
  }
  static void setLink(T* item, T* link) {
    std::memcpy(static_cast<void*>(item), &link, sizeof link);
  }

  void openChunk() {
    void* memory = detail::obtainChunk(cache_, chunkBytes());
    if (memory == nullptr) detail::poolExhausted(errorHandler_);
    Chunk* c = static_cast<Chunk*>(memory);
    T* items = itemsOf(c);
    for (std::int32_t k = 0; k + 1 < itemsPerChunk_; ++k) setLink(items + k, items + k + 1);
    setLink(items + itemsPerChunk_ - 1, nullptr);
    freeList_ = items;
    c->previousChunk = newestChunk_;
    newestChunk_ = c;
  }

  std::int32_t itemsPerChunk_;
  Chunk* newestChunk_ = nullptr;
  T* freeList_ = nullptr;
  ErrorHandler errorHandler_;
  ChunkCache* cache_;
};

}  // namespace ebq
