// EXP: e^x, element-wise on float32.

#include <cmath>

#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/unary_kernel.h"

namespace engine::tflite {
namespace {

Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::PrepareUnaryShape(context, node));
    const ElementType type = context.Input(node, 0)->type;
    return type == ElementType::FLOAT32 ? Status::Ok() : misc::UnsupportedType(node, type);
}

Status Eval(KernelContext& context, const Node& node) {
    misc::ApplyFloat(
            *context.Input(node, 0), *context.Output(node, 0), [](float x) { return std::exp(x); });
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_UNARY_REGISTRATION(Exp, "EXP")

}  // namespace engine::tflite
