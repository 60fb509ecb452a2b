// Fixed-point requantization and fused-activation helpers shared by every quantized kernel.
#include "engine/tflite/kernels/quantization_util.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace engine::tflite {

// Turns real scales into fixed-point multipliers and fused activations into clamp ranges, without
// keeping any state. QuantizeMultiplier is the base step: ComputePerChannelMultipliers applies it
// to each channel, and DivideMultiplierByCount later folds a divisor into such a result. The
// activation helpers take an enum value that ToFusedActivation can produce from a raw option. Bad
// scales, counts or activations come back as error statuses from the functions that return
// Expected.
QuantizedMultiplier QuantizeMultiplier(double realMultiplier) {
    // Infinity and NaN give the same zero multiplier as 0.0, with no error, so a caller that must
    // reject them has to check its scales first.
    if (realMultiplier == 0.0 || !std::isfinite(realMultiplier)) return {};
    int exponent = 0;
    const double mantissa = std::frexp(realMultiplier, &exponent);
    // For 0.3, frexp gives 0.6 and exponent -1, so fixed becomes round(0.6 * 2^31) = 1288490189.
    auto fixed = static_cast<int64_t>(std::round(mantissa * static_cast<double>(int64_t{1} << 31)));
    // A mantissa just below 1 can round up to 2^31, which does not fit in int32. Halving it and
    // raising the exponent keeps the value the same.
    if (fixed == (int64_t{1} << 31)) {
        fixed /= 2;
        ++exponent;
    }
    // RoundingDivideByPOT accepts right shifts up to 31, so anything smaller is flushed to zero.
    if (exponent < -31) return {};
    return {static_cast<int32_t>(fixed), exponent};
}

Expected<FusedActivation> ToFusedActivation(int raw) {
    // The range check relies on the enumerators being contiguous from 0 with SIGN_BIT last; a new
    // value added after it must move this bound.
    if (raw < 0 || raw > static_cast<int>(FusedActivation::SIGN_BIT)) {
        return InvalidArgument(
                "failed to read fused activation: unknown value " + std::to_string(raw));
    }
    return static_cast<FusedActivation>(raw);
}

const char* FusedActivationName(FusedActivation activation) {
    switch (activation) {
        case FusedActivation::NONE:
            return "NONE";
        case FusedActivation::RELU:
            return "RELU";
        case FusedActivation::RELU_N1_TO_1:
            return "RELU_N1_TO_1";
        case FusedActivation::RELU6:
            return "RELU6";
        case FusedActivation::TANH:
            return "TANH";
        case FusedActivation::SIGN_BIT:
            return "SIGN_BIT";
    }
    // Reached only when the value matches no enumerator, for example after a cast from an integer.
    return "UNKNOWN";
}

namespace {

// For 6.0 with scale 0.0235 and zero point -128, the quotient of about 255.3 rounds to 255 and the
// bound is 127.
int32_t QuantizeBound(float real, float scale, int32_t zeroPoint) {
    // Division in float, round half away, as the runtime computes the bounds.
    return zeroPoint + static_cast<int32_t>(std::round(real / scale));
}

Status UnsupportedActivation(FusedActivation activation) {
    return Unsupported(std::string("failed to apply fused activation: ") +
            FusedActivationName(activation) + " is not supported as a fused activation");
}

}  // namespace

Expected<QuantizedRange> ComputeQuantizedActivationRange(FusedActivation activation,
        float outputScale, int32_t outputZeroPoint, int32_t qmin, int32_t qmax) {
    // The negated comparison also catches NaN, for which every ordered comparison is false.
    if (!(outputScale > 0.0f) || !std::isfinite(outputScale)) {
        return InvalidArgument("failed to compute activation range: output scale " +
                std::to_string(outputScale) + " is not positive");
    }
    QuantizedRange range{qmin, qmax};
    switch (activation) {
        case FusedActivation::NONE:
            return range;
        case FusedActivation::RELU:
            // Real 0 maps to the zero point itself, so RELU raises the lower bound to it and
            // leaves qmax alone.
            range.min = std::max(qmin, QuantizeBound(0.0f, outputScale, outputZeroPoint));
            return range;
        case FusedActivation::RELU6:
            // With uint8, scale 0.05 and zero point 10, the range is [10, 130]. The max and min
            // against qmin and qmax keep the bounds from widening the type's own range.
            range.min = std::max(qmin, QuantizeBound(0.0f, outputScale, outputZeroPoint));
            range.max = std::min(qmax, QuantizeBound(6.0f, outputScale, outputZeroPoint));
            return range;
        case FusedActivation::RELU_N1_TO_1:
            range.min = std::max(qmin, QuantizeBound(-1.0f, outputScale, outputZeroPoint));
            range.max = std::min(qmax, QuantizeBound(1.0f, outputScale, outputZeroPoint));
            return range;
        case FusedActivation::TANH:
        case FusedActivation::SIGN_BIT:
            return UnsupportedActivation(activation);
    }
    return UnsupportedActivation(activation);
}

