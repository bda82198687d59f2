// The constant texts the engine throws as RUVazizazer messages, each defined
// once. The two out-of-memory texts are public (ebq/types.h), because the
// front-ends and the pools use them too.
#pragma once

#include "ebq/types.h"

namespace ebq {
namespace detail {

using ebq::kFlowNotEnoughMemory;
using ebq::kNotEnoughMemory;

inline constexpr const char kDataAlreadyInitialized[] = "Data Costs are already initialized";
inline constexpr const char kPairAlreadyInitialized[] = "Smoothness Costs are already initialized";
inline constexpr const char kPairTermMissing[] = "Smoothness term is not set up yet!";
inline constexpr const char kDataTermMissing[] = "Data term is not set up yet!";
inline constexpr const char kNotReady[] =
    "Not ready to optimize yet. Set up data and smooth costs first";
// The text ends in a blank.
inline constexpr const char kMoveNotReady[] = "Set up data and smoothness terms first. ";
inline constexpr const char kUnknownDistanceFamily[] = "Unknown pair cost family";
inline constexpr const char kNeighborhoodFixed[] = "Already set up neighborhood system";

}  // namespace detail
}  // namespace ebq
