// Label costs in the moves and the energy (see label_costs.h).
#include "label_costs.h"

#include <new>

#include "ebq/optimizer.h"
#include "ebq/testing/move_observer.h"
#include "flow_records.h"
#include "messages.h"
#include "optimizer_runtime.h"

namespace ebq {
namespace detail {

// Builds the subset-to-labels lists and their inverse, label to subsets, both as flat arrays with
// start offsets. Every other method indexes subsets by their position among the kept ones, not by
// the caller's number.
LabelCostTerms::LabelCostTerms(LabelIndex numLabels, std::int32_t subsetCount,
                               const std::int64_t* starts, const LabelIndex* labels,
                               const CostValue* costs) {
  try {
    const auto labelCount = static_cast<std::size_t>(numLabels);
    subsetStarts_.push_back(0);
    std::vector<std::int64_t> perLabel(labelCount + 1, 0);
    for (std::int32_t k = 0; k < subsetCount; ++k) {
      // Written as a negated comparison so that a NaN cost is dropped along with zero and negative
      // ones. The capacities made from the kept costs are therefore all positive.
      if (!(costs[k] > 0.0f)) continue;
      for (std::int64_t j = starts[k]; j < starts[k + 1]; ++j) {
        subsetLabels_.push_back(labels[j]);
        ++perLabel[static_cast<std::size_t>(labels[j]) + 1];
      }
      subsetStarts_.push_back(static_cast<std::int64_t>(subsetLabels_.size()));
      costs_.push_back(costs[k]);
    }
    // Counts were stored one slot up, so the running sum turns them into starts. Subsets {0, 2}
    // and {2} over three labels count to 0, 1, 0, 2 and sum to 0, 1, 1, 3: label 2 owns entries 1
    // and 2.
    for (std::size_t l = 0; l < labelCount; ++l) perLabel[l + 1] += perLabel[l];
    // Copied before the fill below, which uses perLabel as write cursors and moves each start to
    // its label's end.
    labelStarts_ = perLabel;
    subsetsOf_.resize(subsetLabels_.size());
    for (std::size_t k = 0; k < costs_.size(); ++k)
      for (std::int64_t j = subsetStarts_[k]; j < subsetStarts_[k + 1]; ++j)
        subsetsOf_[static_cast<std::size_t>(
            perLabel[static_cast<std::size_t>(subsetLabels_[j])]++)] = static_cast<std::int32_t>(k);
    held_.assign(labelCount, 0);
    heldOutside_.assign(labelCount, 0);
    ifOne_.assign(labelCount, 0);
    heldAfter_.assign(labelCount, 0);
    ownerOf_.assign(labelCount, -1);
    // A label listed exactly once gets its subset as owner; a label in no subset or in several
    // keeps -1.
    for (std::size_t l = 0; l < labelCount; ++l)
      if (labelStarts_[l + 1] - labelStarts_[l] == 1)
        ownerOf_[l] = subsetsOf_[static_cast<std::size_t>(labelStarts_[l])];
    // A subset stays alone when all its labels are listed nowhere else. A label repeated within
    // one subset has no owner either, so it clears the flag too.
    alone_.assign(costs_.size(), 1);
    for (std::size_t k = 0; k < costs_.size(); ++k)
      for (std::int64_t j = subsetStarts_[k]; j < subsetStarts_[k + 1]; ++j)
        if (ownerOf_[static_cast<std::size_t>(subsetLabels_[j])] != static_cast<std::int32_t>(k))
          alone_[k] = 0;
    sumsOverB_.assign(costs_.size(), SumsOverB{});
    kind_.assign(costs_.size(), Kind::none);
    tree_.assign(costs_.size(), Tree{});
    // Room for every subset, so the push_back in planMove never has to allocate.
    paid_.reserve(costs_.size());
  } catch (const std::bad_alloc&) {
    throw RUVazizazer{kNotEnoughMemory};
  }
}

void LabelCostTerms::markHeld(const LabelIndex* labeling, SiteIndex numSites) const {
  std::fill(held_.begin(), held_.end(), 0);
  for (SiteIndex s = 0; s < numSites; ++s) ++held_[static_cast<std::size_t>(labeling[s])];
}

// Reads the counts of the last markHeld, which must have run on the labelling in question.
bool LabelCostTerms::subsetHeld(std::size_t k) const {
  for (std::int64_t j = subsetStarts_[k]; j < subsetStarts_[k + 1]; ++j)
    if (held_[static_cast<std::size_t>(subsetLabels_[j])] > 0) return true;
  return false;
}

namespace {
std::int64_t fanOut = 16;  // see setLabelCostFanOutForTesting
bool shortcut = true;      // see setLabelCostEveryNodeForTesting
}  // namespace

// Lays out the inner nodes between the sites and the root, lowest level first, until at most
// fanOut nodes are left for the root. With fan-out 16, 1000 sites give levels of 63 and 4, so
// levelStart is 0, 63, 67 and the last entry is the inner node count. Up to 16 sites need no inner
// node.
LabelCostTerms::Tree LabelCostTerms::treeOver(std::int64_t sites) {
  Tree tree;
  tree.sites = sites;
  std::int64_t total = 0;
  for (std::int64_t level = sites; level > fanOut;) {
    level = (level + fanOut - 1) / fanOut;
    tree.levelStart[tree.levels] = total;
    total += level;
    ++tree.levels;
  }
  tree.levelStart[tree.levels] = total;
  return tree;
}

// Index of the inner node above inner node q, or -1 when that is the root. In the 1000-site tree,
// node 20 has parent 63 + 20 / 16 = 64, and nodes 63 to 66 hang from the root.
std::int64_t LabelCostTerms::parentOf(const Tree& tree, std::int64_t q) {
  int v = 0;
  while (q >= tree.levelStart[v + 1]) ++v;
  if (v + 1 == tree.levels) return -1;
  return tree.levelStart[v + 1] + (q - tree.levelStart[v]) / fanOut;
}

void LabelCostTerms::sizeOwnerAt(std::int32_t count) {
  try {
    ownerAt_.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    throw RUVazizazer{kNotEnoughMemory};
  }
}

// Finds the subsets whose cost depends on the move; heldOutside_ and ifOne_ must already describe
// it. Value 0 of a site means alpha, value 1 its other label.
bool LabelCostTerms::decideKinds(LabelIndex alpha, std::int32_t count) {
  bool certainCandidates = false;
  for (std::size_t k = 0; k < costs_.size(); ++k) {
    kind_[k] = Kind::none;
    bool outside = false, alphaIn = false;
    std::int64_t ifOne = 0;  // active sites whose value 1 lands in the subset
    for (std::int64_t j = subsetStarts_[k]; j < subsetStarts_[k + 1]; ++j) {
      const auto l = static_cast<std::size_t>(subsetLabels_[j]);
      outside = outside || heldOutside_[l] != 0;
      alphaIn = alphaIn || subsetLabels_[j] == alpha;
      ifOne += ifOne_[l];
    }
    // A site outside the move holds the subset whatever the move does, so its cost is constant.
    if (outside) continue;
    // With alpha in the subset and ifOne above 0, some site lands in the subset at either value,
    // so the cost is constant and the kind stays none. The same holds when neither is true: the
    // subset is then held by nobody.
    if (alphaIn && ifOne == 0 && count > 0) {
      kind_[k] = Kind::paidIfAnyAlpha;
      certainCandidates = true;
    } else if (!alphaIn && ifOne > 0) {
      kind_[k] = Kind::savedIfAllAlpha;
      certainCandidates = certainCandidates || alone_[k] != 0;
    }
  }
  return certainCandidates && shortcut;
}

// Adds the root and inner nodes of each subset that matters and returns the number of edges that
// addInnerArcs and addEdges will add for them. It also resets the trees, so it must run after
// decideKinds and before either of those.
std::int64_t LabelCostTerms::planMove(std::int32_t count, MoveEnergy& energy) {
  paid_.clear();
  std::int64_t arcs = 0, nodes = 0;
  for (std::size_t k = 0; k < costs_.size(); ++k) {
    if (kind_[k] == Kind::none) continue;
    std::int64_t sites = count;
    // Only sites whose value 1 lies in the subset hang from this tree; a paidIfAnyAlpha tree takes
    // every active site.
    if (kind_[k] == Kind::savedIfAllAlpha) {
      sites = 0;
      for (std::int64_t j = subsetStarts_[k]; j < subsetStarts_[k + 1]; ++j)
        sites += ifOne_[static_cast<std::size_t>(subsetLabels_[j])];
    }
    tree_[k] = treeOver(sites);
    const std::int64_t inner = tree_[k].levelStart[tree_[k].levels];
    nodes += 1 + inner;
    arcs += sites + inner;
  }
  if (nodes == 0) return 0;
  // Checked in 64 bits, before the node count is narrowed for addNodes.
  if (static_cast<std::int64_t>(energy.nodeCount()) + nodes > FlowGraph::maxNodes)
    FlowRecords::outOfMemory(energy);
  // Each edge takes two arc entries, hence twice the edge count.
  energy.reserve(static_cast<std::int64_t>(energy.nodeCount()) + nodes,
                 static_cast<std::int64_t>(energy.arcCount()) + 2 * arcs);
  FlowGraph::NodeId node = FlowRecords::addNodes(energy, static_cast<std::int32_t>(nodes));
  for (std::size_t k = 0; k < costs_.size(); ++k) {
    if (kind_[k] == Kind::none) continue;
    Tree& tree = tree_[k];
    tree.root = node++;
    const std::int64_t inner = tree.levelStart[tree.levels];
    if (inner > 0) {
      tree.firstInner = node;
      node += static_cast<FlowGraph::NodeId>(inner);
    }
    if (kind_[k] == Kind::paidIfAnyAlpha) {
      FlowRecords::addTerminalWeights(energy, tree.root, 0.0f, costs_[k]);  // h_S at z = 0
      paid_.push_back(static_cast<std::int32_t>(k));
    } else {
      FlowRecords::addTerminalWeights(energy, tree.root, costs_[k], 0.0f);  // h_S at z = 1
    }
  }
  return arcs;
}

// Each arc carries the full subset cost, so cutting one is never cheaper than paying at the root.
// In a paidIfAnyAlpha tree a site at 0 pulls the root to 0; in a savedIfAllAlpha tree a site at 1
// pulls it to 1. Either way the cost is paid once, however many sites ask for it.
void LabelCostTerms::addTreeArc(MoveEnergy& energy, std::size_t k, FlowGraph::NodeId node,
                                FlowGraph::NodeId parent) const {
  if (kind_[k] == Kind::paidIfAnyAlpha)
    FlowRecords::addEdge(energy, node, parent, costs_[k], 0.0f);  // towards the root
  else
    FlowRecords::addEdge(energy, parent, node, costs_[k], 0.0f);  // from the root
}

void LabelCostTerms::addInnerArcs(MoveEnergy& energy, std::size_t k) const {
  const Tree& tree = tree_[k];
  const std::int64_t inner = tree.levelStart[tree.levels];
  for (std::int64_t q = 0; q < inner; ++q) {
    const std::int64_t parent = parentOf(tree, q);
    addTreeArc(energy, k, tree.firstInner + static_cast<FlowGraph::NodeId>(q),
               parent < 0 ? tree.root : tree.firstInner + static_cast<FlowGraph::NodeId>(parent));
  }
}

// Hangs one active site from its trees. It must be called once per active site, with the label
// counted in ifOne_, so that each tree receives exactly the sites planMove sized it for.
void LabelCostTerms::addEdges(MoveEnergy& energy, std::int32_t site, LabelIndex labelIfOne) {
  const auto place = [&](std::size_t k) {
    Tree& tree = tree_[k];
    // Sites fill the lowest level in order of arrival, fanOut to a node: with 16, the first 16 go
    // to inner node 0 and the next to node 1. Without inner nodes they hang from the root.
    const FlowGraph::NodeId parent =
        tree.firstInner < 0
            ? tree.root
            : tree.firstInner + static_cast<FlowGraph::NodeId>(tree.placed / fanOut);
    ++tree.placed;
    addTreeArc(energy, k, site, parent);
  };
  for (const std::int32_t k : paid_) place(static_cast<std::size_t>(k));
  const auto l = static_cast<std::size_t>(labelIfOne);
  for (std::int64_t j = labelStarts_[l]; j < labelStarts_[l + 1]; ++j) {
    const auto k = static_cast<std::size_t>(subsetsOf_[static_cast<std::size_t>(j)]);
    if (kind_[k] == Kind::savedIfAllAlpha) place(k);
  }
}

// Sums the costs of subsets that stop being held and of those that start, separately. held_ must
// count the current labelling, and a site may appear only once in changed, or its old label is
// taken off twice. If the last two sites of label 3 move to 5, {3} is lost, {5} gained and {3, 5}
// neither.
void LabelCostTerms::changeOfMove(const LabelIndex* labeling, const SiteIndex* changed,
                                  const LabelIndex* newLabels, std::int32_t n, EnergyValue& lost,
                                  EnergyValue& gained) {
  std::copy(held_.begin(), held_.end(), heldAfter_.begin());
  for (std::int32_t k = 0; k < n; ++k) {
    --heldAfter_[static_cast<std::size_t>(labeling[changed[k]])];
    ++heldAfter_[static_cast<std::size_t>(newLabels[k])];
  }
  lost = 0.0f;
  gained = 0.0f;
  for (std::size_t k = 0; k < costs_.size(); ++k) {
    bool before = false, after = false;
    for (std::int64_t j = subsetStarts_[k]; j < subsetStarts_[k + 1]; ++j) {
      const auto l = static_cast<std::size_t>(subsetLabels_[j]);
      before = before || held_[l] > 0;
      after = after || heldAfter_[l] > 0;
    }
    if (before && !after) lost = lost + costs_[k];
    if (after && !before) gained = gained + costs_[k];
  }
}

void LabelCostAccess::attach(DUvuverovuzizu& optimizer, LabelCostTerms* terms) {
  optimizer.runtime->labelCosts = terms;
}

}  // namespace detail

void setLabelCostFanOutForTesting(std::int32_t value) noexcept {
  // A fan-out of 1 would never shrink a level and treeOver would not end, so values below 2
  // restore 16. Changing it between planMove and the adding of arcs would break the layout, as
  // both read it.
  detail::fanOut = value >= 2 ? value : 16;
}

// A non-zero argument makes decideKinds return false; the kinds it chooses stay the same.
void setLabelCostEveryNodeForTesting(std::int32_t every) noexcept { detail::shortcut = every == 0; }

}  // namespace ebq
