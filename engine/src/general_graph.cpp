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
#include <climits>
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
      neighborOffsets(nullptr),
      neighborIndexBlock(nullptr),
      neighborWeightBlock(nullptr) {}

DUvuverovuzizuGeneralGraph::~DUvuverovuzizuGeneralGraph() {
  if (neighborChains != nullptr) {
    for (std::int32_t s = 0; s < neighborChainCount; ++s) neighborChains[s].destroy();
    releaseBytes(neighborChains);
  }
  // The lists the object built; adopted arrays stay the caller's.
  releaseBytes(neighborOffsets);
  releaseBytes(neighborIndexBlock);
  releaseBytes(neighborWeightBlock);
}

void DUvuverovuzizuGeneralGraph::addNeighborPair(SiteIndex site1, SiteIndex site2,
                                                 CostValue weight) {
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
  // Refused while pairs are collected and once arrays were built from them
  // (by finalisation or by addNeighborPairs).
  const bool builtArrays = neighborOffsets != nullptr;
  if (neighborChains != nullptr || builtArrays) throw RUVazizazer{detail::kNeighborhoodFixed};
  ownsNeighborArrays = 0;
  needsFinalize = 0;
  neighborCounts = counts;
  neighborIndexArrays = indexArrays;
  neighborWeightArrays = weightArrays;
}

// ---- registration of many pairs at once ------------------------------------------------

namespace {

// Copies a chain's entries in its read order to sites[0..] and weights[0..]
// and destroys the chain (its chunks and entries); returns how many.
std::int64_t copyOutAndDestroy(NeighborChain& chain, SiteIndex* sites, CostValue* weights) {
  std::int64_t n = 0;
  chain.rewind();
  while (chain.hasNext()) {
    const NeighborEntry* entry = chain.readNext();
    sites[n] = entry->site;
    weights[n] = entry->weight;
    ++n;
  }
  chain.destroy();
  return n;
}

// Where the k-th entry appended to a chain of n entries (0 <= k < n) ends up
// in the chain's read order: the newest chunk of four first, then the older
// chunks, newest first, each chunk in the order of appending.
inline std::int64_t readPosition(std::int64_t k, std::int64_t n) {
  const std::int64_t chunks = (n + 3) / 4;
  const std::int64_t chunk = k / 4;
  const std::int64_t inChunk = k - 4 * chunk;
  if (chunk == chunks - 1) return inChunk;
  const std::int64_t inNewest = n - 4 * (chunks - 1);
  return inNewest + 4 * (chunks - 2 - chunk) + inChunk;
}

// Arrays released however the scope ends, unless kept.
class ScratchArrays {
 public:
  ScratchArrays() = default;
  ScratchArrays(const ScratchArrays&) = delete;
  ScratchArrays& operator=(const ScratchArrays&) = delete;
  ~ScratchArrays() {
    for (void* p : arrays_) releaseBytes(p);
  }
  template <class T>
  T* make(std::int64_t count) {
    T* p = allocateArray<T>(count);
    arrays_[used_++] = p;
    return p;
  }
  bool complete() const {
    for (int k = 0; k < used_; ++k)
      if (arrays_[k] == nullptr) return false;
    return true;
  }
  // The array stays allocated when the scope ends.
  void keep(const void* p) {
    for (void*& a : arrays_)
      if (a == p) a = nullptr;
  }

