// QUANTIZE: float32 -> uint8/int8/int16 (round(x / s) + zp, per-tensor or per-channel), or
// requantization between 8/16-bit types with a fixed-point multiplier s_in / s_out.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"

namespace engine::tflite {
namespace {

// Quantizes float input, or rescales one 8/16-bit integer type to another. Prepare checks the
// output's scales and zero points and, for integer input only, stores the input zero point and the
// multiplier here. Eval selects the output type and Dispatch the input type, ending in FromFloat
// or Requantize. FromFloat ignores this struct and reads its scales from the output tensor,
// whereas Requantize needs the values Prepare stored.
struct OpData {
    QuantizedMultiplier mult;  // requantization only
    int32_t zeroPointIn = 0;
};

bool IsQuantizedInteger(ElementType t) {
    return t == ElementType::UINT8 || t == ElementType::INT8 || t == ElementType::INT16;
}

Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 1, 1));
    const Tensor& in = *context.Input(node, 0);
    const Tensor& out = *context.Output(node, 0);
    if (!IsQuantizedInteger(out.type)) return misc::UnsupportedType(node, out.type);
    const Quantization& q = out.quantization;
    // FromFloat indexes scales and zero points with the same channel number, so the two lists must
    // have equal length.
    if (!q.IsQuantized() || q.zeroPoint.size() != q.scale.size()) {
        return NodeError(node, "prepare", "output needs quantization parameters");
    }
    for (float s : q.scale) {
        // Written as a negation so that NaN fails too; FromFloat divides by these scales.
        if (!(s > 0.0f) || !std::isfinite(s)) {
            return NodeError(node, "prepare", "output scales must be positive");
        }
    }
    const int64_t qmin = out.type == ElementType::UINT8 ? 0
            : out.type == ElementType::INT8             ? -128
                                                        : -32768;
    const int64_t qmax = out.type == ElementType::UINT8 ? 255
            : out.type == ElementType::INT8             ? 127
                                                        : 32767;
    // A zero point within a 16-bit range is also exactly representable in float, which FromFloat
    // relies on when it adds it.
    for (int64_t zp : q.zeroPoint) {
        if (zp < qmin || zp > qmax) {
            return NodeError(node, "prepare",
                    "output zero point " + std::to_string(zp) + " is outside the range of " +
                            ElementTypeName(out.type));
        }
    }
    // Per-channel output is accepted for float input only, because requantization holds a single
    // multiplier. The dimension is range-checked before it indexes the input shape.
    if (q.IsPerChannel()) {
        if (in.type != ElementType::FLOAT32 || q.quantizedDimension < 0 ||
                q.quantizedDimension >= in.Rank() ||
                in.shape[q.quantizedDimension] != static_cast<int32_t>(q.scale.size())) {
            return NodeError(node, "prepare",
                    "per-channel parameters do not match the input " + in.shape.ToString());
        }
    }
    if (in.type == ElementType::FLOAT32) {
        // nothing to precompute
    } else if (IsQuantizedInteger(in.type)) {
        RETURN_IF_ERROR(misc::RequirePerTensorQuantization(node, in, "input"));
        auto& d = misc::GetOpData<OpData>(node);
        d.zeroPointIn = in.quantization.ZeroPoint();
        // The ratio is taken in double. An input scale of 0.5 and an output scale of 0.25 give 2,
        // so one input step becomes two output steps.
        RETURN_IF_ERROR(misc::CheckedMultiplier(
                node, static_cast<double>(in.quantization.Scale()) / q.Scale(), d.mult));
    } else {
        return misc::UnsupportedType(node, in.type);
    }
    return misc::ResizeNodeOutput(context, node, 0, in.shape);
}

