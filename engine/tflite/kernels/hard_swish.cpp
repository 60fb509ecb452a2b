// HARD_SWISH: x·relu6(x + 3)/6 (float32; uint8/int8 in 16-bit fixed point).

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/tflite/kernels/element_dispatch.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/kernels/unary_kernel.h"

namespace engine::tflite {
namespace {

// Q15 form of a Q31 multiplier: rounded to the upper 16 bits, saturating.
int16_t ToQ15(int32_t m) {
    // Near the top of the range the rounding term would overflow int32, so the result is pinned to
    // 32767. Elsewhere 2^30, which is 0.5 in Q31, becomes 16384, which is 0.5 in Q15.
    if (m >= std::numeric_limits<int32_t>::max() - (1 << 15)) return 32767;
    return static_cast<int16_t>((m + (1 << 15)) >> 16);
}

int16_t SaturatingRoundingDoublingHighMul16(int16_t a, int16_t b) {
    // The one product that does not fit: -1 times -1 in Q15 would be 32768.
    if (a == -32768 && b == -32768) return 32767;
    const int32_t ab = static_cast<int32_t>(a) * b;
    // The division truncates towards zero, so the rounding term has to follow the sign of the
    // product.
    const int32_t nudge = ab >= 0 ? (1 << 14) : (1 - (1 << 14));
    return static_cast<int16_t>((ab + nudge) / (1 << 15));
}

int16_t SaturatingLeftShift16(int16_t v, int shift) {
    const int32_t r = static_cast<int32_t>(v) * (1 << shift);
    return static_cast<int16_t>(std::clamp<int32_t>(r, -32768, 32767));
}

Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::PrepareUnaryShape(context, node));
    const Tensor& in = *context.Input(node, 0);
    const Tensor& out = *context.Output(node, 0);
    if (in.type == ElementType::FLOAT32) return Status::Ok();
    if (!misc::IsQuantized8(in.type)) return misc::UnsupportedType(node, in.type);
    auto& d = misc::GetOpData<misc::UnaryOpData>(node);
    d.zeroPointIn = in.quantization.ZeroPoint();
    d.zeroPointOut = out.quantization.ZeroPoint();
    // Eval multiplies the centred input by 128 for extra precision, so one step of that value is
    // worth 1/128 of the input scale.
    const float hiresScale = in.quantization.Scale() / 128.0f;
    // In this scale 32768 stands for 3, so the interval [-3, 3] fills the int16 range.
    const float reluishScale = 3.0f / 32768.0f;
    QuantizedMultiplier outMult;
    RETURN_IF_ERROR(misc::CheckedMultiplier(
            node, static_cast<double>(hiresScale) / out.quantization.Scale(), outMult));
    QuantizedMultiplier reluMult;
    RETURN_IF_ERROR(misc::CheckedMultiplier(
            node, static_cast<double>(hiresScale) / reluishScale, reluMult));
    // Eval applies outputShift only as a right shift by its negation, so a positive value has to
    // be refused here.
    if (outMult.shift > 0) {
        return NodeUnsupported(node, "prepare",
                "output scale is too small for the input scale (s_in/128/s_out >= 1)");
    }
    d.outputMult16 = ToQ15(outMult.multiplier);
    d.outputShift = outMult.shift;
    d.reluishMult16 = ToQ15(reluMult.multiplier);
    d.reluishShift = reluMult.shift;
    return Status::Ok();
}

// Uses relu6(x + 3) / 6 = (clamp(x / 3, -1, 1) + 1) / 2. vOut is x in steps of the output scale
// before the final shift, reluish is the clamped x / 3 in Q15, and their product after the mapping
// to [0, 1] is the result.
template <typename T>
void EvalQuantized(const Tensor& in, Tensor& out, const misc::UnaryOpData& d) {
    misc::ApplyQuantized<T>(in, out, [&d](int32_t q) {
        // With the zero point inside the 8-bit range the difference is at most 255 in size, and
        // 255 * 128 = 32640 fits int16.
        const int16_t v = static_cast<int16_t>((q - d.zeroPointIn) * 128);
        const int16_t vOut = SaturatingRoundingDoublingHighMul16(v, d.outputMult16);
        int16_t reluish = v;
        if (d.reluishShift > 0) {
            // One bit of the left shift is held back until after the multiply. Both shifts
            // saturate, so large inputs end at -32768 or 32767, and this serves as the relu6
            // clamp.
            reluish = SaturatingLeftShift16(reluish, d.reluishShift - 1);
            reluish = SaturatingRoundingDoublingHighMul16(reluish, d.reluishMult16);
            reluish = SaturatingLeftShift16(reluish, 1);
        } else {
            reluish = SaturatingRoundingDoublingHighMul16(reluish, d.reluishMult16);
            if (d.reluishShift < 0) {
                reluish = static_cast<int16_t>(RoundingDivideByPOT(reluish, -d.reluishShift));
            }
        }
        // Map [-1, 1] in Q15 to [0, 1].
        const int32_t relu01 = (static_cast<int32_t>(reluish) + 32768) >> 1;
        // Doubling high multiply without rounding (both factors are never -32768 here).
        const int32_t product = (relu01 * static_cast<int32_t>(vOut)) / (1 << 15);
        // When reluish is -32768, relu01 and the product are 0 and the result is exactly the
        // output zero point.
        return RoundingDivideByPOT(product, -d.outputShift) + d.zeroPointOut;
    });
}

Status Eval(KernelContext& context, const Node& node) {
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    const auto& d = misc::GetOpData<misc::UnaryOpData>(node);
    return misc::DispatchFloatOrQuantized8(
            node, in.type,
            [&] {
                // At x = 1 this is 1 * 4 / 6, about 0.667; from x = 3 upwards the factor is 6 / 6
                // and x passes through.
                misc::ApplyFloat(in, out, [](float x) {
                    return x * std::min(6.0f, std::max(0.0f, x + 3.0f)) / 6.0f;
                });
            },
            [&](auto type) { EvalQuantized<decltype(type)>(in, out, d); });
}

}  // namespace

ENGINE_TFLITE_UNARY_REGISTRATION(HardSwish, "HARD_SWISH")

}  // namespace engine::tflite
