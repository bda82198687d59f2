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
// A subset S of the kind "saved only if all take alpha" whose labels are in
// no other subset of positive cost gets no node when the move's network
// shows that giving S up can never pay: with r_i the terminal residual of
// site node i (source minus sink: what x_i = 1 costs more than x_i = 0) and
// c(a) the capacity of arc a, turning every site of B from 0 to 1, whatever
// the other sites do, changes the data and pair energy by at most
//   sum over i in B of r_i + sum over the arcs a from a node outside B into B of c(a)
// (arcs within B are cut neither before nor after; arcs leaving B can only
// stop being cut), and changes no other label-cost term but the ones that
// charge alpha, which it can only lower. When that bound is below -h_S
// (by a margin for rounding), every labelling that gives S up is beaten by
// the same labelling with B turned back, so every minimum keeps S, the term
// is the constant h_S over the minima, and the network without it has the
// same minima. For the kept labels of a run this is the usual case, and
// routing h_S through B is most of the work the max-flow would do for them.
//
// A move where value 1 is every site's current label and some subset is
// "paid if any x_i = 0" (an expansion of a label no site holds, and nothing
// else holds with it) needs no network when the labelling it starts from
// is its only minimum: turning a nonempty set R of sites to 0 cuts no arc
// that was not cut before (none is, at x = 1), so it changes the energy by
// at least
//   H - (sum over i in R of r_i) - (the costs of the subsets it saves)
// with H the sum of the costs of the "paid" subsets. Over every R that is
// at least H - A - (the costs of the "saved" subsets that are not alone)
// + the sum over the alone ones of min(-A_S, -(sum over i in B of r_i) - h_S),
// where A_S is the sum of the positive r_i over B and A over the sites in
// no alone subset's B. When that is above 0 (by the margin) the move keeps
// every label. It is the usual case for the labels a run has given up.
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
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ebq/move_energy.h"
#include "ebq/types.h"
#include "flow_records.h"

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
  // for. Keeps the labels' counts for changeOfMove. Returns false (and
  // adds nothing) when the labelling the move starts from is its only
  // minimum: then it needs no max-flow and changes no label.
  template <class Option>
  bool addMoveTerms(const LabelIndex* labeling, const std::int32_t* activeIndex, SiteIndex numSites,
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

  // Of settleTerms: how far, relative to the costs and the sizes of the
  // terms summed, a bound must lie beyond the cost it is compared with.
  static constexpr double kCertainMargin = 1e-4;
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
  // Decides each subset's kind for the move; returns whether settleTerms
  // could find something (a subset of the kind savedIfAllAlpha that owns its
  // labels, or one paidIfAnyAlpha).
  bool decideKinds(LabelIndex alpha, std::int32_t count);
  // From the data and pair terms in `energy` (see the header's comment):
  // returns false when the move's start is its only minimum (oneIsCurrent:
  // value 1 is every site's current label); else sets the kind of the
  // subsets that every minimum keeps to none and returns true.
  // ownerAt_ for `count` sites (throws RUVazizazer "Not enough memory").
  void sizeOwnerAt(std::int32_t count);
  template <class Option>
  bool settleTerms(std::int32_t count, const SiteIndex* sites, Option option, bool oneIsCurrent,
                   const MoveEnergy& energy);
  // Adds the nodes of the subsets of a kind with their terminal terms and
  // room for their arcs; returns the number of arcs to come.
  std::int64_t planMove(std::int32_t count, MoveEnergy& energy);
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
  // For each label, the one subset that holds it, or -1 (none, or several).
  std::vector<std::int32_t> ownerOf_;
  // For each subset, whether it owns all its labels (settleTerms).
  std::vector<char> alone_;

  // Scratch of the current move (and of energyOf).
  mutable std::vector<std::int64_t> held_;  // sites holding each label
  std::vector<char> heldOutside_;           // held by a site outside the move
  std::vector<std::int64_t> ifOne_;         // active sites whose value 1 is the label
  std::vector<Kind> kind_;
  std::vector<Tree> tree_;               // of the subsets of a kind
  std::vector<std::int32_t> paid_;       // the subsets paidIfAnyAlpha, in order
  std::vector<std::int64_t> heldAfter_;  // for changeOfMove
  // Of settleTerms: per subset, its sums over B; per active site, the
  // subset whose B it is in (or -1).
  struct SumsOverB {
    double bound = 0.0;  // on the change of turning B to 1
    double size = 0.0;   // of the terms in bound
    double sum = 0.0;    // of r_i
    double gain = 0.0;   // of the positive r_i
  };
  std::vector<SumsOverB> sumsOverB_;
  std::vector<std::int32_t> ownerAt_;
};

// The core's way to give an optimizer its label costs (null: none), which
// it reads without owning them while they are set.
struct LabelCostAccess {
  static void attach(DUvuverovuzizu& optimizer, LabelCostTerms* terms);
};

