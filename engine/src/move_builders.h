// The move builders, once per cost kind: the data and pair terms of an
// expansion or a swap move, written into the move's network. The expansion
// and swap builders share one data and one pair template; they differ only
// in the label that value 1 of a variable stands for (the site's current
// label, or beta).
//
// Orders that are part of the result, because cost functions see every
// call: the data builder visits the active list first to last, obtaining e1
// before e0; the pair builder visits the active list last to first, each
// neighbour list in its order, obtaining the four costs of a pair term as
// E11, E10, E01, E00 and the two costs of an entry leading out of the move
// as e1, then e0.
//
// Large moves build in pieces on the optimizer's threads (parallel.h) where
// the kind allows it: the data terms of the grid's and the volume's
// whole-labelling moves and their pair terms in pieces of whole rows (grid)
// or whole planes (volume), with the same bits as in one piece. A volume's
// neighbours are walked directly, in the order of its lists
// (volume_layout.h).
#pragma once

#include <algorithm>
#include <cstdint>

#include "cost_kinds.h"
#include "ebq/move_energy.h"
#include "ebq/optimizer.h"
#include "flow_records.h"
#include "messages.h"
#include "optimizer_runtime.h"
#include "owned_array.h"
#include "parallel.h"
#include "term_ops.h"
#include "volume_layout.h"

namespace ebq {
namespace detail {

// Value 1 of an expansion variable keeps the site's current label.
struct ExpansionOption {
  const LabelIndex* labeling;
  LabelIndex labelIfOne(SiteIndex site) const { return labeling[site]; }
};

// Value 1 of a swap variable selects beta.
struct SwapOption {
  LabelIndex beta;
  LabelIndex labelIfOne(SiteIndex) const { return beta; }
};

struct MoveBuilders {
  using Optimizer = DUvuverovuzizu;

  // Whether a move over `count` sites builds its pair terms in pieces: a
  // grid's whole-labelling move (its site list ascending) with a pair cost
  // that threads may read, large enough for pieces, whose 4 arc slots per
  // site fit the arc limit (buildGridPairsInPieces).
  static bool gridPairsInPieces(const Optimizer& o, std::int32_t count) {
    const OptimizerRuntime& r = *o.runtime;
    return r.grid.width > 0 && r.moveSitesAscending && o.pairOps->threadSafe &&
           r.threads.piecesFor(count) > 1 &&
           4 * static_cast<std::int64_t>(count) <= FlowGraph::maxArcs;
  }

  // Arc slots per site of a volume's move built in pieces: two per pair
  // with a smaller neighbour, of which a site has at most half its
  // neighbours.
  static std::int64_t volumeArcSlots(const VolumeLayout& volume) { return volume.count; }

  // The same for a volume's whole-labelling move, in pieces of whole planes
  // (buildVolumePairsInPieces).
  static bool volumePairsInPieces(const Optimizer& o, std::int32_t count) {
    const OptimizerRuntime& r = *o.runtime;
    return r.grid.volume != nullptr && r.moveSitesAscending && o.pairOps->threadSafe &&
           r.threads.piecesFor(count) > 1 && r.grid.volume->depth > 1 &&
           volumeArcSlots(*r.grid.volume) * count <= FlowGraph::maxArcs;
  }

  // The data terms: node i's whole record, written before anything else
  // touches it (solveMove adds the nodes unwritten). Independent per node,
  // so it can run in pieces for kinds that allow it.
  template <class Kind, class Option>
  static void buildDataTerms(Optimizer& o, std::int32_t count, LabelIndex alpha, Option option,
                             MoveEnergy& energy, const SiteIndex* sites) {
    auto& source = sourceOf<Kind>(o.dataCostSource);
    const auto write = [&](std::int32_t first, std::int32_t limit) {
      TermWriter writer(energy, 0, 0, nullptr);  // nodes only
      for (std::int32_t i = first; i < limit; ++i) {
        const SiteIndex s = sites[i];
        const CostValue e1 = Kind::cost(source, s, option.labelIfOne(s));
        const CostValue e0 = Kind::cost(source, s, alpha);
        writer.firstTerminal(i, e1, e0);  // unary (e0, e1)
      }
    };
    // In pieces only where the pair terms are built in pieces too: records
    // written by other cores and then updated here one by one cost more than
    // writing them here.
    MoveThreads& threads = o.runtime->threads;
    const bool pairsInPieces = gridPairsInPieces(o, count) || volumePairsInPieces(o, count);
    const std::int32_t pieces = Kind::threadSafe && pairsInPieces ? threads.piecesFor(count) : 1;
    threads.forEachPiece(count, pieces, write);
  }

