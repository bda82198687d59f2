// The dispatch tables of the optimizer: one table of operations per cost
// kind of each term (data, pair), which a cost setter installs once
// (cost_install.h), so that the energy sums and move builders never test the
// kind in a loop.
#pragma once

#include <cstdint>

#include "ebq/move_energy.h"
#include "ebq/optimizer.h"

namespace ebq {
namespace detail {

// The builders of a move's terms (move_builders.h) over the active list
// `sites` of `count` sites; variable i is the node of sites[i].
using ExpansionBuilder = void (*)(DUvuverovuzizu& optimizer, std::int32_t count, LabelIndex alpha,
                                  MoveEnergy& energy, const SiteIndex* sites);
using SwapBuilder = void (*)(DUvuverovuzizu& optimizer, std::int32_t count, LabelIndex alpha,
                             LabelIndex beta, MoveEnergy& energy, const SiteIndex* sites);
struct GridMoveNetwork;
struct VolumeMoveNetwork;
// The builders of a grid move's network (grid_moves.h): every grid site of
// the network's arrays; beta is read by the swap forms only. The same for a
// volume's network.
using GridBuilder = void (*)(DUvuverovuzizu& optimizer, LabelIndex alpha, LabelIndex beta,
                             const GridMoveNetwork& network);
using VolumeGridBuilder = void (*)(DUvuverovuzizu& optimizer, LabelIndex alpha, LabelIndex beta,
                                   const VolumeMoveNetwork& network);
// Energy of the current labelling over a set of sites, for the move guard:
// the `count` sites of `changed` (whose activeIndex is kChangedMark) and,
// for the pair term, every pair with at least one site in the set.
using LocalEnergyOp = EnergyValue (*)(DUvuverovuzizu& optimizer, const SiteIndex* changed,
                                      std::int32_t count);

// activeIndex of a site the guard is evaluating as changed.
inline constexpr std::int32_t kChangedMark = -2;

// The whole sum of a term in single precision (the optimizer's energies) and
// in double (the labelling core's figures), energy_sums.h.
using EnergyOp = EnergyValue (*)(DUvuverovuzizu& optimizer);
using FigureOp = double (*)(DUvuverovuzizu& optimizer);

struct DataOps {
  EnergyOp energy;
  FigureOp figure;
  ExpansionBuilder expansion;
  SwapBuilder swap;
  LocalEnergyOp localEnergy;
  bool ownsRecord;  // the source is a record the optimizer made and frees
  GridBuilder gridExpansion;
  GridBuilder gridSwap;
  VolumeGridBuilder volumeExpansion;
  VolumeGridBuilder volumeSwap;
};
struct PairOps {
  EnergyOp energy;
  FigureOp figure;
  ExpansionBuilder expansion;
  SwapBuilder swap;
  LocalEnergyOp localEnergy;
  bool ownsRecord;
  bool threadSafe;  // the kind's costs may be read from several threads
  GridBuilder gridExpansion;
  GridBuilder gridSwap;
  VolumeGridBuilder volumeExpansion;
  VolumeGridBuilder volumeSwap;
};

}  // namespace detail
}  // namespace ebq
