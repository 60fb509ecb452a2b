// How much a graph's float outputs move when every float result is rounded differently:
// Monte-Carlo arithmetic on the reference kernels.
#pragma once

#include <vector>

#include "engine/core/status.h"
#include "tests/engine/tflite/golden/golden_cases.h"

namespace engine::tflite::golden {

/// Relative size of the noise put on every float node output: the fp32 unit roundoff 2^-24,
/// the largest relative error of one correctly rounded result.
inline constexpr double ROUNDING_NOISE = 0x1p-24;

/// Runs the reference kernels on every case, once plainly and `runs` times with every float
/// node output (except those of weight-only nodes) multiplied by 1 + ROUNDING_NOISE * u, u
/// uniform in [-1, 1], drawn from a fixed seed. Result[case][output]: the largest |perturbed -
/// plain| over the runs and the output's elements (0 for non-float outputs).
Expected<std::vector<std::vector<double>>> MeasureRoundingSpread(const GoldenSet& set, int runs);

}  // namespace engine::tflite::golden