  // Where a neighbour t stands against the visited site s in the order of
  // site indices: known to be smaller or larger (the grid's inner sites), or
  // to be found out.
  enum class NeighborRank { kSmaller, kLarger, kEither };

  // The pair terms of one move, entry by entry.
  template <class Kind, class Option>
  struct PairTermBuilder {
    typename Kind::Source& source;
    const LabelIndex* labeling;
    const std::int32_t* activeIndex;
    LabelIndex alpha;
    Option option;
    TermWriter& writer;
    // Sites below this one belong to another piece of the network (0 when
    // the network is written in one piece).
    SiteIndex lowSite;

    // The four costs of the pair term of s (site1) and t, both taking part.
    EBQ_ALWAYS_INLINE void pairCosts(SiteIndex s, SiteIndex t, LabelIndex sLabelIfOne, CostValue w,
                                     CostValue (&e)[4]) const {
      const LabelIndex tLabelIfOne = option.labelIfOne(t);
      e[3] = w * Kind::cost(source, s, t, sLabelIfOne, tLabelIfOne);  // e11
      e[2] = w * Kind::cost(source, s, t, sLabelIfOne, alpha);        // e10
      e[1] = w * Kind::cost(source, s, t, alpha, tLabelIfOne);        // e01
      e[0] = w * Kind::cost(source, s, t, alpha, alpha);              // e00
    }

    // Entry t (weight w) of the list of the active site s, whose node is the
    // writer's open node.
    template <NeighborRank kRank>
    EBQ_ALWAYS_INLINE void entry(SiteIndex s, LabelIndex sLabelIfOne, SiteIndex t,
                                 CostValue w) const {
      const std::int32_t position = activeIndex[t];
      const bool smaller =
          kRank == NeighborRank::kSmaller || (kRank == NeighborRank::kEither && t < s);
      if (kRank != NeighborRank::kLarger && smaller && position != -1) {
        // Both take part: one pair term, built from the larger site.
        CostValue e[4];
        pairCosts(s, t, sLabelIfOne, w, e);
        if (t < lowSite)
          writer.template pairTerm<true>(position, e[0], e[1], e[2], e[3]);
        else
          writer.template pairTerm<false>(position, e[0], e[1], e[2], e[3]);
      } else if (position == -1) {
        // t keeps its label: the edge becomes a unary term of s.
        const LabelIndex tLabel = labeling[t];
        const CostValue e1 = w * Kind::cost(source, s, t, sLabelIfOne, tLabel);
        const CostValue e0 = w * Kind::cost(source, s, t, alpha, tLabel);
        writer.terminalOfOpen(e1, e0);  // unary (e0, e1)
      }
      // Otherwise t >= s takes part (t == s included): the pair is added
      // when t is visited, or never for a self pair.
    }

    // Every entry of the list of s, in its order.
    void listEntries(SiteIndex s, LabelIndex sLabelIfOne, std::int32_t neighborCount,
                     const SiteIndex* neighbors, const CostValue* weights) const {
      for (std::int32_t j = 0; j < neighborCount; ++j)
        entry<NeighborRank::kEither>(s, sLabelIfOne, neighbors[j], weights[j]);
    }

