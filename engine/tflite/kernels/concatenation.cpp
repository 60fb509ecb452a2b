// CONCATENATION: joins inputs along an axis. uint8 inputs whose quantization differs from the
// output's are requantized in float; int8 inputs must share the output's parameters.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

// Joins tensors along one axis, in two stages that share the node's OpData. Prepare checks types
// and shapes, sizes the output and stores the outer and inner products, the activation range and
// one InputRescale per input. Eval takes the inputs in node order and interleaves their slices
// into the output, keeping a running offset along the axis. An input whose stored entry asks for
// rescaling goes through float arithmetic; the others are block-copied unchanged. A fused float
// activation is applied last, over the finished output.
struct InputRescale {
    bool needed = false;
    float scale = 1.0f;
    float bias = 0.0f;
};

struct OpData {
    int axis = 0;
    int64_t outer = 1;  // product of the dims before the axis
    int64_t inner = 1;  // product of the dims after the axis
    FloatRange floatRange;
    bool clampFloat = false;
    // Set only for 8-bit outputs; Eval reads it only on the rescaling path, so other types may
    // leave it as it is.
    int32_t zeroPointOut = 0;
    std::vector<InputRescale> rescale;
};

Status Prepare(KernelContext& context, const Node& node) {
    const fb::ConcatenationOptionsT& options = OrDefaults(OptionsOf(node).AsCONCATENATION());
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 1, 1));
    auto& d = misc::GetOpData<OpData>(node);
    const int count = static_cast<int>(node.inputs.size());
    // Presence is checked for all inputs up front, because the code below and Eval dereference
    // them without a null test.
    for (int i = 0; i < count; ++i) {
        if (context.Input(node, i) == nullptr) {
            return NodeError(node, "prepare", "input " + std::to_string(i) + " is missing");
        }
    }
    const Tensor& first = *context.Input(node, 0);
    const Tensor& out = *context.Output(node, 0);
    RETURN_IF_ERROR(misc::RequireMovableTypes(node, first, out));
    FusedActivation activation;
    RETURN_IF_ERROR(misc::ReadActivation(node, options.fusedActivationFunction, activation));
    // Eval clamps through a float pointer, so an activation on any other element type has to be
    // refused here.
    if (activation != FusedActivation::NONE && first.type != ElementType::FLOAT32) {
        return NodeUnsupported(node, "prepare", "fused activation needs float32 data");
    }
    RETURN_IF_ERROR(misc::FloatActivationRange(node, activation, d.floatRange));
    d.clampFloat = activation != FusedActivation::NONE;
    const int rank = first.Rank();
    RETURN_IF_ERROR(misc::NormalizeAxis(node, options.axis, rank, d.axis));
    // Starts as the first input's shape and serves as the reference for the others; only its axis
    // entry is replaced, once the total is known.
    Shape shape = first.shape;
    int64_t axisTotal = 0;
    for (int i = 0; i < count; ++i) {
        const Tensor& t = *context.Input(node, i);
        RETURN_IF_ERROR(misc::RequireSameType(node, t, out));
        bool match = t.Rank() == rank;
        // The rank test comes first and stops this loop from running, so t.shape[k] is not read
        // for an input of another rank. The axis itself may differ between inputs.
        for (int k = 0; match && k < rank; ++k) match = k == d.axis || t.shape[k] == shape[k];
        if (!match) {
            return NodeError(node, "prepare",
                    "input " + std::to_string(i) + " " + t.shape.ToString() + " does not match " +
                            first.shape.ToString() + " outside axis " + std::to_string(d.axis));
        }
        axisTotal += t.shape[d.axis];
    }
    // The sum is kept in 64 bits because a shape entry is int32; this check must precede the
    // narrowing cast below.
    if (axisTotal > std::numeric_limits<int32_t>::max()) {
        return NodeError(node, "prepare", "concatenated dimension is too large");
    }
    shape[d.axis] = static_cast<int32_t>(axisTotal);
    d.outer = 1;
    d.inner = 1;
    // For shapes [2,3,4] and [2,5,4] on axis 1 the result is [2,8,4], with outer = 2 and inner =
    // 4. An axis at either end leaves the matching product at 1.
    for (int k = 0; k < d.axis; ++k) d.outer *= shape[k];
    for (int k = d.axis + 1; k < rank; ++k) d.inner *= shape[k];
    // Sized for every element type, since Eval looks up an entry for each input, and it clears
    // flags left by an earlier Prepare.
    d.rescale.assign(count, {});
    if (misc::IsQuantized8(out.type)) {
        RETURN_IF_ERROR(misc::RequirePerTensorQuantization(node, out, "output"));
        const float so = out.quantization.Scale();
        d.zeroPointOut = out.quantization.ZeroPoint();
        for (int i = 0; i < count; ++i) {
            const Tensor& t = *context.Input(node, i);
            RETURN_IF_ERROR(misc::RequirePerTensorQuantization(node, t, "input"));
            const float si = t.quantization.Scale();
            const int32_t zi = t.quantization.ZeroPoint();
            // Exact float equality is intended to select the plain copy: equal parameters mean the
            // stored bytes already have the output's meaning.
            if (si == so && zi == d.zeroPointOut) continue;
            if (out.type == ElementType::INT8) {
                return NodeUnsupported(node, "prepare",
                        "int8 input " + std::to_string(i) +
                                " must share the output's scale and zero point");
            }
            InputRescale& r = d.rescale[i];
            r.needed = true;
            r.scale = si * (1.0f / so);
            // The input zero point is folded into the bias, but the output's is not. With si 0.5,
            // zi 10 and so 0.25, scale is 2 and bias is -20; a stored 12 gives 24 - 20 = 4, and
            // Eval adds the output zero point, say 3, to get 7.
            r.bias = -static_cast<float>(zi) * r.scale;
        }
    }
    return misc::ResizeNodeOutput(context, node, 0, shape);
}

