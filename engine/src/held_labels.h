// The labels some site holds, kept up to date through a swap sweep (the
// sweep driver's swap sweeps that skip pairs no site holds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ebq/types.h"

namespace ebq {
namespace detail {

// A swap move of two labels that no site holds has no site to move and
// changes nothing, so a swap sweep skips it. With L labels a sweep then
// costs about L^2 / 64 word reads besides its real moves, instead of
// L^2 / 2 moves that each scan the sites: one site with 100,000 labels
// takes a fraction of a second, not minutes.
//
// The counts are per label, the marks per position of the sweep's order. A
// swap of a and b moves sites between a and b only, so after it only the
// two counts change, and one scan of the labels gives both.
class HeldLabels {
 public:
  // Counts the labels of `labeling` and marks the positions of `order` whose
  // label some site holds.
  void start(const LabelIndex* labeling, SiteIndex numSites, const LabelIndex* order,
             std::size_t labels) {
    count_.assign(labels, 0);
    for (SiteIndex s = 0; s < numSites; ++s) ++count_[static_cast<std::size_t>(labeling[s])];
    words_.assign((labels + 63) / 64, 0);
    for (std::size_t k = 0; k < labels; ++k) mark(k, count_[order[k]] > 0);
  }

  bool held(std::size_t position) const { return (words_[position / 64] >> (position % 64)) & 1u; }

  // The largest position below `limit` whose label some site holds, or -1.
  std::ptrdiff_t heldBelow(std::ptrdiff_t limit) const {
    if (limit <= 0) return -1;
    std::ptrdiff_t word = (limit - 1) / 64;
    const unsigned shift = static_cast<unsigned>(63 - (limit - 1) % 64);
    std::uint64_t bits = (words_[static_cast<std::size_t>(word)] << shift) >> shift;
    while (bits == 0) {
      if (--word < 0) return -1;
      bits = words_[static_cast<std::size_t>(word)];
    }
    return word * 64 + 63 - __builtin_clzll(bits);
  }

  // After the swap of the labels at positions i and j of `order`.
  void swapped(const LabelIndex* labeling, SiteIndex numSites, const LabelIndex* order,
               std::size_t i, std::size_t j) {
    const LabelIndex a = order[i], b = order[j];
    const SiteIndex both = count_[a] + count_[b];
    SiteIndex first = 0;
    for (SiteIndex s = 0; s < numSites; ++s) first += labeling[s] == a ? 1 : 0;
    count_[a] = first;
    count_[b] = both - first;
    mark(i, count_[a] > 0);
    mark(j, count_[b] > 0);
  }

 private:
  void mark(std::size_t position, bool on) {
    const std::uint64_t bit = std::uint64_t{1} << (position % 64);
    if (on)
      words_[position / 64] |= bit;
    else
      words_[position / 64] &= ~bit;
  }

  std::vector<SiteIndex> count_;      // sites per label
  std::vector<std::uint64_t> words_;  // a bit per position of the order
};

}  // namespace detail
}  // namespace ebq
