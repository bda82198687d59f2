// The front-end shared by the plug-ins Ebbrin and Quellin: the argument
// contract, the three results, the single-site shortcut and the multi-site
// run on a general-graph optimizer.
//
// The source uses only the MEX array operations of the host it is compiled
// against (mex.h of GNU Octave, of MATLAB, or of the stand-in host of the
// tests) and knows nothing else of that host. A plug-in is this front-end
// plus one entry source that describes it (PluginDescription) and defines
// mexFunction.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "ebq/optimizer.h"
#include "mex.h"

namespace ebq {
namespace plugin {

// Input positions, 0-based as mexFunction sees them. Ebbrin has no
// channels: its optional ExpansionFlag sits at IN_CHANNEL1.
enum InputPosition {
  IN_CLASS = 0,
  IN_UNARY = 1,
  IN_PAIRWISE = 2,
  IN_LABELCOST = 3,
  IN_GUIDED_IMAGE = 4,
  IN_CHANNEL1 = 5,
  IN_CHANNEL2 = 6,
  IN_CHANNEL3 = 7
};

enum OutputPosition { OUT_LABELS = 0, OUT_ENERGY_BEFORE = 1, OUT_ENERGY_AFTER = 2, OUT_COUNT = 3 };

// What tells one plug-in from the other.
struct PluginDescription {
  // Required inputs; the optional ExpansionFlag follows them.
  int requiredInputs;
  // Reported when nrhs is neither requiredInputs nor requiredInputs + 1.
  const char* inputCountMessage;
  // Gate images after GuidedImage (0 or 3), tested for form like it and
  // for their number of elements after its size test.
  int channelCount;
  // Points the module state of the pair cost at this call's images:
  // `channels` holds channelCount pointers. Called by the multi-site run
  // before the pair cost is installed.
  void (*setModuleState)(const float* guide, const float* const* channels);
  PairCostFunction pairCost;
};

// The body of mexFunction: checks the arguments in their fixed order,
// creates the results, then answers a single site directly or runs the
// optimizer. Every failure is reported through mexErrMsgTxt, after
// everything the call allocated on its own has been released; no other
// exception leaves it.
void runPlugin(const PluginDescription& plugin, int nlhs, mxArray* plhs[], int nrhs,
               const mxArray* prhs[]);

// ---- Pair costs --------------------------------------------------------------

inline constexpr CostValue orderPenalty = 10000.0f;

// |label1 - label2| in single precision. Labels name labels of one problem,
// so their difference is a 32-bit value.
inline CostValue labelDistance(LabelIndex label1, LabelIndex label2) {
  return static_cast<CostValue>(std::abs(label1 - label2));
}

// The guided pair cost over `guide`: orderPenalty when the site with the
// strictly larger guide value has the strictly smaller label, else the
// label distance. NaN guide values compare false and never draw the penalty.
inline CostValue guidedCost(const float* guide, SiteIndex site1, SiteIndex site2,
                            LabelIndex label1, LabelIndex label2) {
  const float g1 = guide[site1];
  const float g2 = guide[site2];
  if (g1 > g2 && label1 < label2) return orderPenalty;
  if (g2 > g1 && label2 < label1) return orderPenalty;
  return labelDistance(label1, label2);
}

// A channel difference truncated toward zero to 32 bits. A difference with
// no 32-bit truncation (NaN, or magnitude 2^31 or more) is reported as
// `closedGate`, a value whose magnitude keeps the gate closed.
inline std::int32_t truncatedDifference(float value1, float value2) {
  constexpr std::int32_t closedGate = 1;
  const float d = value1 - value2;
  if (!(d > -2147483648.0f && d < 2147483648.0f)) return closedGate;
  return static_cast<std::int32_t>(d);
}

// True when every channel differs by less than 1 between the two sites: the
// absolute truncated differences add up to 0. They are added in 64 bits, so
// that large differences in several channels cannot wrap around to an open
// gate.
inline bool gateOpen(const float* const* channels, SiteIndex site1, SiteIndex site2) {
  std::int64_t sum = 0;
  for (int c = 0; c < 3; ++c)
    sum += std::llabs(truncatedDifference(channels[c][site1], channels[c][site2]));
  return sum <= 0;
}

}  // namespace plugin
}  // namespace ebq
