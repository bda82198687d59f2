// What each plug-in's entry source (ebbrin.cpp, quellin.cpp) defines besides
// mexFunction: its description for the shared front-end, its pair cost and
// the module state that cost reads. A plug-in links only its own half.
#pragma once

#include "frontend.h"

namespace ebq {

namespace ebbrin {
extern const plugin::PluginDescription description;
// The GuidedImage values of the current multi-site run, one per site.
extern const float* guideValues;
// orderPenalty when the labels run against the guide order, else the label
// distance.
CostValue guidedPairCost(SiteIndex site1, SiteIndex site2, LabelIndex label1, LabelIndex label2);
}  // namespace ebbrin

namespace quellin {
extern const plugin::PluginDescription description;
extern const float* guideValues;
extern const float* channel1Values;
extern const float* channel2Values;
extern const float* channel3Values;
// The guided pair cost where every channel differs by less than 1 between
// the two sites; the label distance alone elsewhere.
CostValue gatedGuidedPairCost(SiteIndex site1, SiteIndex site2, LabelIndex label1,
                              LabelIndex label2);
}  // namespace quellin

}  // namespace ebq
