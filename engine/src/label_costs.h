// Label costs: a cost h_S for each subset S of the labels, charged once when
// at least one site holds a label of S (a cost per label is the subset of
// that one label). The labelling core's runs use them; the compatible
// classes never do, and a move without them builds exactly what it built
// before.
//
// A move (expansion of alpha, or swap of alpha and beta) represents every
// term exactly, with extra nodes for each subset whose use the move can
// change. Variable x_i of an active site is 0 for alpha and 1 for the site's
// other option (its current label, or beta). Per subset S with h_S > 0:
// - used by a site outside the move: used after it too; nothing to add;
// - alpha in S and the other option of some active site in S: that site
//   lands in S either way; nothing to add;
// - alpha in S, no other option in S: h_S is paid if any x_i = 0. A root z
//   with cost h_S at z = 0, and arcs of capacity h_S that lead from every
//   active site to z (cut when x_i = 0 and z = 1): the minimum over z is
//   h_S * [some x_i = 0];
// - alpha not in S, the other option of the sites B in S: h_S is paid if
//   any i in B keeps x_i = 1 (it is saved only when all of B take alpha).
//   A root z with cost h_S at z = 1, and arcs of capacity h_S that lead
//   from z to every site of B (cut when z = 0 and x_i = 1): the minimum
//   over z is h_S * [some x_i = 1, i in B];
// - otherwise the subset stays unused.
// The arcs between z and its sites form a tree of fan-out 16 (fanOut): the
// sites hang from inner nodes in groups of 16, the inner nodes from the
// next level, until at most 16 nodes hang from z. Every arc of the
// tree has capacity h_S, so a cut that separates z from some sites costs at
// least h_S, and h_S when it cuts one arc: the minimum is the same as with
// an arc per site, without a node of a million arcs (the max-flow search
// scans a node's arcs again from the first after every augmentation it
// finds there, which would take time quadratic in its degree). Both terms
// are submodular, so the minimum cut stays the minimum of the move's
// energy.
//
// Order: the extra nodes follow the sites' nodes, subset by subset in
// subset order, each as its root and then its inner nodes level by level;
// the arcs follow the data and pair terms: first the inner nodes' arcs,
// subset by subset, then the sites' arcs, site by site in list order, each
// site's first to the "paid if any x_i = 0" trees in subset order, then from
// the "saved only if all take alpha" trees of its option in subset order.
//
// Numbers: every cost is single precision; the energy of a labelling sums
// the costs of the used subsets in subset order, in the caller's
// accumulator type. The move guard's change (changeOfMove) is in single
// precision, the subsets in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ebq/move_energy.h"
#include "ebq/types.h"

namespace ebq {

class DUvuverovuzizu;

namespace detail {

class LabelCostTerms {
 public:
  // The subsets in their order: subset k holds the labels
  // labels[starts[k]] .. labels[starts[k + 1] - 1] (checked by the caller:
  // in range, distinct, not empty) and costs costs[k] (finite, >= 0).
  // Subsets of cost 0 are left out: they change no energy and no move.
  // Throws RUVazizazer "Not enough memory" when its arrays cannot be made.
  LabelCostTerms(LabelIndex numLabels, std::int32_t subsetCount, const std::int64_t* starts,
                 const LabelIndex* labels, const CostValue* costs);

  // No subset of positive cost.
  bool empty() const { return costs_.empty(); }

  // The label-cost part of the energy of `labeling`: the costs of the used
  // subsets, in subset order, summed in Sum starting from 0.
  template <class Sum>
  Sum energyOf(const LabelIndex* labeling, SiteIndex numSites) const {
    markHeld(labeling, numSites);
    Sum sum = 0;
    for (std::size_t k = 0; k < costs_.size(); ++k)
      if (subsetHeld(k)) sum = sum + static_cast<Sum>(costs_[k]);
    return sum;
  }

  // The terms of one move over the active list `sites` (count sites;
  // activeIndex is -1 outside it) into `energy`, after its data and pair
  // terms; labelIfOne(s) is the label value 1 of site s's variable stands
  // for. Keeps the labels' counts for changeOfMove.
  template <class Option>
  void addMoveTerms(const LabelIndex* labeling, const std::int32_t* activeIndex, SiteIndex numSites,
                    std::int32_t count, const SiteIndex* sites, LabelIndex alpha, Option option,
                    MoveEnergy& energy);

  // For the move guard, after addMoveTerms and before the labels change:
  // the costs of the subsets the move would stop using (lost) and start
  // using (gained) when the sites changed[k] take newLabels[k].
  void changeOfMove(const LabelIndex* labeling, const SiteIndex* changed,
                    const LabelIndex* newLabels, std::int32_t n, EnergyValue& lost,
                    EnergyValue& gained);

