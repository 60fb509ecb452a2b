// PACK: stacks N tensors of one shape along a new dimension `axis`.

#include <cstdint>
#include <string>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

// Joins equally shaped inputs into one output that has an extra dimension as long as the input
// count. Prepare checks the inputs, splits their shape at the axis into two element counts and
// keeps these in the per-node state. Eval depends on that state: it writes each input as `outer`
// runs of `inner` elements, interleaved with the runs of the other inputs.
struct OpData {
    int64_t outer = 1;  // product of the input dims before the axis
    int64_t inner = 1;  // product of the input dims from the axis on
};

Status Prepare(KernelContext& context, const Node& node) {
    const int count = static_cast<int>(node.inputs.size());
    // Passing `count` makes every input mandatory, so the dereferences below and in Eval need no
    // null checks.
    RETURN_IF_ERROR(misc::RequireTensors(node, context, count, 1));
    if (count < 1) return NodeError(node, "prepare", "needs at least one input");
    const int valuesCount = OrDefaults(OptionsOf(node).AsPACK()).valuesCount.value_or(count);
    if (valuesCount != count) {
        return NodeError(node, "prepare",
                "values_count " + std::to_string(valuesCount) + " does not match " +
                        std::to_string(count) + " inputs");
    }
    auto& d = misc::GetOpData<OpData>(node);
    const Tensor& first = *context.Input(node, 0);
    const Tensor& out = *context.Output(node, 0);
    RETURN_IF_ERROR(misc::RequireMovableTypes(node, first, out));
    // The output has one dimension more than the inputs, and it too must fit in a Shape.
    if (first.Rank() >= Shape::MAX_RANK) return NodeError(node, "prepare", "rank is too large");
    int axis = 0;
    // The axis indexes the output, hence rank + 1: for 2-D inputs, -1 becomes 2, after the last
    // input dimension.
    RETURN_IF_ERROR(misc::NormalizeAxis(
            node, OrDefaults(OptionsOf(node).AsPACK()).axis, first.Rank() + 1, axis));
    for (int i = 1; i < count; ++i) {
        const Tensor& t = *context.Input(node, i);
        RETURN_IF_ERROR(misc::RequireSameType(node, t, first));
        if (t.shape != first.shape) {
            return NodeError(node, "prepare",
                    "input " + std::to_string(i) + " " + t.shape.ToString() + " differs from " +
                            first.shape.ToString());
        }
    }
    Shape shape;
    d.outer = d.inner = 1;
    for (int i = 0; i < first.Rank(); ++i) {
        if (i == axis) shape.PushBack(count);
        shape.PushBack(first.shape[i]);
        (i < axis ? d.outer : d.inner) *= first.shape[i];
    }
    // The loop stops before this axis; `inner` is then still 1, so single elements interleave.
    if (axis == first.Rank()) shape.PushBack(count);
    return misc::ResizeNodeOutput(context, node, 0, shape);
}

Status Eval(KernelContext& context, const Node& node) {
    const auto& d = misc::GetOpData<OpData>(node);
    Tensor& out = *context.Output(node, 0);
    const size_t elem = ElementSize(out.type);
    const int count = static_cast<int>(node.inputs.size());
    for (int i = 0; i < count; ++i) {
        misc::BlockCopy copy;
        // Two [2, 3] inputs on axis 1 give outer 2 and inner 3: input 1 starts at element 3 and
        // its second run lands at 9.
        copy.AddDim(d.outer, d.inner, d.inner * count);
        copy.AddDim(d.inner, 1, 1);
        copy.Run(context.Input(node, i)->data,
                static_cast<uint8_t*>(out.data) + i * d.inner * static_cast<int64_t>(elem), elem);
    }
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(Pack, "PACK")

}  // namespace engine::tflite
