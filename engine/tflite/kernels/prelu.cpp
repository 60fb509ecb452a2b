// PRELU: x for x >= 0, alpha·x below, with alpha broadcast over the input (float32, uint8,
// int8).

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/tflite/kernels/binary_common.h"
#include "engine/tflite/kernels/element_dispatch.h"

namespace engine::tflite {
namespace {

// Applies PRELU element by element through the shared binary broadcast runner. Prepare checks
// types and shapes, then leaves the broadcast plan and, for 8-bit types, the zero points and two
// multipliers in the node's BinaryOpData. Eval reads that data back, so it depends on a successful
// Prepare. It picks a float lambda or EvalQuantized by input type.
Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 2, 1));
    auto& d = misc::GetOpData<BinaryOpData>(node);
    const Tensor& in = *context.Input(node, 0);
    const Tensor& alpha = *context.Input(node, 1);
    const Tensor& out = *context.Output(node, 0);
    RETURN_IF_ERROR(misc::RequireSameType(node, in, alpha));
    RETURN_IF_ERROR(misc::RequireSameType(node, in, out));
    auto shape = BroadcastShapes(in.shape.Dims(), alpha.shape.Dims(), "PRELU");
    if (!shape.ok()) return NodeError(node, "prepare", shape.status().message());
    // Only alpha may be stretched. Input {4,8} with alpha {8} passes, while input {8} with alpha
    // {4,8} broadcasts to {4,8} and is rejected, because the output takes the input's shape.
    if (!std::equal(shape->begin(), shape->end(), in.shape.begin(), in.shape.end())) {
        return NodeError(node, "prepare",
                "alpha " + alpha.shape.ToString() + " does not broadcast to the input " +
                        in.shape.ToString());
    }
    d.plan = MakeBroadcastPlan(in.shape.Dims(), alpha.shape.Dims());
    if (misc::IsQuantized8(in.type)) {
        RETURN_IF_ERROR(ReadBinaryZeroPoints(node, in, alpha, out, "input", "alpha", d));
        const double si = in.quantization.Scale(), sa = alpha.quantization.Scale();
        const double so = out.quantization.Scale();
        // The two branches need different rescaling: a passed-through x carries scale si, while x
        // times alpha carries si * sa.
        RETURN_IF_ERROR(misc::CheckedMultiplier(node, si / so, d.multA));
        RETURN_IF_ERROR(misc::CheckedMultiplier(node, si * sa / so, d.multB));
    } else if (in.type != ElementType::FLOAT32) {
        return misc::UnsupportedType(node, in.type);
    }
    return misc::ResizeNodeOutput(context, node, 0, in.shape);
}

template <typename T>
void EvalQuantized(KernelContext& context, const Node& node, const BinaryOpData& d) {
    RunBinary<T>(context, node, d, [&d](T x, T a) {
        constexpr int32_t qmin = std::numeric_limits<T>::min();
        constexpr int32_t qmax = std::numeric_limits<T>::max();
        const int32_t v = static_cast<int32_t>(x) - d.zeroPointA;
        // With si = so = 0.5 and sa = 0.25, a centred x of -8 and a centred alpha of 2 give -16.
        // Scaled by multB's 0.25 this is -4, which is -2.0 in real terms, the same as -4.0 * 0.5.
        const int32_t r = v >= 0 ? MultiplyByQuantizedMultiplier(v, d.multA)
                                 : MultiplyByQuantizedMultiplier(
                                           v * (static_cast<int32_t>(a) - d.zeroPointB), d.multB);
        return static_cast<T>(std::clamp(r + d.zeroPointOut, qmin, qmax));
    });
}

Status Eval(KernelContext& context, const Node& node) {
    const auto& d = misc::GetOpData<BinaryOpData>(node);
    const ElementType type = context.Input(node, 0)->type;
    return misc::DispatchFloatOrQuantized8(
            node, type,
            [&] {
                // A NaN input fails the comparison and takes the product branch, so it stays NaN.
                RunBinary<float>(
                        context, node, d, [](float x, float a) { return x >= 0.0f ? x : x * a; });
            },
            [&](auto t) { EvalQuantized<decltype(t)>(context, node, d); });
}

}  // namespace

ENGINE_TFLITE_BINARY_REGISTRATION(Prelu, "PRELU")

}  // namespace engine::tflite
