// EXPAND_DIMS: inserts a size-1 dimension at the axis given by input 1 (negative counts from
// the back, rank + 1 positions).

#include <cstdint>
#include <string>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/computed_shape.h"
#include "engine/tflite/kernels/index_values.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"

namespace engine::tflite {
namespace {

// ComputeShape copies the input's dimensions and slips a 1 in at the normalized axis. It is the
// template argument of both PrepareComputedShape, which is told whether the axis tensor is
// constant, and ResizeDynamicOutput. Eval resizes first and then copies the elements as they are,
// since a size-1 dimension does not change their order.
Status ComputeShape(KernelContext& context, const Node& node, std::string_view verb, Shape& out) {
    const Tensor& in = *context.Input(node, 0);
    misc::IndexValues axis;
    RETURN_IF_ERROR(misc::ReadIndexValues(node, context.Input(node, 1), "axis", axis, verb));
    if (axis.size != 1) return NodeError(node, verb, "axis must hold one value");
    if (in.Rank() >= Shape::MAX_RANK) return NodeError(node, verb, "rank is too large");
    int position = 0;
    // The new dimension may also follow the last one, hence rank + 1: for input [2, 3], axis -1
    // becomes position 2.
    RETURN_IF_ERROR(misc::NormalizeAxis(node, axis[0], in.Rank() + 1, position, verb));
    out = Shape();
    for (int i = 0; i < in.Rank(); ++i) {
        if (i == position) out.PushBack(1);
        out.PushBack(in.shape[i]);
    }
    // The loop inserts only in front of an existing dimension, so the append case, the sole one
    // for a scalar, comes here.
    if (position == in.Rank()) out.PushBack(1);
    return Status::Ok();
}

Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 2, 1));
    RETURN_IF_ERROR(
            misc::RequireMovableTypes(node, *context.Input(node, 0), *context.Output(node, 0)));
    return misc::PrepareComputedShape<ComputeShape>(
            context, node, context.Input(node, 1)->isConstant);
}

Status Eval(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::ResizeDynamicOutput<ComputeShape>(context, node));
    misc::CopyInputToOutput(context, node);
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(ExpandDims, "EXPAND_DIMS")

}  // namespace engine::tflite