    // The grid's entries of the active sites at list positions [first,
    // limit), last to first: the same entries in the same order as its
    // lists (an inner site lists s - 1, s + 1, s - width, s + width), the
    // inner sites' taken from their position.
    void gridSites(const GridView& grid, const SiteIndex* sites, std::int32_t first,
                   std::int32_t limit) const {
      const std::int32_t width = grid.width;
      for (std::int32_t i = limit - 1; i >= first; --i) {
        const SiteIndex s = sites[i];
        const LabelIndex sLabelIfOne = option.labelIfOne(s);
        const std::int64_t slot = 4 * static_cast<std::int64_t>(s);
        const CostValue* weights = gridWeights(grid, slot);
        writer.open(i);
        if (grid.counts[s] == 4) {
          entry<NeighborRank::kSmaller>(s, sLabelIfOne, s - 1, weights[0]);
          entry<NeighborRank::kLarger>(s, sLabelIfOne, s + 1, weights[1]);
          entry<NeighborRank::kSmaller>(s, sLabelIfOne, s - width, weights[2]);
          entry<NeighborRank::kLarger>(s, sLabelIfOne, s + width, weights[3]);
        } else {
          listEntries(s, sLabelIfOne, grid.counts[s], grid.neighbors + slot, weights);
        }
        writer.close();
      }
    }

    // For the active sites at list positions [first, limit), the last row
    // of a piece: the terminal terms that the pairs with their neighbours
    // below (in the next piece, visited before them in one piece) give them.
    void termsFromBelow(const GridView& grid, const SiteIndex* sites, std::int32_t first,
                        std::int32_t limit) const {
      for (std::int32_t j = first; j < limit; ++j) {
        const SiteIndex t = sites[j];
        const SiteIndex s = t + grid.width;
        if (activeIndex[s] == -1) continue;
        const std::int64_t slot = 4 * static_cast<std::int64_t>(s);
        std::int32_t k = 0;
        while (grid.neighbors[slot + k] != t) ++k;
        CostValue e[4];
        pairCosts(s, t, option.labelIfOne(s), gridWeights(grid, slot)[k], e);
        writer.crossTerminal(j, e[0], e[1], e[2], e[3]);
      }
    }

    // The volume's entries of the active sites at list positions [first,
    // limit), last to first, each site's in the volume's order.
    void volumeSites(const VolumeLayout& volume, const SiteIndex* sites, std::int32_t first,
                     std::int32_t limit) const {
      for (std::int32_t i = limit - 1; i >= first; --i) {
        const SiteIndex s = sites[i];
        const LabelIndex sLabelIfOne = option.labelIfOne(s);
        writer.open(i);
        volume.forEachNeighbor(s, [&](SiteIndex t, CostValue w) {
          entry<NeighborRank::kEither>(s, sLabelIfOne, t, w);
        });
        writer.close();
      }
    }

    // For a volume built in pieces of whole planes: the terminal terms that
    // the active sites at list positions [first, limit), the first plane of
    // the next piece, give their active neighbours below `low` (in this
    // piece's last plane), in the order one piece would add them: the sites
    // last to first, each site's entries in the volume's order.
    void volumeTermsFromAbove(const VolumeLayout& volume, const SiteIndex* sites,
                              std::int32_t first, std::int32_t limit, SiteIndex low) const {
      for (std::int32_t j = limit - 1; j >= first; --j) {
        const SiteIndex s = sites[j];
        const LabelIndex sLabelIfOne = option.labelIfOne(s);
        volume.forEachNeighbor(s, [&](SiteIndex t, CostValue w) {
          if (t >= low || activeIndex[t] == -1) return;
          CostValue e[4];
          pairCosts(s, t, sLabelIfOne, w, e);
          writer.crossTerminal(activeIndex[t], e[0], e[1], e[2], e[3]);
        });
      }
    }

    static const CostValue* gridWeights(const GridView& grid, std::int64_t slot) {
      static constexpr CostValue kUnitWeights[4] = {1.0f, 1.0f, 1.0f, 1.0f};
      return grid.weights != nullptr ? grid.weights + slot : kUnitWeights;
    }
  };

