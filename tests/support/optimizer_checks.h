// Small helpers shared by the optimizer tests: what an engine call throws,
// and what an optimizer holds, in forms that compare as plain values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ebq/optimizer.h"

namespace ebqtest {

// The message of the RUVazizazer that f throws, or "" when it throws none.
inline std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ebq::RUVazizazer& e) {
    return e.message;
  }
  return "";
}

// The neighbour list of site s as (neighbour, weight) pairs, in list order.
using List = std::vector<std::pair<ebq::SiteIndex, ebq::CostValue>>;
inline List listOf(ebq::DUvuverovuzizu& o, ebq::SiteIndex s) {
  std::int32_t count;
  const ebq::SiteIndex* sites;
  const ebq::CostValue* weights;
  o.neighborsOf(s, count, sites, weights);
  List out;
  for (std::int32_t j = 0; j < count; ++j) out.push_back({sites[j], weights[j]});
  return out;
}

inline std::vector<ebq::LabelIndex> labelsOf(const ebq::DUvuverovuzizu& o) {
  return std::vector<ebq::LabelIndex>(o.labeling, o.labeling + o.siteCount());
}

// True when no site is marked as taking part in a move.
inline bool allIdle(const ebq::DUvuverovuzizu& o) {
  for (ebq::SiteIndex s = 0; s < o.siteCount(); ++s)
    if (o.activeIndexArray()[s] != -1) return false;
  return true;
}

}  // namespace ebqtest
