// RELU_N1_TO_1: clamps to [-1, 1] (float32, uint8, int8).

#include <limits>

#include "engine/tflite/kernels/unary_kernel.h"

namespace engine::tflite {
namespace {

// Hands both stages to the shared clamp helpers: Prepare passes the bounds -1 and 1, while Eval
// passes none and so relies on Prepare having run.
Status Prepare(KernelContext& context, const Node& node) {
    return misc::PrepareClampActivation(context, node, -1.0f, 1.0f);
}

Status Eval(KernelContext& context, const Node& node) {
    return misc::EvalClampActivation(context, node);
}

}  // namespace

ENGINE_TFLITE_UNARY_REGISTRATION(ReluN1To1, "RELU_N1_TO_1")

}  // namespace engine::tflite
