// The front-end shared by the plug-ins Ebbrin and Quellin: the argument
// contract, the three results, the single-site shortcut, and the multi-site
// run as one call of the labelling core on the general-graph neighbourhood.
//
// The source uses only the MEX array operations of the host it is compiled
// against (mex.h of GNU Octave, of MATLAB, or of the stand-in host of the
// tests) and knows nothing else of that host. A plug-in is this front-end
// plus one entry source that describes it (PluginDescription) and defines
// mexFunction.
#pragma once

#include "ebq/labeling.h"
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

// The identifiers of a plug-in's errors, one per kind of failure, of the
// form "Ebbrin:badInput"; the texts beside them do not depend on them.
struct ErrorIds {
  const char* badInput;     // a refused argument
  const char* outOfMemory;  // memory ran out during the run
  const char* interrupted;  // Ctrl-C stopped the run
  const char* failed;       // any other failure of the run
};

// What tells one plug-in from the other.
struct PluginDescription {
  // Required inputs; the optional ExpansionFlag follows them.
  int requiredInputs;
  // Reported when nrhs is neither requiredInputs nor requiredInputs + 1.
  const char* inputCountMessage;
  // Gate images after GuidedImage (0 or 3), tested for form like it and
  // for their number of elements after its size test.
  int channelCount;
  // The labelling core's form of the plug-in's pair cost: guided, or gated
  // guided by the channel images (or, for a plug-in with a pair cost of its
  // own, the function form with pairCostFunction, called without context).
  PairCostForm pairCost;
  PairCostFunctionWithContext pairCostFunction;
  ErrorIds errorIds;
};

// The body of mexFunction: checks the arguments in their fixed order,
// creates the results, then answers a single site directly or runs the
// optimizer. Every failure is reported through mexErrMsgIdAndTxt, with the
// identifier of its kind (plugin.errorIds) and its fixed text, after
// everything the call allocated on its own has been released; no other
// exception leaves it.
void runPlugin(const PluginDescription& plugin, int nlhs, mxArray* plhs[], int nrhs,
               const mxArray* prhs[]);

}  // namespace plugin
}  // namespace ebq
