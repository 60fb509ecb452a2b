// RELU: clamps to [0, inf) (float32, uint8, int8).

#include <limits>

#include "engine/tflite/kernels/unary_kernel.h"

namespace engine::tflite {
namespace {

Status Prepare(KernelContext& context, const Node& node) {
    return misc::PrepareClampActivation(
            context, node, 0.0f, std::numeric_limits<float>::infinity());
}

Status Eval(KernelContext& context, const Node& node) {
    return misc::EvalClampActivation(context, node);
}

}  // namespace

ENGINE_TFLITE_UNARY_REGISTRATION(Relu, "RELU")

}  // namespace engine::tflite
