// Fused activations as clamps.

#include "engine/tflite/fast/activation_clamp.h"

namespace engine::tflite::fast {

std::optional<ClampRange> ClampOfActivation(int activation) {
    switch (activation) {
        case 0:
            // The default bounds are infinite, so clamping to them changes nothing.
            return ClampRange{};
        case 1:
            return ClampRange{0.0f, std::numeric_limits<float>::infinity()};
        case 2:
            return ClampRange{-1.0f, 1.0f};
        case 3:
            return ClampRange{0.0f, 6.0f};
        // Distinct from code 0: nullopt means the activation cannot be expressed here, not that
        // there is none.
        default:
            return std::nullopt;
    }
}

}  // namespace engine::tflite::fast
