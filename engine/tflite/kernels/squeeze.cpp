// SQUEEZE: drops the listed size-1 dimensions (all of them when the list is empty).

#include <cstdint>
#include <string>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

// Removes size-1 dimensions from a shape while leaving the elements and their order alone. Prepare
// works out the smaller shape and rejects a listed dimension whose size is not 1. Eval then only
// has to copy the data across.
Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 1, 1));
    const Tensor& in = *context.Input(node, 0);
    RETURN_IF_ERROR(misc::RequireMovableTypes(node, in, *context.Output(node, 0)));
    const std::vector<int32_t> dims = OrDefaults(OptionsOf(node).AsSQUEEZE()).squeezeDims;
    bool drop[Shape::MAX_RANK] = {};
    for (int32_t d : dims) {
        int axis = 0;
        RETURN_IF_ERROR(misc::NormalizeAxis(node, d, in.Rank(), axis));
        if (in.shape[axis] != 1) {
            return NodeError(node, "prepare",
                    "dimension " + std::to_string(d) + " of " + in.shape.ToString() + " is not 1");
        }
        // Flags are indexed by the normalized axis, so a dimension listed twice is dropped once.
        drop[axis] = true;
    }
    Shape out;
    for (int i = 0; i < in.Rank(); ++i) {
        // An empty list turns [1,3,1] into [3], while a list holding just 0 gives [3,1].
        const bool squeeze = dims.empty() ? in.shape[i] == 1 : drop[i];
        if (!squeeze) out.PushBack(in.shape[i]);
    }
    return misc::ResizeNodeOutput(context, node, 0, out);
}

Status Eval(KernelContext& context, const Node& node) {
    misc::CopyInputToOutput(context, node);
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(Squeeze, "SQUEEZE")

}  // namespace engine::tflite
