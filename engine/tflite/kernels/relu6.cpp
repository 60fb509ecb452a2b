// RELU6: clamps to [0, 6] (float32, uint8, int8).

#include <limits>

#include "engine/tflite/kernels/unary_kernel.h"

namespace engine::tflite {
namespace {

Status Prepare(KernelContext& context, const Node& node) {
    return misc::PrepareClampActivation(context, node, 0.0f, 6.0f);
}

Status Eval(KernelContext& context, const Node& node) {
    return misc::EvalClampActivation(context, node);
}

}  // namespace

ENGINE_TFLITE_UNARY_REGISTRATION(Relu6, "RELU6")

}  // namespace engine::tflite
