// Fixed-point requantization and fused-activation helpers shared by every quantized kernel.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "engine/core/status.h"

namespace engine::tflite {

/// Fused activation as stored in the operator options (schema values).
enum class FusedActivation : int8_t {
    NONE = 0,
    RELU = 1,
    RELU_N1_TO_1 = 2,
    RELU6 = 3,
    TANH = 4,
    SIGN_BIT = 5,
};

/// A real multiplier as a Q31 mantissa and a power-of-two exponent:
/// real ~= multiplier * 2^(shift - 31). multiplier is 0 or in [2^30, 2^31).
struct QuantizedMultiplier {
    int32_t multiplier = 0;
    int shift = 0;
};

/// Inclusive clamp range for a kernel's output (quantized units or float).
struct QuantizedRange {
    int32_t min = 0;
    int32_t max = 0;
};
struct FloatRange {
    float min = -std::numeric_limits<float>::infinity();
    float max = std::numeric_limits<float>::infinity();
};

/// Accumulator addition. Float adds normally; int32 wraps modulo 2^32 like a 32-bit hardware
/// accumulator, so sums that only hostile inputs can overflow stay defined behaviour.
inline float AccumulateAdd(float a, float b) {
    return a + b;
}
inline int32_t AccumulateAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

/// Saturating rounding doubling high multiply: (a*b + 2^30) / 2^31 with the nudge
/// towards zero for negative products; INT32_MIN * INT32_MIN saturates to INT32_MAX.
inline int32_t SaturatingRoundingDoublingHighMul(int32_t a, int32_t b) {
    if (a == std::numeric_limits<int32_t>::min() && b == std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::max();
    }
    const int64_t product = static_cast<int64_t>(a) * static_cast<int64_t>(b);
    const int64_t nudge = product >= 0 ? (int64_t{1} << 30) : (1 - (int64_t{1} << 30));
    return static_cast<int32_t>((product + nudge) / (int64_t{1} << 31));
}

/// x / 2^exponent rounded half away from zero; 0 <= exponent <= 31.
inline int32_t RoundingDivideByPOT(int32_t x, int exponent) {
    const int32_t mask = static_cast<int32_t>((int64_t{1} << exponent) - 1);
    const int32_t remainder = x & mask;
    const int32_t threshold = (mask >> 1) + (x < 0 ? 1 : 0);
    return (x >> exponent) + (remainder > threshold ? 1 : 0);
}

/// x * multiplier * 2^(shift - 31) with the runtime's double rounding: a saturating
/// rounding high multiply followed by a rounding right shift.
inline int32_t MultiplyByQuantizedMultiplier(int32_t x, int32_t multiplier, int shift) {
    const int leftShift = shift > 0 ? shift : 0;
    const int rightShift = shift > 0 ? 0 : -shift;
    // The left shift is done in 32 bits, wrapping like the reference (shifts stay small).
    const int32_t shifted =
            static_cast<int32_t>(static_cast<uint32_t>(x) * (uint32_t{1} << leftShift));
    return RoundingDivideByPOT(SaturatingRoundingDoublingHighMul(shifted, multiplier), rightShift);
}

inline int32_t MultiplyByQuantizedMultiplier(int32_t x, QuantizedMultiplier m) {
    return MultiplyByQuantizedMultiplier(x, m.multiplier, m.shift);
}

/// Splits a non-negative real multiplier into Q31 mantissa and exponent (frexp, mantissa
/// rounded half away from zero). Multipliers below 2^-32 become (0, 0).
QuantizedMultiplier QuantizeMultiplier(double realMultiplier);

/// Output clamp range for a quantized output of type [qmin, qmax] with the given output
/// scale and zero point. TANH and SIGN_BIT are not fused activations of these kernels.
Expected<QuantizedRange> ComputeQuantizedActivationRange(FusedActivation activation,
        float outputScale, int32_t outputZeroPoint, int32_t qmin, int32_t qmax);

template <typename T>
Expected<QuantizedRange> ComputeQuantizedActivationRange(
        FusedActivation activation, float outputScale, int32_t outputZeroPoint) {
    return ComputeQuantizedActivationRange(activation, outputScale, outputZeroPoint,
            std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}

/// Float clamp range of a fused activation.
Expected<FloatRange> ComputeFloatActivationRange(FusedActivation activation);

/// Checks that a raw options byte names a known activation.
Expected<FusedActivation> ToFusedActivation(int raw);

/// Name of an activation for messages.
const char* FusedActivationName(FusedActivation activation);

/// One multiplier per output channel for a MAC op: s_in * s_w[c] / s_out, computed in
/// double from the float scales. A single filter scale is broadcast to every channel.
/// Fails when the filter scale count is neither 1 nor `channels`, or a scale is not positive
/// and finite.
Expected<std::vector<QuantizedMultiplier>> ComputePerChannelMultipliers(
        float inputScale, std::span<const float> filterScales, float outputScale, int channels);

/// Adjusts a multiplier so that it also divides by `count` (quantized MEAN): shifts up to
/// min(floor(log2(count)), 32, 31 + shift) bits into the mantissa, then divides in 64 bits.
QuantizedMultiplier DivideMultiplierByCount(QuantizedMultiplier m, int64_t count);

/// One float requantization scale per output channel for a MAC op: s_in * s_w[c] / s_out,
/// evaluated in float in that order. A single filter scale is broadcast to every channel.
/// Fails like ComputePerChannelMultipliers.
Expected<std::vector<float>> ComputePerChannelScales(
        float inputScale, std::span<const float> filterScales, float outputScale, int channels);

/// Float requantization of an int32 accumulator, as the runtime's CPU convolution and
/// matrix-multiply paths do it: the accumulator is converted to float, multiplied by the scale
/// in float, clamped to the output range minus the zero point, rounded to nearest (ties to
/// even) and offset by the zero point.
inline int32_t RequantizeFloat(int32_t acc, float scale, int32_t zeroPoint, QuantizedRange range) {
    float v = static_cast<float>(acc) * scale;
    const auto lo = static_cast<float>(range.min - zeroPoint);
    const auto hi = static_cast<float>(range.max - zeroPoint);
    v = v < lo ? lo : (v > hi ? hi : v);
    // |v| <= 2^16 here, so adding and removing 1.5 * 2^23 rounds to nearest, ties to even,
    // without a library call.
    constexpr float MAGIC = 12582912.0f;
    const float rounded = (v + MAGIC) - MAGIC;
    return static_cast<int32_t>(rounded) + zeroPoint;
}

inline int32_t ClampToRange(int32_t v, QuantizedRange range) {
    return v < range.min ? range.min : (v > range.max ? range.max : v);
}

inline float ClampToRange(float v, FloatRange range) {
    return v < range.min ? range.min : (v > range.max ? range.max : v);
}

}  // namespace engine::tflite
