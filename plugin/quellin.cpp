// Quellin: labelling with pair costs guided by one image and gated by three
// channel images.
//   [Labels, EnergyBefore, EnergyAfter] = Quellin(Class, Unary, Pairwise, Labelcost,
//       GuidedImage, Channel1, Channel2, Channel3 [, ExpansionFlag])
#include "plugins.h"

namespace ebq {
namespace quellin {

const plugin::PluginDescription description = {8, "Eight or nine arguments are required.", 3,
                                               PairCostForm::gatedGuided, nullptr,
                                               {"Quellin:badInput", "Quellin:outOfMemory",
                                                "Quellin:interrupted", "Quellin:failed"}};

}  // namespace quellin
}  // namespace ebq

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  ebq::plugin::runPlugin(ebq::quellin::description, nlhs, plhs, nrhs, prhs);
}