// Each value becomes round(x / scale) + zp, with halves rounded away from zero. For x = 1.3, scale
// 0.5 and zero point 3, the quotient 2.6 rounds to 3 and the result is 6.
template <typename T>
void FromFloat(const Tensor& in, Tensor& out) {
    const Quantization& q = out.quantization;
    const int64_t n = in.NumElements();
    const float* src = in.Data<float>();
    T* dst = out.Data<T>();
    constexpr float qmin = static_cast<float>(std::numeric_limits<T>::min());
    constexpr float qmax = static_cast<float>(std::numeric_limits<T>::max());
    // Channel c covers runs of `inner` elements, repeating every channels·inner elements.
    int64_t inner = 1;
    const int64_t channels = static_cast<int64_t>(q.scale.size());
    if (q.IsPerChannel()) {
        // For shape {2,3,4} quantized along dimension 1, inner is 4. Element 17 gives 17 / 4 = 4,
        // and 4 % 3 = 1, so it uses channel 1.
        for (int i = q.quantizedDimension + 1; i < in.Rank(); ++i) inner *= in.shape[i];
    } else {
        inner = n;
    }
    for (int64_t i = 0; i < n; ++i) {
        // With a single scale the channel is 0 and the two integer divisions are skipped.
        const int64_t c = channels > 1 ? (i / inner) % channels : 0;
        const float scale = q.scale[c];
        const float zp = static_cast<float>(q.zeroPoint[c]);
        float r = std::round(src[i] / scale);
        // NaN is encoded as the zero point, that is real 0; converting a NaN to an integer would
        // be undefined.
        if (std::isnan(r)) r = 0.0f;
        // Clamping happens in float, before the cast, because casting an out-of-range float is
        // undefined. Infinities therefore land on the type's limits.
        const float v = std::min(std::max(r + zp, qmin), qmax);
        dst[i] = static_cast<T>(v);
    }
}

template <typename TIn, typename TOut>
void Requantize(const Tensor& in, Tensor& out, const OpData& d) {
    const int64_t n = in.NumElements();
    const TIn* src = in.Data<TIn>();
    TOut* dst = out.Data<TOut>();
    const int32_t zpOut = out.quantization.ZeroPoint();
    constexpr int32_t qmin = std::numeric_limits<TOut>::min();
    constexpr int32_t qmax = std::numeric_limits<TOut>::max();
    for (int64_t i = 0; i < n; ++i) {
        // Centres the input, rescales it, then shifts to the output zero point. An input of 10
        // with zero point 0, multiplier 2 and output zero point -5 gives 15.
        const int32_t r = MultiplyByQuantizedMultiplier(
                                  static_cast<int32_t>(src[i]) - d.zeroPointIn, d.mult) +
                zpOut;
        dst[i] = static_cast<TOut>(std::clamp(r, qmin, qmax));
    }
}

// The output type is already fixed by Eval, so this switch only resolves the input type. Each
// integer pair gets its own Requantize loop, with limits known at compile time.
template <typename TOut>
Status Dispatch(const Node& node, const Tensor& in, Tensor& out, const OpData& d) {
    switch (in.type) {
        case ElementType::FLOAT32:
            FromFloat<TOut>(in, out);
            return Status::Ok();
        case ElementType::UINT8:
            Requantize<uint8_t, TOut>(in, out, d);
            return Status::Ok();
        case ElementType::INT8:
            Requantize<int8_t, TOut>(in, out, d);
            return Status::Ok();
        case ElementType::INT16:
            Requantize<int16_t, TOut>(in, out, d);
            return Status::Ok();
        // Prepare lets through only float32 and the three integer types above, so this is reached
        // only if the tensor's type differs from the one it checked.
        default:
            return misc::UnsupportedType(node, in.type, "eval");
    }
}

Status Eval(KernelContext& context, const Node& node) {
    const auto& d = misc::GetOpData<OpData>(node);
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    switch (out.type) {
        case ElementType::UINT8:
            return Dispatch<uint8_t>(node, in, out, d);
        case ElementType::INT8:
            return Dispatch<int8_t>(node, in, out, d);
        case ElementType::INT16:
            return Dispatch<int16_t>(node, in, out, d);
        default:
            return misc::UnsupportedType(node, out.type, "eval");
    }
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(Quantize, "QUANTIZE")

}  // namespace engine::tflite
