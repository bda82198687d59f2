// The constant texts the engine throws as RUVazizazer messages.
#pragma once

namespace ebq {
namespace detail {

inline constexpr const char kNotEnoughMemory[] = "Not enough memory";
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
