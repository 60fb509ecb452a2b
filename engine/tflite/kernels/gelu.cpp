// GELU: x·Φ(x), exact (erf) or with the tanh approximation (float32; uint8/int8 through a
// 256-entry table built at Prepare).

#include <cmath>

#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/kernels/unary_kernel.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

// The exact and the tanh formula are plain float functions, and the option that Prepare stores
// selects one of them. For 8-bit input the choice goes into the table built in Prepare, and Eval
// only applies that table. Float32 input has no table, so Eval reads the flag again and computes
// the formula for each element.
float GeluExact(float x) {
    return 0.5f * x * (1.0f + std::erf(x * static_cast<float>(M_SQRT1_2)));
}

// Stays close to GeluExact: at x = 1 it gives about 0.8412 against 0.8413.
float GeluApproximate(float x) {
    const float sqrt2OverPi = 0.7978845608028654f;  // √(2/π)
    return 0.5f * x * (1.0f + std::tanh(sqrt2OverPi * (x + 0.044715f * x * x * x)));
}

Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::PrepareUnaryShape(context, node));
    const Tensor& in = *context.Input(node, 0);
    auto& data = misc::GetOpData<misc::UnaryOpData>(node);
    // Stored ahead of the float32 return, because Eval's float path depends on it too.
    data.approximate = OrDefaults(OptionsOf(node).AsGELU()).approximate;
    if (in.type == ElementType::FLOAT32) return Status::Ok();
    if (!misc::IsQuantized8(in.type)) return misc::UnsupportedType(node, in.type);
    if (data.approximate) {
        // The table is built from both tensors, so a change to either one's quantization requires
        // a new Prepare.
        misc::BuildTable(in, *context.Output(node, 0), data, GeluApproximate);
    } else {
        misc::BuildTable(in, *context.Output(node, 0), data, GeluExact);
    }
    return Status::Ok();
}

Status Eval(KernelContext& context, const Node& node) {
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    const auto& data = misc::GetOpData<misc::UnaryOpData>(node);
    if (in.type == ElementType::FLOAT32) {
        if (data.approximate) {
            misc::ApplyFloat(in, out, GeluApproximate);
        } else {
            misc::ApplyFloat(in, out, GeluExact);
        }
    } else if (misc::IsQuantized8(in.type)) {
        misc::ApplyTable(in, out, data);
    } else {
        return misc::UnsupportedType(node, in.type, "eval");
    }
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_UNARY_REGISTRATION(Gelu, "GELU")

}  // namespace engine::tflite
