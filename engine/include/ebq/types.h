// Basic types shared by every layer of the engine.
#pragma once

#include <cstdint>

namespace ebq {

// Sites are numbered 0..numSites-1, labels 0..numLabels-1; both are 32-bit.
using SiteIndex = std::int32_t;
using LabelIndex = std::int32_t;

// Every cost, weight, capacity and energy is single precision. Sums and
// products are formed in a fixed order so results are reproducible bit for bit.
using CostValue = float;
using EnergyValue = float;

// Receives a constant message when memory runs out. A handler may throw to
// leave the failing operation; if it returns, the caller ends the process.
using ErrorHandler = void (*)(const char* message);

}  // namespace ebq
