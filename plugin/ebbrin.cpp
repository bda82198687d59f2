// Ebbrin: labelling with pair costs guided by one image.
//   [Labels, EnergyBefore, EnergyAfter] =
//       Ebbrin(Class, Unary, Pairwise, Labelcost, GuidedImage [, ExpansionFlag])
#include "plugins.h"

namespace ebq {
namespace ebbrin {

const plugin::PluginDescription description = {5, "Five or six arguments are required.", 0,
                                               PairCostForm::guided, nullptr,
                                               {"Ebbrin:badInput", "Ebbrin:outOfMemory",
                                                "Ebbrin:interrupted", "Ebbrin:failed"}};

}  // namespace ebbrin
}  // namespace ebq

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  ebq::plugin::runPlugin(ebq::ebbrin::description, nlhs, plhs, nrhs, prhs);
}
