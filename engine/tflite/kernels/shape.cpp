// SHAPE: the input's dimensions as a 1-D int32 or int64 tensor (the output tensor's type).

#include <cstdint>

#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"

namespace engine::tflite {
namespace {

// Writes the input's dimension sizes as data, without touching its elements. Prepare restricts the
// output type and sizes the output by the input's rank, and Eval depends on both.
Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 1, 1));
    const Tensor& out = *context.Output(node, 0);
    if (out.type != ElementType::INT32 && out.type != ElementType::INT64) {
        return misc::UnsupportedType(node, out.type);
    }
    // One entry per dimension: a 1x8x8x3 input gives length 4, a scalar gives an empty output.
    return misc::ResizeNodeOutput(context, node, 0, Shape{context.Input(node, 0)->Rank()});
}

Status Eval(KernelContext& context, const Node& node) {
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    for (int i = 0; i < in.Rank(); ++i) {
        if (out.type == ElementType::INT32) {
            out.Data<int32_t>()[i] = in.shape[i];
        } else {
            // Prepare let only INT32 and INT64 through, so this branch is INT64.
            out.Data<int64_t>()[i] = in.shape[i];
        }
    }
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(Shape, "SHAPE")

}  // namespace engine::tflite
