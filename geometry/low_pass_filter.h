// Plain exponential smoothing of one float channel.
#pragma once

namespace geometry {

/// Exponential smoothing: output = alpha × value + (1 − alpha) × previous output. The first
/// value passes unchanged. Not thread-safe; one owner per channel.
class LowPassFilter {
public:
    /// A filter with `alpha` 0 that has seen no value yet.
    LowPassFilter() = default;
    /// A filter with the given initial `alpha` that has seen no value yet.
    explicit LowPassFilter(float alpha) noexcept : alpha_(alpha) {}

    /// Smooths `value` with the stored `alpha` (0 after construction) and returns the output.
    float Apply(float value) noexcept;

    /// Stores `alpha` (weight of the new value, 0..1) and then smooths as `Apply(value)`.
    float Apply(float value, float alpha) noexcept;

    float alpha() const noexcept { return alpha_; }
    /// Last input value.
    float rawValue() const noexcept { return rawValue_; }
    /// Last output value.
    float storedValue() const noexcept { return storedValue_; }
    /// False until the first value has passed.
    bool isInitialized() const noexcept { return isInitialized_; }

private:
    float alpha_ = 0.0f;
    float rawValue_ = 0.0f;
    float storedValue_ = 0.0f;
    bool isInitialized_ = false;
};

}  // namespace geometry
