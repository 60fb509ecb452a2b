// LEAKY_RELU: x for x >= 0, alpha·x below (float32, uint8, int8).

#include <cmath>
#include <cstdint>

#include "engine/tflite/kernels/element_dispatch.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/kernels/unary_kernel.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

// Applies a leaky rectifier elementwise, either directly on floats or in integer arithmetic on
// 8-bit values. Prepare stores alpha and, for quantized types, the zero points and one multiplier
// per sign of the input in the node's UnaryOpData. Eval picks the path by input type and reads
// those stored values, so Prepare has to run first.
Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::PrepareUnaryShape(context, node));
    const Tensor& in = *context.Input(node, 0);
    const Tensor& out = *context.Output(node, 0);
    auto& d = misc::GetOpData<misc::UnaryOpData>(node);
    d.alpha = OrDefaults(OptionsOf(node).AsLEAKY_RELU()).alpha;
    if (in.type == ElementType::FLOAT32) return Status::Ok();
    if (!misc::IsQuantized8(in.type)) return misc::UnsupportedType(node, in.type);
    d.zeroPointIn = in.quantization.ZeroPoint();
    d.zeroPointOut = out.quantization.ZeroPoint();
    // Rescales input steps to output steps: scales 0.5 and 0.25 give ratio 2, and alpha 0.25 then
    // gives 0.5 for negatives.
    const double ratio = static_cast<double>(in.quantization.Scale()) / out.quantization.Scale();
    RETURN_IF_ERROR(misc::CheckedMultiplier(node, ratio, d.mult));
    // Only the magnitude of alpha goes into the multiplier; its sign is kept in negateNegative and
    // applied after scaling.
    RETURN_IF_ERROR(misc::CheckedMultiplier(
            node, std::fabs(static_cast<double>(d.alpha)) * ratio, d.multNegative));
    d.negateNegative = d.alpha < 0.0f;
    return Status::Ok();
}

template <typename T>
void EvalQuantized(const Tensor& in, Tensor& out, const misc::UnaryOpData& d) {
    misc::ApplyQuantized<T>(in, out, [&d](int32_t q) {
        // With zero points 10 in and 5 out and multipliers 2 and 0.5, q = 12 gives 2 → 4 → 9, and
        // q = 6 gives -4 → -2 → 3.
        const int32_t v = q - d.zeroPointIn;
        int32_t r;
        if (v >= 0) {
            r = MultiplyByQuantizedMultiplier(v, d.mult);
        } else {
            r = MultiplyByQuantizedMultiplier(v, d.multNegative);
            if (d.negateNegative) r = -r;
        }
        return r + d.zeroPointOut;
    });
}

Status Eval(KernelContext& context, const Node& node) {
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    const auto& d = misc::GetOpData<misc::UnaryOpData>(node);
    return misc::DispatchFloatOrQuantized8(
            node, in.type,
            [&] {
                const float alpha = d.alpha;
                // NaN fails the comparison and stays NaN through the multiplication.
                misc::ApplyFloat(in, out, [alpha](float x) { return x >= 0.0f ? x : alpha * x; });
            },
            [&](auto type) { EvalQuantized<decltype(type)>(in, out, d); });
}

}  // namespace

ENGINE_TFLITE_UNARY_REGISTRATION(LeakyRelu, "LEAKY_RELU")

}  // namespace engine::tflite
