// What each plug-in's entry source (ebbrin.cpp, quellin.cpp) defines besides
// mexFunction: its description for the shared front-end. The pair costs
// themselves are the engine's guided kinds (ebq::guidedPairCost,
// ebq::gatedGuidedPairCost), which read the images through their source
// record, so a plug-in keeps no state between or during calls.
#pragma once

#include "frontend.h"

namespace ebq {

namespace ebbrin {
// Guided pair cost: orderPenalty when the labels run against the guide
// order, else the label distance.
extern const plugin::PluginDescription description;
}  // namespace ebbrin

namespace quellin {
// The guided pair cost where every channel differs by less than 1 between
// the two sites; the label distance alone elsewhere.
extern const plugin::PluginDescription description;
}  // namespace quellin

}  // namespace ebq