 private:
  void* arrays_[6] = {};
  int used_ = 0;
};

// Lists from addNeighborPairs plus chains of pairs added one by one after
// them: each site's entries in the order they were appended are the listed
// ones, then the chained ones, and the new lists hold them in the read order
// of one chain filled in that order. Throws "Not enough memory" with
// nothing changed when the new blocks cannot be allocated.
void mergeChainsIntoLists(SiteIndex numSites, NeighborChain*& neighborChains,
                          std::int32_t& neighborChainCount, std::int64_t*& neighborOffsets,
                          SiteIndex*& neighborIndexBlock, CostValue*& neighborWeightBlock) {
  std::int64_t total = 0;
  std::int64_t longestChain = 0;
  for (SiteIndex s = 0; s < numSites; ++s) {
    const std::int64_t chained = neighborChains[s].length();
    const std::int64_t listed = neighborOffsets[s + 1] - neighborOffsets[s];
    if (listed + chained > INT32_MAX) throw RUVazizazer{detail::kNotEnoughMemory};
    total += listed + chained;
    if (chained > longestChain) longestChain = chained;
  }
  ScratchArrays arrays;
  std::int64_t* offsets = arrays.make<std::int64_t>(static_cast<std::int64_t>(numSites) + 1);
  SiteIndex* indexBlock = arrays.make<SiteIndex>(total);
  CostValue* weightBlock = arrays.make<CostValue>(total);
  SiteIndex* chainedSites = arrays.make<SiteIndex>(longestChain);
  CostValue* chainedWeights = arrays.make<CostValue>(longestChain);
  if (!arrays.complete()) throw RUVazizazer{detail::kNotEnoughMemory};
  std::int64_t next = 0;
  for (SiteIndex s = 0; s < numSites; ++s) {
    const std::int64_t chained = copyOutAndDestroy(neighborChains[s], chainedSites, chainedWeights);
    const std::int64_t first = neighborOffsets[s];
    const std::int64_t listed = neighborOffsets[s + 1] - first;
    const std::int64_t n = listed + chained;
    for (std::int64_t k = 0; k < n; ++k) {
      const std::int64_t at = next + readPosition(k, n);
      if (k < listed) {
        const std::int64_t from = first + readPosition(k, listed);
        indexBlock[at] = neighborIndexBlock[from];
        weightBlock[at] = neighborWeightBlock[from];
      } else {
        const std::int64_t from = readPosition(k - listed, chained);
        indexBlock[at] = chainedSites[from];
        weightBlock[at] = chainedWeights[from];
      }
    }
    offsets[s] = next;
    next += n;
  }
  offsets[numSites] = next;
  releaseBytes(neighborOffsets);
  releaseBytes(neighborIndexBlock);
  releaseBytes(neighborWeightBlock);
  arrays.keep(offsets);
  arrays.keep(indexBlock);
  arrays.keep(weightBlock);
  neighborOffsets = offsets;
  neighborIndexBlock = indexBlock;
  neighborWeightBlock = weightBlock;
  releaseBytes(neighborChains);
  neighborChains = nullptr;
  neighborChainCount = 0;
}

}  // namespace

void DUvuverovuzizuGeneralGraph::finalizeNeighbors() {
  if (neighborOffsets != nullptr) {
    // addNeighborPairs wrote the lists; pairs added one by one after it
    // still have to join them.
    if (neighborChains != nullptr)
      mergeChainsIntoLists(numSites, neighborChains, neighborChainCount, neighborOffsets,
                           neighborIndexBlock, neighborWeightBlock);
    needsFinalize = 0;
    return;
  }
  std::int64_t* offsets = allocateArray<std::int64_t>(static_cast<std::int64_t>(numSites) + 1);
  // Every list goes into one block of sites and one of weights, sized by the
  // chains' own lengths (so repeated pairs cannot overflow anything). One
  // block instead of two arrays per site keeps the lists that every energy
  // and move walks together in memory, and lets the memory of the freed
  // chains be reused.
  std::int64_t total = 0;
  for (std::int32_t s = 0; s < neighborChainCount; ++s) total += neighborChains[s].length();
  SiteIndex* indexBlock = allocateArray<SiteIndex>(total);
  CostValue* weightBlock = allocateArray<CostValue>(total);
  if (offsets == nullptr || indexBlock == nullptr || weightBlock == nullptr) {
    releaseBytes(offsets);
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
    offsets[s] = next;
    if (neighborChains != nullptr)
      next += copyOutAndDestroy(neighborChains[s], indexBlock + next, weightBlock + next);
  }
  offsets[numSites] = next;
  neighborOffsets = offsets;
  neighborIndexBlock = indexBlock;
  neighborWeightBlock = weightBlock;
  releaseBytes(neighborChains);
  neighborChains = nullptr;
  neighborChainCount = 0;
}