  template <class Kind, class Option>
  static void buildPairTerms(Optimizer& o, std::int32_t count, LabelIndex alpha, Option option,
                             MoveEnergy& energy, const SiteIndex* sites) {
    auto& source = sourceOf<Kind>(o.pairCostSource);
    const GridView grid = o.runtime->grid;
    if (gridPairsInPieces(o, count)) {
      buildGridPairsInPieces<Kind>(o, source, count, alpha, option, energy, sites);
      return;
    }
    if (volumePairsInPieces(o, count)) {
      buildVolumePairsInPieces<Kind>(o, source, count, alpha, option, energy, sites);
      return;
    }
    TermWriter writer(energy);
    const PairTermBuilder<Kind, Option> build{source, o.labeling, o.activeIndex, alpha, option,
                                              writer, 0};
    if (grid.width > 0) {
      build.gridSites(grid, sites, 0, count);
      return;
    }
    if (grid.volume != nullptr) {
      build.volumeSites(*grid.volume, sites, 0, count);
      return;
    }
    for (std::int32_t i = count - 1; i >= 0; --i) {
      const SiteIndex s = sites[i];
      std::int32_t neighborCount;
      const SiteIndex* neighbors;
      const CostValue* weights;
      o.neighborsOf(s, neighborCount, neighbors, weights);
      writer.open(i);
      build.listEntries(s, option.labelIfOne(s), neighborCount, neighbors, weights);
      writer.close();
    }
  }

  // Cuts the ascending site list `sites` into at most `most` pieces that
  // begin at multiples of `unit` sites (whole rows or planes), near equal
  // in positions: piece k is positions [first[k], first[k + 1]) and its
  // sites begin at start[k]. Returns the pieces (1 or more); first and
  // start hold most + 1 entries.
  static std::int32_t cutIntoPieces(const SiteIndex* sites, std::int32_t count, std::int32_t most,
                                    std::int64_t unit, std::int32_t* first, SiteIndex* start) {
    std::int32_t pieces = 0;
    first[0] = 0;
    start[0] = 0;
    for (std::int32_t k = 1; k < most; ++k) {
      const SiteIndex middle = sites[pieceStart(count, most, k)];
      const SiteIndex unitStart = static_cast<SiteIndex>(middle - middle % unit);
      const std::int32_t position =
          static_cast<std::int32_t>(std::lower_bound(sites, sites + count, unitStart) - sites);
      if (position <= first[pieces]) continue;
      ++pieces;
      first[pieces] = position;
      start[pieces] = unitStart;
    }
    ++pieces;
    first[pieces] = count;
    return pieces;
  }

