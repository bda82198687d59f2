// DUvuverovuzizuGeneralGraph and its NeighborChain.
//
// States: Collecting (pairs go into one chain per site), Final (the first
// readiness check turned the chains into exact-size per-site arrays and freed
// them) and Adopted (the caller's arrays are used as they are). In Final and
// Adopted the neighbourhood cannot change.
//
// Unlike a process that may simply end when memory runs out, this engine runs
// inside the user's MATLAB or Octave session: a chunk or entry that cannot be
// allocated throws RUVazizazer "Not enough memory" and leaves the object as it
// was before the call, fit to be destroyed or used further.
#include <cstdint>

#include "ebq/alloc.h"
#include "ebq/optimizer.h"
#include "messages.h"
#include "neighbor_chain.h"

namespace ebq {

using detail::NeighborChain;
using detail::NeighborChunk;
using detail::NeighborEntry;

// ---- NeighborChain ---------------------------------------------------------------

void NeighborChain::append(NeighborEntry* entry) {
  if (headCount == 4) {
    NeighborChunk* chunk = allocateArray<NeighborChunk>(1);
    if (chunk == nullptr) throw RUVazizazer{detail::kNotEnoughMemory};
    chunk->olderChunk = headChunk;
    headChunk = chunk;
    headCount = 0;
  }
  headChunk->entries[headCount] = entry;
  ++headCount;
}

NeighborEntry* NeighborChain::removeLast() {
  --headCount;
  NeighborEntry* entry = headChunk->entries[headCount];
  if (headCount == 0) {
    // Back to the state before this chunk was opened: the older chunk (if
    // any) is full, and a fresh chain also counts 4.
    NeighborChunk* emptied = headChunk;
    headChunk = emptied->olderChunk;
    headCount = 4;
    releaseBytes(emptied);
  }
  return entry;
}

std::int32_t NeighborChain::length() const {
  if (headChunk == nullptr) return 0;
  std::int32_t n = headCount;
  for (const NeighborChunk* c = headChunk->olderChunk; c != nullptr; c = c->olderChunk) n += 4;
  return n;
}

NeighborEntry* NeighborChain::readNext() {
  NeighborEntry* entry = readChunk->entries[readPosition];
  ++readPosition;
  if ((readChunk == headChunk && readPosition == headCount) || readPosition == 4) {
    readChunk = readChunk->olderChunk;
    readPosition = 0;
  }
  return entry;
}

void NeighborChain::destroy() {
  std::int32_t filled = headCount;
  NeighborChunk* c = headChunk;
  while (c != nullptr) {
    for (std::int32_t k = 0; k < filled; ++k) releaseBytes(c->entries[k]);
    NeighborChunk* older = c->olderChunk;
    releaseBytes(c);
    c = older;
    filled = 4;
  }
  makeFresh();
}

// ---- DUvuverovuzizuGeneralGraph -----------------------------------------------------

DUvuverovuzizuGeneralGraph::DUvuverovuzizuGeneralGraph(SiteIndex siteCount, LabelIndex labelCount)
    : DUvuverovuzizu(siteCount, labelCount),
      neighborChains(nullptr),
      neighborChainCount(0),
      needsFinalize(1),
      neighborCounts(nullptr),
      neighborIndexArrays(nullptr),
      neighborWeightArrays(nullptr),
      ownsNeighborArrays(1),
      neighborIndexBlock(nullptr),
      neighborWeightBlock(nullptr) {}

DUvuverovuzizuGeneralGraph::~DUvuverovuzizuGeneralGraph() {
  if (neighborChains != nullptr) {
    for (std::int32_t s = 0; s < neighborChainCount; ++s) neighborChains[s].destroy();
    releaseBytes(neighborChains);
  }
  if (ownsNeighborArrays) {
    // The per-site references point into the two blocks.
    releaseBytes(neighborIndexBlock);
    releaseBytes(neighborWeightBlock);
    releaseBytes(neighborCounts);
    releaseBytes(neighborIndexArrays);
    releaseBytes(neighborWeightArrays);
  }
}

void DUvuverovuzizuGeneralGraph::addNeighborPair(SiteIndex site1, SiteIndex site2, CostValue weight) {
  if (!needsFinalize) throw RUVazizazer{detail::kNeighborhoodFixed};
  if (neighborChains == nullptr) {
    neighborChains = allocateArray<NeighborChain>(numSites);
    if (neighborChains == nullptr) throw RUVazizazer{detail::kNotEnoughMemory};
    neighborChainCount = numSites;
    for (SiteIndex s = 0; s < numSites; ++s) neighborChains[s].makeFresh();
  }
  NeighborEntry* toSite2 = allocateArray<NeighborEntry>(1);
  NeighborEntry* toSite1 = allocateArray<NeighborEntry>(1);
  if (toSite2 == nullptr || toSite1 == nullptr) {
    releaseBytes(toSite2);
    releaseBytes(toSite1);
    throw RUVazizazer{detail::kNotEnoughMemory};
  }
  *toSite2 = NeighborEntry{site2, weight};
  *toSite1 = NeighborEntry{site1, weight};
  try {
    neighborChains[site1].append(toSite2);
  } catch (...) {
    releaseBytes(toSite2);
    releaseBytes(toSite1);
    throw;
  }
  try {
    neighborChains[site2].append(toSite1);
  } catch (...) {
    // Keep the two lists symmetric: take the first entry back out.
    releaseBytes(neighborChains[site1].removeLast());
    releaseBytes(toSite1);
    throw;
  }
}

void DUvuverovuzizuGeneralGraph::adoptNeighborArrays(std::int32_t* counts, SiteIndex** indexArrays,
                                                     CostValue** weightArrays) {
  // Refused while pairs are collected and once arrays were built from them.
  const bool finalized = !needsFinalize && ownsNeighborArrays;
  if (neighborChains != nullptr || finalized) throw RUVazizazer{detail::kNeighborhoodFixed};
  ownsNeighborArrays = 0;
  needsFinalize = 0;
  neighborCounts = counts;
  neighborIndexArrays = indexArrays;
  neighborWeightArrays = weightArrays;
}

void DUvuverovuzizuGeneralGraph::finalizeNeighbors() {
  std::int32_t* counts = allocateArray<std::int32_t>(numSites);
  SiteIndex** indexArrays = allocateArray<SiteIndex*>(numSites);
  CostValue** weightArrays = allocateArray<CostValue*>(numSites);
  // Every list goes into one block of sites and one of weights, sized by the
  // chains' own lengths (so repeated pairs cannot overflow anything). One
  // block instead of two arrays per site keeps the lists that every energy
  // and move walks together in memory, and lets the memory of the freed
  // chains be reused.
  std::int64_t total = 0;
  for (std::int32_t s = 0; s < neighborChainCount; ++s) total += neighborChains[s].length();
  SiteIndex* indexBlock = allocateArray<SiteIndex>(total);
  CostValue* weightBlock = allocateArray<CostValue>(total);
  if (counts == nullptr || indexArrays == nullptr || weightArrays == nullptr || indexBlock == nullptr ||
      weightBlock == nullptr) {
    releaseBytes(counts);
    releaseBytes(indexArrays);
    releaseBytes(weightArrays);
    releaseBytes(indexBlock);
    releaseBytes(weightBlock);
    // The chains are untouched, so a later readiness check may try again.
    throw RUVazizazer{detail::kNotEnoughMemory};
  }
  // Nothing below can fail: every chain is copied out in its read order and
  // freed, site after site.
  needsFinalize = 0;
  std::int64_t next = 0;
  for (SiteIndex s = 0; s < numSites; ++s) {
    std::int32_t j = 0;
    if (neighborChains != nullptr) {
      NeighborChain& chain = neighborChains[s];
      chain.rewind();
      while (chain.hasNext()) {
        const NeighborEntry* entry = chain.readNext();
        indexBlock[next + j] = entry->site;
        weightBlock[next + j] = entry->weight;
        ++j;
      }
      chain.destroy();  // frees the entries just copied and their chunks
    }
    counts[s] = j;
    indexArrays[s] = indexBlock + next;
    weightArrays[s] = weightBlock + next;
    next += j;
  }
  neighborCounts = counts;
  neighborIndexArrays = indexArrays;
  neighborWeightArrays = weightArrays;
  neighborIndexBlock = indexBlock;
  neighborWeightBlock = weightBlock;
  releaseBytes(neighborChains);
  neighborChains = nullptr;
  neighborChainCount = 0;
}

bool DUvuverovuzizuGeneralGraph::readyToOptimize() {
  if (pairCostSource == nullptr) throw RUVazizazer{detail::kPairTermMissing};
  if (dataCostSource == nullptr) throw RUVazizazer{detail::kDataTermMissing};
  if (needsFinalize) finalizeNeighbors();
  return true;
}

void DUvuverovuzizuGeneralGraph::neighborsOf(SiteIndex site, std::int32_t& count,
                                             const SiteIndex*& indices, const CostValue*& weights) {
  count = neighborCounts[site];
  indices = neighborIndexArrays[site];
  weights = neighborWeightArrays[site];
}

}  // namespace ebq