Status Eval(KernelContext& context, const Node& node) {
    const auto& d = misc::GetOpData<OpData>(node);
    Tensor& out = *context.Output(node, 0);
    const size_t elem = ElementSize(out.type);
    // Chunks count elements, not bytes. In the [2,3,4] and [2,5,4] example the input chunks are 12
    // and 20 and outChunk is 32, so the second input's slices start at elements 12 and 44.
    const int64_t outChunk = static_cast<int64_t>(out.shape[d.axis]) * d.inner;
    auto* dst = static_cast<uint8_t*>(out.data);
    int64_t offset = 0;
    for (size_t i = 0; i < node.inputs.size(); ++i) {
        const Tensor& in = *context.Input(node, static_cast<int>(i));
        const int64_t chunk = static_cast<int64_t>(in.shape[d.axis]) * d.inner;
        if (d.rescale[i].needed) {
            const InputRescale& r = d.rescale[i];
            const uint8_t* src = in.Data<uint8_t>();
            for (int64_t o = 0; o < d.outer; ++o) {
                // No element size is needed in this address: Prepare lets only uint8 inputs reach
                // this branch, so elements are bytes.
                uint8_t* row = dst + o * outChunk + offset;
                for (int64_t k = 0; k < chunk; ++k) {
                    // Rounding happens before the zero point is added, and std::round takes halves
                    // away from zero. So -2.5 with zero point 5 gives -3 + 5 = 2, where rounding
                    // the sum 2.5 would give 3.
                    const float v =
                            std::round(static_cast<float>(src[o * chunk + k]) * r.scale + r.bias) +
                            static_cast<float>(d.zeroPointOut);
                    // The clamp must come before the cast, as converting a float outside the uint8
                    // range is undefined.
                    row[k] = static_cast<uint8_t>(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v));
                }
            }
        } else {
            misc::BlockCopy copy;
            copy.AddDim(d.outer, chunk, outChunk);
            copy.AddDim(chunk, 1, 1);
            // dst is a byte pointer, so the element offset is scaled here, while the strides above
            // stay in elements.
            copy.Run(in.data, dst + offset * static_cast<int64_t>(elem), elem);
        }
        // Advances for both branches; an input with a zero axis dimension adds nothing and leaves
        // the next one in place.
        offset += chunk;
    }
    if (d.clampFloat) {
        float* v = out.Data<float>();
        for (int64_t i = 0, n = out.NumElements(); i < n; ++i) {
            v[i] = ClampToRange(v[i], d.floatRange);
        }
    }
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(Concatenation, "CONCATENATION")

}  // namespace engine::tflite
