// ARG_MAX: index of the largest value along an axis (first index on ties), as int32 or int64
// per the output tensor; quantized inputs compare raw integers.

#include <cstdint>
#include <string>

#include "engine/tflite/kernels/index_values.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"

namespace engine::tflite {
namespace {

// Finds, for every position outside one axis, where along that axis the largest element sits.
// Prepare checks the types and, when the axis tensor is constant, fixes the output shape at once;
// otherwise the output is marked dynamic and Eval sizes it. Both steps resolve the axis through
// ComputeAxis, and nothing is kept between them. Eval then selects the element type, Dispatch the
// index type, and Run does the search.
Status ComputeAxis(KernelContext& context, const Node& node, std::string_view verb, int& axis) {
    const Tensor& in = *context.Input(node, 0);
    misc::IndexValues value;
    RETURN_IF_ERROR(misc::ReadIndexValues(node, context.Input(node, 1), "axis", value, verb));
    if (value.size != 1) return NodeError(node, verb, "axis must hold one value");
    return misc::NormalizeAxis(node, value[0], in.Rank(), axis, verb);
}

// Removes one dimension: [2,3,4] with axis 1 gives [2,4], and a rank-1 input gives a shape without
// dimensions.
Shape ReducedShape(const Shape& in, int axis) {
    Shape out;
    for (int i = 0; i < in.Rank(); ++i) {
        if (i != axis) out.PushBack(in[i]);
    }
    return out;
}

Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 2, 1));
    const Tensor& in = *context.Input(node, 0);
    const Tensor& out = *context.Output(node, 0);
    // Dispatch treats any output that is not INT32 as int64, so other types have to be refused
    // here.
    if (out.type != ElementType::INT32 && out.type != ElementType::INT64) {
        return misc::UnsupportedType(node, out.type);
    }
    switch (in.type) {
        case ElementType::FLOAT32:
        case ElementType::UINT8:
        case ElementType::INT8:
        case ElementType::INT16:
        case ElementType::INT32:
        case ElementType::INT64:
        case ElementType::BOOL:
            break;
        default:
            return misc::UnsupportedType(node, in.type);
    }
    if (in.Rank() < 1) return NodeError(node, "prepare", "input needs at least one dimension");
    // Without the axis value no shape can be worked out, so a bad run-time axis is reported by
    // Eval instead of here.
    if (!context.Input(node, 1)->isConstant) return context.MarkOutputDynamic(node.outputs[0]);
    int axis = 0;
    RETURN_IF_ERROR(ComputeAxis(context, node, "prepare", axis));
    return misc::ResizeNodeOutput(context, node, 0, ReducedShape(in.shape, axis));
}

// Views the input as outer x n x inner. For [2,3,4] and axis 1 that is 2 x 3 x 4, so neighbours
// along the axis lie 4 elements apart.
template <typename T, typename TOut>
void Run(const Tensor& in, Tensor& out, int axis) {
    int64_t outer = 1, inner = 1;
    for (int i = 0; i < axis; ++i) outer *= in.shape[i];
    for (int i = axis + 1; i < in.Rank(); ++i) inner *= in.shape[i];
    const int64_t n = in.shape[axis];
    const T* src = in.Data<T>();
    TOut* dst = out.Data<TOut>();
    for (int64_t o = 0; o < outer; ++o) {
        const T* block = src + o * n * inner;
        for (int64_t k = 0; k < inner; ++k) {
            int64_t best = 0;
            // Reads element 0 without a check, which relies on Eval having refused an axis of
            // length 0.
            T bestValue = block[k];
            for (int64_t i = 1; i < n; ++i) {
                const T v = block[i * inner + k];
                // The strict comparison keeps the first of equal values. For floats, a NaN at
                // index 0 stays the result because nothing compares greater, while later NaNs are
                // passed over.
                if (v > bestValue) {
                    bestValue = v;
                    best = i;
                }
            }
            dst[o * inner + k] = static_cast<TOut>(best);
        }
    }
}

template <typename T>
void Dispatch(const Tensor& in, Tensor& out, int axis) {
    if (out.type == ElementType::INT32) {
        Run<T, int32_t>(in, out, axis);
    } else {
        Run<T, int64_t>(in, out, axis);
    }
}

Status Eval(KernelContext& context, const Node& node) {
    int axis = 0;
    RETURN_IF_ERROR(ComputeAxis(context, node, "eval", axis));
    const Tensor& in = *context.Input(node, 0);
    RETURN_IF_ERROR(misc::ResizeOutputIfDynamic(context, node, 0, ReducedShape(in.shape, axis)));
    Tensor& out = *context.Output(node, 0);
    if (in.shape[axis] == 0) return NodeError(node, "eval", "cannot reduce an empty axis");
    switch (in.type) {
        case ElementType::FLOAT32:
            Dispatch<float>(in, out, axis);
            break;
        case ElementType::UINT8:
            Dispatch<uint8_t>(in, out, axis);
            break;
        case ElementType::INT8:
            Dispatch<int8_t>(in, out, axis);
            break;
        case ElementType::INT16:
            Dispatch<int16_t>(in, out, axis);
            break;
        case ElementType::INT32:
            Dispatch<int32_t>(in, out, axis);
            break;
        case ElementType::INT64:
            Dispatch<int64_t>(in, out, axis);
            break;
        case ElementType::BOOL:
            // Booleans are compared as bytes, so with 0 and 1 stored the result is the first true
            // element, or 0 if there is none.
            Dispatch<uint8_t>(in, out, axis);
            break;
        default:
            return misc::UnsupportedType(node, in.type, "eval");
    }
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(ArgMax, "ARG_MAX")

}  // namespace engine::tflite
