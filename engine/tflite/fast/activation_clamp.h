// The output clamp of a model's fused activation, shared by the fast kernels.
#pragma once

#include <limits>
#include <optional>

namespace engine::tflite::fast {

/// Lower and upper bound of a fused activation.
struct ClampRange {
    float lo = -std::numeric_limits<float>::infinity();
    float hi = std::numeric_limits<float>::infinity();
};

/// The clamp of a model's fused activation code (NONE, RELU, RELU_N1_TO_1, RELU6); nullopt for
/// the others.
std::optional<ClampRange> ClampOfActivation(int activation);

}  // namespace engine::tflite::fast
