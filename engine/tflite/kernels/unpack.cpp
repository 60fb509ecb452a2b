// UNPACK: splits a tensor into `num` tensors along `axis`, dropping that dimension.

#include <cstdint>
#include <string>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

// Cuts the input into equal slices along one axis and copies each slice to its own output. Prepare
// checks the shapes and reduces the input to outer × count × inner elements, left in the node's
// OpData. Eval relies on those factors and does nothing but strided copies, so Prepare has to run
// before it for the current input shape.
struct OpData {
    int axis = 0;
    int64_t outer = 1;  // product of the dims before the axis
    int64_t inner = 1;  // product of the dims after the axis
};

Status Prepare(KernelContext& context, const Node& node) {
    const fb::UnpackOptionsT& options = OrDefaults(OptionsOf(node).AsUNPACK());
    const int count = static_cast<int>(node.outputs.size());
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 1, count));
    auto& d = misc::GetOpData<OpData>(node);
    const Tensor& in = *context.Input(node, 0);
    if (in.Rank() < 1) return NodeError(node, "prepare", "input needs at least one dimension");
    RETURN_IF_ERROR(misc::NormalizeAxis(node, options.axis, in.Rank(), d.axis));
    // The options may leave num out, and then the dimension's own size is taken. Either way it has
    // to equal the output count, because Eval uses that count as the axis size.
    const int num = options.num.value_or(in.shape[d.axis]);
    if (num != in.shape[d.axis] || num != count) {
        return NodeError(node, "prepare",
                "num " + std::to_string(num) + " must equal dimension " + std::to_string(d.axis) +
                        " of " + in.shape.ToString() + " and the " + std::to_string(count) +
                        " outputs");
    }
    Shape shape;
    // The loop multiplies into both, so they restart from 1. Shape [2, 3, 4] with axis 1 gives
    // outer 2, inner 4 and output shape [2, 4].
    d.outer = d.inner = 1;
    for (int i = 0; i < in.Rank(); ++i) {
        if (i == d.axis) continue;
        shape.PushBack(in.shape[i]);
        (i < d.axis ? d.outer : d.inner) *= in.shape[i];
    }
    for (int i = 0; i < count; ++i) {
        RETURN_IF_ERROR(misc::RequireMovableTypes(node, in, *context.Output(node, i)));
        RETURN_IF_ERROR(misc::ResizeNodeOutput(context, node, i, shape));
    }
    return Status::Ok();
}

Status Eval(KernelContext& context, const Node& node) {
    const auto& d = misc::GetOpData<OpData>(node);
    const Tensor& in = *context.Input(node, 0);
    const size_t elem = ElementSize(in.type);
    const int count = static_cast<int>(node.outputs.size());
    for (int i = 0; i < count; ++i) {
        misc::BlockCopy copy;
        // Strides count elements. For [2, 3, 4] on axis 1, output 1 starts at element 4 and takes
        // 4..7, then 16..19.
        copy.AddDim(d.outer, d.inner * count, d.inner);
        copy.AddDim(d.inner, 1, 1);
        copy.Run(static_cast<const uint8_t*>(in.data) + i * d.inner * static_cast<int64_t>(elem),
                context.Output(node, i)->data, elem);
    }
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(Unpack, "UNPACK")

}  // namespace engine::tflite
