// SPLIT: inputs (axis, value); cuts `value` into num_splits equal parts along the axis. A
// run-time axis makes the outputs dynamic.

#include <cstdint>
#include <string>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/index_values.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

// Copies equal slices of one tensor into the node's outputs, viewing the input as outer × axis ×
// inner. Plan turns the axis and the input shape into that view and into the shape the outputs
// share. Prepare runs it when the axis is constant, and Eval runs it again because the geometry is
// not kept between the two. Eval then makes one strided copy per output.
struct Geometry {
    int64_t outer = 1, part = 0, inner = 1;  // part = slice length along the axis
    Shape shape;                             // shape of every output
};

// Fails unless the axis tensor holds one value and the split count equals the number of outputs
// and divides the dimension. For [2,6,3] cut in 3 along axis 1, outer is 2, part is 2 and inner is
// 3.
Status Plan(KernelContext& context, const Node& node, std::string_view verb, Geometry& g) {
    const Tensor& in = *context.Input(node, 1);
    misc::IndexValues axisValue;
    RETURN_IF_ERROR(misc::ReadIndexValues(node, context.Input(node, 0), "axis", axisValue, verb));
    if (axisValue.size != 1) return NodeError(node, verb, "axis must hold one value");
    int axis = 0;
    RETURN_IF_ERROR(misc::NormalizeAxis(node, axisValue[0], in.Rank(), axis, verb));
    const int count = static_cast<int>(node.outputs.size());
    const int splits = OrDefaults(OptionsOf(node).AsSPLIT()).numSplits.value_or(count);
    // The sign check comes before the modulo, so a count of zero is reported instead of dividing
    // by zero. A dimension of size 0 passes and gives empty parts.
    if (splits != count || splits <= 0 || in.shape[axis] % splits != 0) {
        return NodeError(node, verb,
                "cannot split dimension " + std::to_string(axis) + " of " + in.shape.ToString() +
                        " into " + std::to_string(splits) + " parts for " + std::to_string(count) +
                        " outputs");
    }
    g.shape = in.shape;
    g.shape[axis] = in.shape[axis] / splits;
    g.part = g.shape[axis];
    g.outer = g.inner = 1;
    for (int i = 0; i < axis; ++i) g.outer *= in.shape[i];
    for (int i = axis + 1; i < in.Rank(); ++i) g.inner *= in.shape[i];
    return Status::Ok();
}

Status Prepare(KernelContext& context, const Node& node) {
    const int count = static_cast<int>(node.outputs.size());
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 2, count));
    for (int i = 0; i < count; ++i) {
        RETURN_IF_ERROR(
                misc::RequireMovableTypes(node, *context.Input(node, 1), *context.Output(node, i)));
    }
    if (!context.Input(node, 0)->isConstant) {
        for (int i = 0; i < count; ++i) {
            RETURN_IF_ERROR(context.MarkOutputDynamic(node.outputs[i]));
        }
        return Status::Ok();
    }
    Geometry g;
    RETURN_IF_ERROR(Plan(context, node, "prepare", g));
    for (int i = 0; i < count; ++i) {
        RETURN_IF_ERROR(misc::ResizeNodeOutput(context, node, i, g.shape));
    }
    return Status::Ok();
}

Status Eval(KernelContext& context, const Node& node) {
    Geometry g;
    RETURN_IF_ERROR(Plan(context, node, "eval", g));
    const Tensor& in = *context.Input(node, 1);
    const size_t elem = ElementSize(in.type);
    const int count = static_cast<int>(node.outputs.size());
    const int64_t chunk = g.part * g.inner;
    for (int i = 0; i < count; ++i) {
        // A dynamic output must be sized for this run before its data pointer is read below.
        RETURN_IF_ERROR(misc::ResizeOutputIfDynamic(context, node, i, g.shape));
        misc::BlockCopy copy;
        // Consecutive chunks of one output lie a whole axis apart in the input and are packed in
        // the output. With [2,6,3] in 3 parts, chunk is 6, so output 1 takes elements 6 to 11 and
        // 24 to 29.
        copy.AddDim(g.outer, chunk * count, chunk);
        copy.AddDim(chunk, 1, 1);
        copy.Run(static_cast<const uint8_t*>(in.data) + i * chunk * static_cast<int64_t>(elem),
                context.Output(node, i)->data, elem);
    }
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(Split, "SPLIT")

}  // namespace engine::tflite