  // The grid's pair terms in pieces of whole rows, one thread each, with
  // the same bits as in one piece. The active list is in ascending site
  // order; a piece is the list positions of the sites from one row start to
  // the next piece's. Visited alone, the last to the first, a piece gives
  // every node of its own what one piece would, in the same order, except
  // where an edge joins it to the next piece below: the first row of a
  // piece has such cross edges with the last row of the piece below. One
  // piece visits the lower piece's node only after the upper piece, so:
  // - the lower piece first adds the terminal terms those edges give its
  //   last row (termsFromBelow), before anything else touches those nodes;
  // - the upper piece adds the cross edge's own terms and both arcs, and
  //   leaves the lower node's arc out of its list;
  // - once all pieces are written, that arc goes to the end of its node's
  //   list (it is the node's oldest arc).
  // Piece k writes arcs into the slots from 4 x its first position on: a
  // site builds at most two edges from its own list (to s - 1 and s -
  // width), so the pieces never meet. Unused slots stay in no list.
  template <class Kind, class Option>
  static void buildGridPairsInPieces(Optimizer& o, typename Kind::Source& source,
                                     std::int32_t count, LabelIndex alpha, Option option,
                                     MoveEnergy& energy, const SiteIndex* sites) {
    const GridView grid = o.runtime->grid;
    const std::int32_t width = grid.width;
    MoveThreads& threads = o.runtime->threads;
    const std::int32_t most = threads.piecesFor(count);
    const auto positionOf = [&](SiteIndex site) {  // first list position at or above site
      return static_cast<std::int32_t>(std::lower_bound(sites, sites + count, site) - sites);
    };
    // Piece k: positions [first[k], first[k + 1]), sites from rowStart[k].
    OwnedArray<std::int32_t> first(most + 1);
    OwnedArray<SiteIndex> rowStart(most + 1);
    if (first.empty() || rowStart.empty()) throw RUVazizazer{kNotEnoughMemory};
    const std::int32_t pieces =
        cutIntoPieces(sites, count, most, width, first.get(), rowStart.get());
    // Cross edges of piece k: one per active site of its first row at most.
    OwnedArray<std::int64_t> crossFirst(pieces + 1);
    if (crossFirst.empty()) throw RUVazizazer{kNotEnoughMemory};
    crossFirst[0] = 0;
    for (std::int32_t k = 0; k < pieces; ++k) {
      const std::int32_t rowEnd = k == 0 ? first[0] : positionOf(rowStart[k] + width);
      const std::int32_t limit = rowEnd < first[k + 1] ? rowEnd : first[k + 1];
      crossFirst[k + 1] = crossFirst[k] + 2 * static_cast<std::int64_t>(limit - first[k]);
    }
    OwnedArray<std::int32_t> crossArcs(crossFirst[pieces] > 0 ? crossFirst[pieces] : 1);
    OwnedArray<std::int32_t> crossCounts(pieces);
    if (crossArcs.empty() || crossCounts.empty()) throw RUVazizazer{kNotEnoughMemory};
    energy.reserve(count, 4 * static_cast<std::int64_t>(count));

    threads.run(pieces, [&](std::int32_t k) {
      TermWriter writer(energy, 4 * first[k], 4 * static_cast<std::int64_t>(first[k + 1]),
                        crossArcs.get() + crossFirst[k]);
      const PairTermBuilder<Kind, Option> build{source, o.labeling, o.activeIndex, alpha,
                                                option, writer,     rowStart[k]};
      if (k + 1 < pieces)
        build.termsFromBelow(grid, sites, positionOf(rowStart[k + 1] - width), first[k + 1]);
      build.gridSites(grid, sites, first[k], first[k + 1]);
      crossCounts[k] = writer.crossArcCount();
    });
    for (std::int32_t k = 1; k < pieces; ++k) {
      const std::int32_t* cross = crossArcs.get() + crossFirst[k];
      for (std::int32_t c = 0; c < crossCounts[k]; ++c)
        TermWriter::linkCrossArc(energy, cross[2 * c], cross[2 * c + 1]);
    }
    FlowRecords::setArcCount(energy, 4 * count);
  }

