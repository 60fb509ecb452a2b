// LOGISTIC: the sigmoid 1/(1+e^-x) (float32; uint8/int8 through a 256-entry table built at
// Prepare).

#include <cmath>

#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/kernels/unary_kernel.h"

namespace engine::tflite {
namespace {

float Function(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::PrepareUnaryShape(context, node));
    const Tensor& in = *context.Input(node, 0);
    if (in.type == ElementType::FLOAT32) return Status::Ok();
    if (!misc::IsQuantized8(in.type)) return misc::UnsupportedType(node, in.type);
    misc::BuildTable(
            in, *context.Output(node, 0), misc::GetOpData<misc::UnaryOpData>(node), Function);
    return Status::Ok();
}

Status Eval(KernelContext& context, const Node& node) {
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    if (in.type == ElementType::FLOAT32) {
        misc::ApplyFloat(in, out, Function);
    } else if (misc::IsQuantized8(in.type)) {
        misc::ApplyTable(in, out, misc::GetOpData<misc::UnaryOpData>(node));
    } else {
        return misc::UnsupportedType(node, in.type, "eval");
    }
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_UNARY_REGISTRATION(Logistic, "LOGISTIC")

}  // namespace engine::tflite
