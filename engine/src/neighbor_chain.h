// The per-site lists in which DUvuverovuzizuGeneralGraph collects its pairs
// until the neighbourhood is final (general_graph.cpp).
#pragma once

#include <cstdint>

#include "ebq/types.h"

namespace ebq {
namespace detail {

// One neighbour of one site, as registered by addNeighborPair; each entry is
// an allocation of its own.
struct NeighborEntry {
  SiteIndex site;
  CostValue weight;
};

// Four entries and the chunk that was filled before this one (null in the
// first chunk of a chain). Only the newest chunk of a chain can be partly
// filled.
struct NeighborChunk {
  NeighborEntry* entries[4];
  NeighborChunk* olderChunk;
};

// A site's neighbour entries, collected in chunks of four without knowing
// their final number. Reading yields the newest chunk first, then each older
// chunk, each in the order of appending: with entries e1..e9 appended the
// order is e9, e5..e8, e1..e4. A plain record: it has no constructor or
// destructor; makeFresh and destroy stand in for them.
struct NeighborChain {
  NeighborChunk* headChunk;  // newest chunk; null in a fresh chain
  std::int8_t headCount;     // entries in headChunk, 0 to 4; 4 in a fresh chain
  std::int8_t readPosition;  // read cursor within readChunk
  NeighborChunk* readChunk;  // chunk under the read cursor; null when done

  void makeFresh() {
    headChunk = nullptr;
    headCount = 4;
  }
  // Takes ownership of entry. Throws RUVazizazer "Not enough memory" when a
  // new chunk is needed and cannot be allocated; the chain is then unchanged.
  void append(NeighborEntry* entry);
  // Undoes the last append, handing back the entry (the chain must not be
  // empty); a chunk emptied by it is freed.
  NeighborEntry* removeLast();
  std::int32_t length() const;
  void rewind() {
    readChunk = headChunk;
    readPosition = 0;
  }
  bool hasNext() const { return readChunk != nullptr; }
  NeighborEntry* readNext();
  // Frees the chunks and the entries still in them; the chain is fresh after.
  void destroy();
};

}  // namespace detail
}  // namespace ebq
