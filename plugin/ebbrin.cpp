// Ebbrin: labelling with pair costs guided by one image.
//   [Labels, EnergyBefore, EnergyAfter] =
//       Ebbrin(Class, Unary, Pairwise, Labelcost, GuidedImage [, ExpansionFlag])
#include "plugins.h"

namespace ebq {
namespace ebbrin {

// Points into the caller's GuidedImage during a multi-site run; never owned.
const float* guideValues = nullptr;

CostValue guidedPairCost(SiteIndex site1, SiteIndex site2, LabelIndex label1, LabelIndex label2) {
  return plugin::guidedCost(guideValues, site1, site2, label1, label2);
}

namespace {

void setModuleState(const float* guide, const float* const* /*channels*/) { guideValues = guide; }

}  // namespace

const plugin::PluginDescription description = {
    5, "Five or six arguments are required.", 0, setModuleState, guidedPairCost};

}  // namespace ebbrin
}  // namespace ebq

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  ebq::plugin::runPlugin(ebq::ebbrin::description, nlhs, plhs, nrhs, prhs);
}