  // A volume's pair terms in pieces of whole planes, one thread each, with
  // the same bits as in one piece: the rule of buildGridPairsInPieces with
  // planes for rows. A site's pairs reach one plane down at most, so cross
  // edges join the first plane of a piece to the last plane of the piece
  // below only, and every node of that plane gets its cross terms first
  // (volumeTermsFromAbove) and its cross arcs last in its list. A node there
  // may have several cross arcs (up to nine, 26-connected): one piece makes
  // them in the order the upper piece visits them, each newer than the last,
  // so they are linked to the end of its list newest first. Piece k writes
  // arcs into the slots from volumeArcSlots x its first position on.
  template <class Kind, class Option>
  static void buildVolumePairsInPieces(Optimizer& o, typename Kind::Source& source,
                                       std::int32_t count, LabelIndex alpha, Option option,
                                       MoveEnergy& energy, const SiteIndex* sites) {
    const VolumeLayout& volume = *o.runtime->grid.volume;
    const std::int64_t plane = volume.plane;
    const std::int64_t slots = volumeArcSlots(volume);
    MoveThreads& threads = o.runtime->threads;
    const std::int32_t most = threads.piecesFor(count);
    const auto positionOf = [&](std::int64_t site) {  // first list position at or above site
      return static_cast<std::int32_t>(
          std::lower_bound(sites, sites + count, static_cast<SiteIndex>(site)) - sites);
    };
    // Piece k: positions [first[k], first[k + 1]), sites from planeStart[k].
    OwnedArray<std::int32_t> first(most + 1);
    OwnedArray<SiteIndex> planeStart(most + 1);
    if (first.empty() || planeStart.empty()) throw RUVazizazer{kNotEnoughMemory};
    const std::int32_t pieces =
        cutIntoPieces(sites, count, most, plane, first.get(), planeStart.get());
    // Cross edges of piece k: those of the active sites of its first plane
    // to the plane below, one for 6 neighbours, nine for 26, at most.
    const std::int64_t crossPerSite = volume.connectivity == 26 ? 9 : 1;
    OwnedArray<std::int64_t> crossFirst(pieces + 1);
    if (crossFirst.empty()) throw RUVazizazer{kNotEnoughMemory};
    crossFirst[0] = 0;
    for (std::int32_t k = 0; k < pieces; ++k) {
      const std::int32_t planeEnd = k == 0 ? first[0] : positionOf(planeStart[k] + plane);
      const std::int32_t limit = planeEnd < first[k + 1] ? planeEnd : first[k + 1];
      crossFirst[k + 1] = crossFirst[k] + 2 * crossPerSite * (limit - first[k]);
    }
    OwnedArray<std::int32_t> crossArcs(crossFirst[pieces] > 0 ? crossFirst[pieces] : 1);
    OwnedArray<std::int32_t> crossCounts(pieces);
    if (crossArcs.empty() || crossCounts.empty()) throw RUVazizazer{kNotEnoughMemory};
    energy.reserve(count, slots * count);

    threads.run(pieces, [&](std::int32_t k) {
      TermWriter writer(energy, static_cast<std::int32_t>(slots * first[k]), slots * first[k + 1],
                        crossArcs.get() + crossFirst[k]);
      const PairTermBuilder<Kind, Option> build{source, o.labeling, o.activeIndex, alpha,
                                                option, writer,     planeStart[k]};
      if (k + 1 < pieces) {
        const std::int32_t aboveEnd = positionOf(planeStart[k + 1] + plane);
        build.volumeTermsFromAbove(volume, sites, first[k + 1],
                                   aboveEnd < first[k + 2] ? aboveEnd : first[k + 2],
                                   planeStart[k + 1]);
      }
      build.volumeSites(volume, sites, first[k], first[k + 1]);
      crossCounts[k] = writer.crossArcCount();
    });
    for (std::int32_t k = 1; k < pieces; ++k) {
      const std::int32_t* cross = crossArcs.get() + crossFirst[k];
      for (std::int32_t c = crossCounts[k] - 1; c >= 0; --c)
        TermWriter::linkCrossArc(energy, cross[2 * c], cross[2 * c + 1]);
    }
    FlowRecords::setArcCount(energy, static_cast<std::int32_t>(slots * count));
  }

  // The slot forms of the builders.
  template <class Kind>
  static void dataExpansion(Optimizer& o, std::int32_t count, LabelIndex alpha, MoveEnergy& energy,
                            const SiteIndex* sites) {
    buildDataTerms<Kind>(o, count, alpha, ExpansionOption{o.labeling}, energy, sites);
  }
  template <class Kind>
  static void pairExpansion(Optimizer& o, std::int32_t count, LabelIndex alpha, MoveEnergy& energy,
                            const SiteIndex* sites) {
    buildPairTerms<Kind>(o, count, alpha, ExpansionOption{o.labeling}, energy, sites);
  }
  template <class Kind>
  static void dataSwap(Optimizer& o, std::int32_t count, LabelIndex alpha, LabelIndex beta,
                       MoveEnergy& energy, const SiteIndex* sites) {
    buildDataTerms<Kind>(o, count, alpha, SwapOption{beta}, energy, sites);
  }
  template <class Kind>
  static void pairSwap(Optimizer& o, std::int32_t count, LabelIndex alpha, LabelIndex beta,
                       MoveEnergy& energy, const SiteIndex* sites) {
    buildPairTerms<Kind>(o, count, alpha, SwapOption{beta}, energy, sites);
  }
};

}  // namespace detail
}  // namespace ebq
