// PAD and PADV2: surround the input with zeros (the zero point for quantized data), or for PADV2
// with the scalar value of input 2 when given; paddings are a [rank, 2] int32/int64 tensor of
// (before, after) counts. Run-time paddings make the output dynamic.

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/index_values.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"

namespace engine::tflite {
namespace {

// Pads a tensor by filling the whole output with one value and then copying the input over it as a
// block. ComputeShape turns the paddings into the output shape for both phases. Prepare uses it to
// size the output when the paddings are constant, and otherwise marks the output dynamic so that
// Eval sizes it. Eval reads the paddings again in either case, because no per-node state carries
// them over and the copy offset needs them.
Status ComputeShape(KernelContext& context, const Node& node, std::string_view verb,
        misc::IndexValues& paddings, Shape& out) {
    const Tensor& in = *context.Input(node, 0);
    const Tensor* p = context.Input(node, 1);
    RETURN_IF_ERROR(misc::ReadIndexValues(node, p, "paddings", paddings, verb));
    // The loop below reads two values per input dimension, so the table must have exactly `rank`
    // rows of two.
    if (p->Rank() != 2 || p->Dim(0) != in.Rank() || p->Dim(1) != 2) {
        return NodeError(node, verb,
                "paddings " + p->shape.ToString() + " do not fit an input of rank " +
                        std::to_string(in.Rank()));
    }
    out = in.shape;
    for (int i = 0; i < in.Rank(); ++i) {
        const int64_t before = paddings[2 * i], after = paddings[2 * i + 1];
        constexpr int64_t limit = std::numeric_limits<int32_t>::max();
        // Each count is bounded before the sum is formed, so the 64-bit addition cannot overflow;
        // bounding the sum then makes the int32 cast exact. A dimension of 5 with (1, 2) becomes
        // 8.
        if (before < 0 || after < 0 || before > limit || after > limit ||
                in.shape[i] + before + after > limit) {
            return NodeError(node, verb,
                    "invalid padding (" + std::to_string(before) + ", " + std::to_string(after) +
                            ") for dimension " + std::to_string(i));
        }
        out[i] = static_cast<int32_t>(in.shape[i] + before + after);
    }
    return Status::Ok();
}

// The pad value of PAD: zero for plain types; the output zero point (real 0) for quantized ones.
void ZeroValue(const Tensor& out, uint8_t* value) {
    // Eval passes a zeroed buffer, so returning here, or falling to the default case, leaves a pad
    // value of zero bytes.
    if (!out.IsQuantized()) return;
    const int32_t zp = out.quantization.ZeroPoint();
    switch (out.type) {
        case ElementType::UINT8:
            value[0] = static_cast<uint8_t>(zp);
            break;
        case ElementType::INT8:
            value[0] = static_cast<uint8_t>(static_cast<int8_t>(zp));
            break;
        case ElementType::INT16: {
            const int16_t v = static_cast<int16_t>(zp);
            std::memcpy(value, &v, sizeof v);
            break;
        }
        default:
            break;
    }
}

// The pad value of PADV2: input 2 when given, else the zero point of 8-bit data.
void GivenValue(KernelContext& context, const Node& node, const Tensor& out, uint8_t* value) {
    // The copy size comes from the output type, which matches the constant because Prepare
    // required both to have the input's type.
    if (const Tensor* constant = context.Input(node, 2)) {
        std::memcpy(value, constant->data, ElementSize(out.type));
    } else if (out.IsQuantized() && ElementSize(out.type) == 1) {
        // One cast serves signed and unsigned data, since it keeps the low byte: an INT8 zero
        // point of -128 is stored as 0x80.
        value[0] = static_cast<uint8_t>(out.quantization.ZeroPoint());
    }
}

template <bool GIVEN_VALUE>
Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 2, 1));
    const Tensor& in = *context.Input(node, 0);
    RETURN_IF_ERROR(misc::RequireMovableTypes(node, in, *context.Output(node, 0)));
    if constexpr (GIVEN_VALUE) {
        const Tensor* constant = context.Input(node, 2);
        // Input 2 may be absent, as only two inputs are required above. Counting elements rather
        // than checking the rank accepts both a scalar and a [1] tensor.
        if (constant != nullptr && (constant->type != in.type || constant->NumElements() != 1)) {
            return NodeError(
                    node, "prepare", "the pad value must be one element of the input's type");
        }
    }
    // Paddings computed at run time have no values to read yet, so their checks also wait for
    // Eval.
    if (!context.Input(node, 1)->isConstant) return context.MarkOutputDynamic(node.outputs[0]);
    misc::IndexValues paddings;
    Shape shape;
    RETURN_IF_ERROR(ComputeShape(context, node, "prepare", paddings, shape));
    return misc::ResizeNodeOutput(context, node, 0, shape);
}

template <bool GIVEN_VALUE>
Status Eval(KernelContext& context, const Node& node) {
    misc::IndexValues paddings;
    Shape shape;
    RETURN_IF_ERROR(ComputeShape(context, node, "eval", paddings, shape));
    // This must come before the output's shape, strides and data are used, as a dynamic output has
    // no final size until now.
    RETURN_IF_ERROR(misc::ResizeOutputIfDynamic(context, node, 0, shape));
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    const size_t elem = ElementSize(in.type);
    uint8_t value[8] = {};
    if constexpr (GIVEN_VALUE) {
        GivenValue(context, node, out, value);
    } else {
        ZeroValue(out, value);
    }
    misc::FillElements(out.data, out.NumElements(), value, elem);
    // An empty input can still give a non-empty output: shape [0] with padding (2, 1) yields three
    // pad values, already written by the fill.
    if (in.NumElements() == 0) return Status::Ok();
    int64_t outStrides[Shape::MAX_RANK], inStrides[Shape::MAX_RANK];
    misc::RowMajorStrides(out.shape.Dims(), outStrides);
    misc::RowMajorStrides(in.shape.Dims(), inStrides);
    misc::BlockCopy copy;
    int64_t offset = 0;
    for (int i = 0; i < in.Rank(); ++i) {
        copy.AddDim(in.shape[i], inStrides[i], outStrides[i]);
        // `offset` is the output element where the input's first element lands. Input [2, 3] with
        // paddings (1, 0) and (2, 1) gives output [3, 6] with strides 6 and 1, so the offset is 1
        // * 6 + 2 * 1 = 8.
        offset += paddings[2 * i] * outStrides[i];
    }
    copy.Run(in.data, static_cast<uint8_t*>(out.data) + offset * static_cast<int64_t>(elem), elem);
    return Status::Ok();
}

}  // namespace

const KernelRegistration* Register_Pad() {
    static const KernelRegistration registration{
            "PAD", nullptr, nullptr, Prepare<false>, Eval<false>};
    return &registration;
}

const KernelRegistration* Register_Padv2() {
    static const KernelRegistration registration{
            "PADV2", nullptr, nullptr, Prepare<true>, Eval<true>};
    return &registration;
}

}  // namespace engine::tflite
