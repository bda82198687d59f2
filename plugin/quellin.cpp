// Quellin: labelling with pair costs guided by one image and gated by three
// channel images.
//   [Labels, EnergyBefore, EnergyAfter] = Quellin(Class, Unary, Pairwise, Labelcost,
//       GuidedImage, Channel1, Channel2, Channel3 [, ExpansionFlag])
#include "plugins.h"

namespace ebq {
namespace quellin {

// Point into the caller's images during a multi-site run; never owned.
const float* guideValues = nullptr;
const float* channel1Values = nullptr;
const float* channel2Values = nullptr;
const float* channel3Values = nullptr;

CostValue gatedGuidedPairCost(SiteIndex site1, SiteIndex site2, LabelIndex label1,
                              LabelIndex label2) {
  const float* const channels[3] = {channel1Values, channel2Values, channel3Values};
  if (!plugin::gateOpen(channels, site1, site2)) return plugin::labelDistance(label1, label2);
  return plugin::guidedCost(guideValues, site1, site2, label1, label2);
}

namespace {

void setModuleState(const float* guide, const float* const* channels) {
  guideValues = guide;
  channel1Values = channels[0];
  channel2Values = channels[1];
  channel3Values = channels[2];
}

}  // namespace

const plugin::PluginDescription description = {
    8, "Eight or nine arguments are required.", 3, setModuleState, gatedGuidedPairCost};

}  // namespace quellin
}  // namespace ebq

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  ebq::plugin::runPlugin(ebq::quellin::description, nlhs, plhs, nrhs, prhs);
}