void DUvuverovuzizuGeneralGraph::addNeighborPairs(const SiteIndex* site1, const SiteIndex* site2,
                                                  const CostValue* weights, std::int64_t count) {
  if (!needsFinalize) throw RUVazizazer{detail::kNeighborhoodFixed};
  if (count <= 0) return;
  if (neighborChains != nullptr || neighborOffsets != nullptr) {
    // Not the first registration: the new entries follow the old ones.
    for (std::int64_t k = 0; k < count; ++k) addNeighborPair(site1[k], site2[k], weights[k]);
    return;
  }
  ScratchArrays arrays;
  std::int64_t* offsets = arrays.make<std::int64_t>(static_cast<std::int64_t>(numSites) + 1);
  SiteIndex* indexBlock = arrays.make<SiteIndex>(2 * count);
  CostValue* weightBlock = arrays.make<CostValue>(2 * count);
  std::int32_t* appended = arrays.make<std::int32_t>(numSites);
  if (!arrays.complete()) throw RUVazizazer{detail::kNotEnoughMemory};

  // Entries per site (in appended, for now), then each site's block; a site
  // whose count would leave 32 bits cannot be stored.
  for (SiteIndex s = 0; s < numSites; ++s) appended[s] = 0;
  auto countEntry = [appended](SiteIndex s) {
    if (appended[s] == INT32_MAX) throw RUVazizazer{detail::kNotEnoughMemory};
    ++appended[s];
  };
  for (std::int64_t k = 0; k < count; ++k) {
    countEntry(site1[k]);
    countEntry(site2[k]);
  }
  std::int64_t next = 0;
  for (SiteIndex s = 0; s < numSites; ++s) {
    offsets[s] = next;
    next += appended[s];
    appended[s] = 0;
  }
  offsets[numSites] = next;
  // Each entry goes where a chain filled by the same calls would read it.
  auto place = [&](SiteIndex s, SiteIndex neighbour, CostValue weight) {
    const std::int64_t at = offsets[s] + readPosition(appended[s]++, offsets[s + 1] - offsets[s]);
    indexBlock[at] = neighbour;
    weightBlock[at] = weight;
  };
  for (std::int64_t k = 0; k < count; ++k) {
    place(site1[k], site2[k], weights[k]);
    place(site2[k], site1[k], weights[k]);
  }
  arrays.keep(offsets);
  arrays.keep(indexBlock);
  arrays.keep(weightBlock);
  neighborOffsets = offsets;
  neighborIndexBlock = indexBlock;
  neighborWeightBlock = weightBlock;
}

bool DUvuverovuzizuGeneralGraph::readyToOptimize() {
  if (pairCostSource == nullptr) throw RUVazizazer{detail::kPairTermMissing};
  if (dataCostSource == nullptr) throw RUVazizazer{detail::kDataTermMissing};
  if (needsFinalize) finalizeNeighbors();
  return true;
}

void DUvuverovuzizuGeneralGraph::neighborsOf(SiteIndex site, std::int32_t& count,
                                             const SiteIndex*& indices, const CostValue*& weights) {
  if (neighborOffsets != nullptr) {
    const std::int64_t first = neighborOffsets[site];
    count = static_cast<std::int32_t>(neighborOffsets[site + 1] - first);
    indices = neighborIndexBlock + first;
    weights = neighborWeightBlock + first;
    return;
  }
  count = neighborCounts[site];
  indices = neighborIndexArrays[site];
  weights = neighborWeightArrays[site];
}

}  // namespace ebq
