// SOFTMAX: exp((x - max)·beta) normalised over the last dimension (float32; uint8/int8 input
// with uint8/int8 output through an exp table built at Prepare).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

// Turns each row along the last dimension into weights that sum to about 1. Prepare fills this
// struct, and Eval only reads it, so Prepare must run first. Float input uses beta alone and
// computes exp directly; 8-bit input looks its weights up in exps and uses the output scale and
// zero point to requantize. Both paths work relative to the row maximum.
struct OpData {
    float beta = 0.0f;
    // exps[255 - k] = exp(-s_in·beta·k): the weight of a value k steps below the row maximum.
    std::array<float, 256> exps{};
    float outputScale = 1.0f;
    int32_t zeroPointOut = 0;
};

Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 1, 1));
    auto& d = misc::GetOpData<OpData>(node);
    const Tensor& in = *context.Input(node, 0);
    const Tensor& out = *context.Output(node, 0);
    d.beta = OrDefaults(OptionsOf(node).AsSOFTMAX()).beta.value_or(0.0f);
    if (in.Rank() < 1) return NodeError(node, "prepare", "input must have at least one dimension");
    if (in.type == ElementType::FLOAT32) {
        RETURN_IF_ERROR(misc::RequireSameType(node, in, out));
    } else if (misc::IsQuantized8(in.type)) {
        // Input and output may differ in signedness; Eval has a variant for each of the four
        // pairings.
        if (!misc::IsQuantized8(out.type)) return misc::UnsupportedType(node, out.type);
        RETURN_IF_ERROR(misc::RequirePerTensorQuantization(node, in, "input"));
        RETURN_IF_ERROR(misc::RequirePerTensorQuantization(node, out, "output"));
        // The input's zero point is not needed, because only differences between values of a row
        // enter the result.
        const float scaledBeta = in.quantization.Scale() * d.beta;
        for (int k = 0; k < 256; ++k) {
            // The 256 entries cover each possible distance between two 8-bit values. With
            // scaledBeta = 0.1, a value 10 steps below the maximum has its weight exp(-1), about
            // 0.368, in exps[245].
            d.exps[255 - k] = std::exp(-scaledBeta * static_cast<float>(k));
        }
        d.outputScale = out.quantization.Scale();
        d.zeroPointOut = out.quantization.ZeroPoint();
    } else {
        return misc::UnsupportedType(node, in.type);
    }
    return misc::ResizeNodeOutput(context, node, 0, in.shape);
}

void EvalFloat(const Tensor& in, Tensor& out, float beta) {
    const int64_t depth = in.Dim(-1);
    // Avoids dividing by a zero depth; src[0] below also needs at least one element per row.
    const int64_t rows = depth == 0 ? 0 : in.NumElements() / depth;
    const float* src = in.Data<float>();
    float* dst = out.Data<float>();
    for (int64_t r = 0; r < rows; ++r, src += depth, dst += depth) {
        float maxValue = src[0];
        for (int64_t i = 1; i < depth; ++i) maxValue = std::max(maxValue, src[i]);
        float sum = 0.0f;
        for (int64_t i = 0; i < depth; ++i) {
            // Subtracting the maximum keeps the exponent at or below 0 for a positive beta, so exp
            // cannot overflow; the largest element contributes exactly 1, so the sum is not zero.
            dst[i] = std::exp((src[i] - maxValue) * beta);
            sum += dst[i];
        }
        for (int64_t i = 0; i < depth; ++i) dst[i] /= sum;
    }
}

template <typename TIn, typename TOut>
void EvalQuantized(const Tensor& in, Tensor& out, const OpData& d) {
    const int64_t depth = in.Dim(-1);
    const int64_t rows = depth == 0 ? 0 : in.NumElements() / depth;
    const TIn* src = in.Data<TIn>();
    TOut* dst = out.Data<TOut>();
    constexpr int32_t qmin = std::numeric_limits<TOut>::min();
    constexpr int32_t qmax = std::numeric_limits<TOut>::max();
    for (int64_t r = 0; r < rows; ++r, src += depth, dst += depth) {
        int32_t maxValue = src[0];
        for (int64_t i = 1; i < depth; ++i) maxValue = std::max<int32_t>(maxValue, src[i]);
        // Works for signed values too: with int8 max = -20, base is 275 and q = -30 reads
        // exps[245], 10 steps down. As max - q lies in 0 to 255, the index stays inside the table.
        const int32_t base = 255 - maxValue;  // exps[base + q] = exp(-s·beta·(max - q))
        float sum = 0.0f;
        for (int64_t i = 0; i < depth; ++i) sum += d.exps[base + src[i]];
        // Merges normalising and requantizing into one factor. Two equal values give sum = 2; at
        // an output scale of 1/256, inv is 128 and both become 128 plus the zero point.
        const float inv = 1.0f / (sum * d.outputScale);
        for (int64_t i = 0; i < depth; ++i) {
            const int32_t q =
                    static_cast<int32_t>(std::round(d.exps[base + src[i]] * inv)) + d.zeroPointOut;
            // The clamp matters at the top: a value holding the whole weight gives 256 at scale
            // 1/256, which uint8 with zero point 0 must store as 255.
            dst[i] = static_cast<TOut>(std::clamp(q, qmin, qmax));
        }
    }
}

Status Eval(KernelContext& context, const Node& node) {
    const auto& d = misc::GetOpData<OpData>(node);
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    // The input type is resolved by the switch and the output type by this flag; Prepare admits
    // just the two 8-bit output types for quantized input.
    const bool outU8 = out.type == ElementType::UINT8;
    switch (in.type) {
        case ElementType::FLOAT32:
            EvalFloat(in, out, d.beta);
            return Status::Ok();
        case ElementType::UINT8:
            outU8 ? EvalQuantized<uint8_t, uint8_t>(in, out, d)
                  : EvalQuantized<uint8_t, int8_t>(in, out, d);
            return Status::Ok();
        case ElementType::INT8:
            outU8 ? EvalQuantized<int8_t, uint8_t>(in, out, d)
                  : EvalQuantized<int8_t, int8_t>(in, out, d);
            return Status::Ok();
        default:
            return misc::UnsupportedType(node, in.type, "eval");
    }
}

}  // namespace

const KernelRegistration* Register_Softmax() {
    // A function-local static is built on the first call and lives until the program ends, so the
    // returned pointer stays valid and callers must not delete it. The allocation and deletion
    // hooks must name the same OpData type that Prepare and Eval fetch.
    static const KernelRegistration registration{
            "SOFTMAX", misc::NewOpData<OpData>, misc::DeleteOpData<OpData>, Prepare, Eval};
    return &registration;
}

}  // namespace engine::tflite