template <class Option>
bool LabelCostTerms::addMoveTerms(const LabelIndex* labeling, const std::int32_t* activeIndex,
                                  SiteIndex numSites, std::int32_t count, const SiteIndex* sites,
                                  LabelIndex alpha, Option option, MoveEnergy& energy) {
  std::fill(held_.begin(), held_.end(), 0);
  std::fill(heldOutside_.begin(), heldOutside_.end(), 0);
  std::fill(ifOne_.begin(), ifOne_.end(), 0);
  for (SiteIndex s = 0; s < numSites; ++s) {
    ++held_[static_cast<std::size_t>(labeling[s])];
    if (activeIndex[s] == -1) heldOutside_[static_cast<std::size_t>(labeling[s])] = 1;
  }
  bool oneIsCurrent = true;
  for (std::int32_t i = 0; i < count; ++i) {
    const LabelIndex l = option.labelIfOne(sites[i]);
    ++ifOne_[static_cast<std::size_t>(l)];
    oneIsCurrent = oneIsCurrent && l == labeling[sites[i]];
  }
  if (decideKinds(alpha, count) && !settleTerms(count, sites, option, oneIsCurrent, energy))
    return false;
  const std::int64_t arcs = planMove(count, energy);
  if (arcs == 0) return true;
  for (std::size_t k = 0; k < costs_.size(); ++k)
    if (kind_[k] != Kind::none) addInnerArcs(energy, k);
  for (std::int32_t i = 0; i < count; ++i) addEdges(energy, i, option.labelIfOne(sites[i]));
  return true;
}

template <class Option>
bool LabelCostTerms::settleTerms(std::int32_t count, const SiteIndex* sites, Option option,
                                 bool oneIsCurrent, const MoveEnergy& energy) {
  std::fill(sumsOverB_.begin(), sumsOverB_.end(), SumsOverB{});
  sizeOwnerAt(count);
  // The subset whose B each site is in, of those savedIfAllAlpha that own
  // their labels, or -1.
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t k = ownerOf_[static_cast<std::size_t>(option.labelIfOne(sites[i]))];
    const bool alone = k >= 0 && kind_[static_cast<std::size_t>(k)] == Kind::savedIfAllAlpha &&
                       alone_[static_cast<std::size_t>(k)] != 0;
    ownerAt_[static_cast<std::size_t>(i)] = alone ? k : -1;
  }
  const FlowRecords::Node* nodes = FlowRecords::nodesOf(energy);
  const FlowRecords::Arc* arcs = FlowRecords::arcsOf(energy);
  double gainOutside = 0.0, size = 0.0;  // A and the sum of |r_i| over every site
  for (std::int32_t i = 0; i < count; ++i) {
    const double r = nodes[i].terminalResidual;
    size += std::fabs(r);
    const std::int32_t k = ownerAt_[static_cast<std::size_t>(i)];
    if (k < 0) {
      gainOutside += r > 0.0 ? r : 0.0;
      continue;
    }
    // The capacities of the arcs into i from outside B (0 or more: the
    // network is not solved yet), by a select rather than a branch, since
    // arcs within B and across its border alternate.
    double into = 0.0;
    for (FlowGraph::ArcId a = FlowRecords::headOf(nodes[i]); a != FlowGraph::noArc;
         a = arcs[a].nextOut) {
      const FlowGraph::NodeId t = arcs[a].target;
      const bool within = t < count && ownerAt_[static_cast<std::size_t>(t)] == k;
      into += within ? 0.0 : static_cast<double>(arcs[a ^ 1].residual);
    }
    SumsOverB& to = sumsOverB_[static_cast<std::size_t>(k)];
    to.bound += r + into;
    to.size += std::fabs(r) + into;
    to.sum += r;
    to.gain += r > 0.0 ? r : 0.0;
  }
  // The margins cover the rounding of the single-precision terms and of
  // these sums many times over; NaN or infinite terms never pass.
  double paid = 0.0, least = -gainOutside;
  for (std::size_t k = 0; k < costs_.size(); ++k) {
    const double h = costs_[k];
    if (kind_[k] == Kind::paidIfAnyAlpha) paid += h;
    if (kind_[k] != Kind::savedIfAllAlpha) continue;
    if (alone_[k] == 0)
      least -= h;
    else
      least += std::min(-sumsOverB_[k].gain, -sumsOverB_[k].sum - h);
    size += h;
  }
  if (oneIsCurrent && paid > 0.0 && paid + least > kCertainMargin * (paid + size)) return false;
  for (std::size_t k = 0; k < costs_.size(); ++k) {
    if (kind_[k] != Kind::savedIfAllAlpha || alone_[k] == 0) continue;
    const double h = costs_[k];
    if (-sumsOverB_[k].bound > h + kCertainMargin * (h + sumsOverB_[k].size)) kind_[k] = Kind::none;
  }
  return true;
}

}  // namespace detail
}  // namespace ebq
