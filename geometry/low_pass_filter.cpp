// Plain exponential smoothing of one float channel.
#include "geometry/low_pass_filter.h"

namespace geometry {

// Smooths one channel by blending each value with the previous output. With alpha 0.25, inputs 0
// and then 8 give 0 and then 2.
float LowPassFilter::Apply(float value) noexcept {
    float result = value;
    if (isInitialized_) {
        result = alpha_ * value + (1.0f - alpha_) * storedValue_;
    } else {
        isInitialized_ = true;
    }
    rawValue_ = value;
    storedValue_ = result;
    return result;
}

float LowPassFilter::Apply(float value, float alpha) noexcept {
    alpha_ = alpha;
    return Apply(value);
}

}  // namespace geometry