 private:
  enum class Kind : std::uint8_t { none, paidIfAnyAlpha, savedIfAllAlpha };

  static constexpr int kMostLevels = 32;  // of inner nodes: 2^31 sites at fan-out 2
  // A subset's tree in the current move: its root; its inner nodes, level
  // after level from the sites' parents up (level v holds the inner nodes
  // levelStart[v] .. levelStart[v + 1] - 1, counted from firstInner); how
  // many sites it has and how many have their arc.
  struct Tree {
    FlowGraph::NodeId root = -1;
    FlowGraph::NodeId firstInner = -1;
    int levels = 0;
    std::int64_t levelStart[kMostLevels + 1] = {};
    std::int64_t sites = 0;
    std::int64_t placed = 0;
  };
  // The tree over `sites` sites, without its node numbers.
  static Tree treeOver(std::int64_t sites);
  // The parent of inner node q (counted from firstInner): an inner node, or
  // -1 for the root.
  static std::int64_t parentOf(const Tree& tree, std::int64_t q);
  // The arc between a tree node and its parent, in the direction of the kind.
  void addTreeArc(MoveEnergy& energy, std::size_t k, FlowGraph::NodeId node,
                  FlowGraph::NodeId parent) const;
  void addInnerArcs(MoveEnergy& energy, std::size_t k) const;

  void markHeld(const LabelIndex* labeling, SiteIndex numSites) const;
  bool subsetHeld(std::size_t k) const;
  // Decides each subset's kind for the move, adds the nodes of those that
  // need one with their terminal terms and room for their arcs; returns the
  // number of arcs to come.
  std::int64_t planMove(LabelIndex alpha, std::int32_t count, MoveEnergy& energy);
  void addEdges(MoveEnergy& energy, std::int32_t site, LabelIndex labelIfOne);

  // The subsets of positive cost: labels of subset k at
  // subsetLabels_[subsetStarts_[k] ..], cost costs_[k].
  std::vector<std::int64_t> subsetStarts_;
  std::vector<LabelIndex> subsetLabels_;
  std::vector<CostValue> costs_;
  // For each label, the subsets that hold it, ascending:
  // subsetsOf_[labelStarts_[l] .. labelStarts_[l + 1] - 1].
  std::vector<std::int64_t> labelStarts_;
  std::vector<std::int32_t> subsetsOf_;

  // Scratch of the current move (and of energyOf).
  mutable std::vector<std::int64_t> held_;  // sites holding each label
  std::vector<char> heldOutside_;           // held by a site outside the move
  std::vector<std::int64_t> ifOne_;         // active sites whose value 1 is the label
  std::vector<Kind> kind_;
  std::vector<Tree> tree_;               // of the subsets of a kind
  std::vector<std::int32_t> paid_;       // the subsets paidIfAnyAlpha, in order
  std::vector<std::int64_t> heldAfter_;  // for changeOfMove
};

// The core's way to give an optimizer its label costs (null: none), which
// it reads without owning them while they are set.
struct LabelCostAccess {
  static void attach(DUvuverovuzizu& optimizer, LabelCostTerms* terms);
};

template <class Option>
void LabelCostTerms::addMoveTerms(const LabelIndex* labeling, const std::int32_t* activeIndex,
                                  SiteIndex numSites, std::int32_t count, const SiteIndex* sites,
                                  LabelIndex alpha, Option option, MoveEnergy& energy) {
  std::fill(held_.begin(), held_.end(), 0);
  std::fill(heldOutside_.begin(), heldOutside_.end(), 0);
  std::fill(ifOne_.begin(), ifOne_.end(), 0);
  for (SiteIndex s = 0; s < numSites; ++s) {
    ++held_[static_cast<std::size_t>(labeling[s])];
    if (activeIndex[s] == -1) heldOutside_[static_cast<std::size_t>(labeling[s])] = 1;
  }
  for (std::int32_t i = 0; i < count; ++i)
    ++ifOne_[static_cast<std::size_t>(option.labelIfOne(sites[i]))];
  const std::int64_t arcs = planMove(alpha, count, energy);
  if (arcs == 0) return;
  for (std::size_t k = 0; k < costs_.size(); ++k)
    if (kind_[k] != Kind::none) addInnerArcs(energy, k);
  for (std::int32_t i = 0; i < count; ++i) addEdges(energy, i, option.labelIfOne(sites[i]));
}

}  // namespace detail
}  // namespace ebq