Expected<FloatRange> ComputeFloatActivationRange(FusedActivation activation) {
    switch (activation) {
        case FusedActivation::NONE:
            // The default range is infinite on both sides, so clamping to it leaves ordinary
            // values unchanged.
            return FloatRange{};
        case FusedActivation::RELU:
            return FloatRange{0.0f, std::numeric_limits<float>::infinity()};
        case FusedActivation::RELU6:
            return FloatRange{0.0f, 6.0f};
        case FusedActivation::RELU_N1_TO_1:
            return FloatRange{-1.0f, 1.0f};
        case FusedActivation::TANH:
        case FusedActivation::SIGN_BIT:
            return UnsupportedActivation(activation);
    }
    return UnsupportedActivation(activation);
}

Expected<std::vector<QuantizedMultiplier>> ComputePerChannelMultipliers(
        float inputScale, std::span<const float> filterScales, float outputScale, int channels) {
    if (channels <= 0) {
        return InvalidArgument("failed to compute multipliers: channel count " +
                std::to_string(channels) + " is not positive");
    }
    if (filterScales.size() != 1 && filterScales.size() != static_cast<size_t>(channels)) {
        return InvalidArgument(
                "failed to compute multipliers: " + std::to_string(filterScales.size()) +
                " filter scales for " + std::to_string(channels) + " output channels");
    }
    // Input and output scales must be strictly positive, since the output scale is a divisor.
    // Filter scales get a looser test in the loop.
    auto badScale = [](float s) { return !(s > 0.0f) || !std::isfinite(s); };
    if (badScale(inputScale) || badScale(outputScale)) {
        return InvalidArgument("failed to compute multipliers: input scale " +
                std::to_string(inputScale) + " or output scale " + std::to_string(outputScale) +
                " is not positive");
    }
    std::vector<QuantizedMultiplier> result(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        const float ws = filterScales.size() == 1 ? filterScales[0] : filterScales[c];
        // A zero weight scale occurs for all-zero channels; it yields a zero multiplier.
        if (ws < 0.0f || !std::isfinite(ws)) {
            return InvalidArgument("failed to compute multipliers: filter scale " +
                    std::to_string(ws) + " of channel " + std::to_string(c) + " is invalid");
        }
        // Widening each factor before multiplying avoids float rounding ahead of the 31-bit
        // mantissa.
        const double real = static_cast<double>(inputScale) * static_cast<double>(ws) /
                static_cast<double>(outputScale);
        result[static_cast<size_t>(c)] = QuantizeMultiplier(real);
    }
    return result;
}

// The multipliers are computed only for their checks and then dropped, so both forms accept and
// reject the same arguments.
Expected<std::vector<float>> ComputePerChannelScales(
        float inputScale, std::span<const float> filterScales, float outputScale, int channels) {
    // Same validation as the fixed-point form.
    auto multipliers =
            ComputePerChannelMultipliers(inputScale, filterScales, outputScale, channels);
    if (!multipliers.ok()) return multipliers.status();
    std::vector<float> scales(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        const float ws = filterScales.size() == 1 ? filterScales[0] : filterScales[c];
        // Evaluated left to right in float; regrouping or widening it could change the last bits
        // of the scale.
        scales[static_cast<size_t>(c)] = inputScale * ws / outputScale;
    }
    return scales;
}

QuantizedMultiplier DivideMultiplierByCount(QuantizedMultiplier m, int64_t count) {
    // A count of 0, as from an empty reduced dimension, also returns here and never reaches the
    // divisions below.
    if (count <= 1) return m;
    int log2Count = 0;
    while ((int64_t{1} << (log2Count + 1)) <= count && log2Count < 62) ++log2Count;
    // Shifting left before dividing keeps mantissa bits. The cap of 32 keeps the shifted mantissa
    // inside int64, and 31 + m.shift keeps the resulting shift at -31 or above. For a real
    // multiplier of 1.0, stored as {2^30, 1}, and count 10, shift is 3 and the result is
    // {858993459, -2}, about 0.1.
    const int shift = std::min({log2Count, 32, 31 + m.shift});
    // With a count of at least 2, this happens only when m.shift is already -31 or lower, so the
    // mantissa is divided without gaining bits.
    if (shift <= 0) {
        return {static_cast<int32_t>(static_cast<int64_t>(m.multiplier) / count), m.shift};
    }
    const int64_t scaled = (static_cast<int64_t>(m.multiplier) << shift) / count;
    // Since 2^shift never exceeds count, scaled is no larger than the original mantissa and fits
    // in int32.
    return {static_cast<int32_t>(scaled), m.shift - shift};
}

}  // namespace engine::tflite
