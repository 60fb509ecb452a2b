// MUL: element-wise product with broadcasting and a fused activation (float32, int32, int64,
// uint8, int8).

#include <cstdint>
#include <type_traits>

#include "engine/tflite/kernels/binary_common.h"
#include "engine/tflite/kernels/element_dispatch.h"

namespace engine::tflite {
namespace {

// Multiplies element pairs by one of three routes: wrapping integer, clamped float or rescaled
// 8-bit. Prepare must run first, because it fills the node's BinaryOpData, including the scale
// ratios for 8-bit data. Eval only reads that state, picks the route from input 0's type and hands
// RunBinary a per-element lambda.
Status Prepare(KernelContext& context, const Node& node) {
    auto& data = misc::GetOpData<BinaryOpData>(node);
    RETURN_IF_ERROR(PrepareBinary(context, node, data));
    const Tensor& a = *context.Input(node, 0);
    switch (a.type) {
        case ElementType::FLOAT32:
        case ElementType::INT32:
        case ElementType::INT64:
            return Status::Ok();
        case ElementType::UINT8:
        case ElementType::INT8: {
            const float sa = a.quantization.Scale();
            const float sb = context.Input(node, 1)->quantization.Scale();
            const float so = context.Output(node, 0)->quantization.Scale();
            // Dividing the product scale by the output scale converts raw products to output
            // units: 0.5 * 0.25 / 0.125 gives 1.0. A non-finite or too large ratio fails here,
            // before evaluation.
            RETURN_IF_ERROR(misc::CheckedMultiplier(node,
                    static_cast<double>(sa) * static_cast<double>(sb) / static_cast<double>(so),
                    data.multOut));
            // The ratio as the runtime forms it: the product scale first, in float.
            data.mulScale = sa * sb / so;
            // The lower bound is inclusive and the upper exclusive; a float ratio that overflowed
            // to infinity leaves the flag false.
            data.singleRounding = data.mulScale >= MUL_RATIO_MIN && data.mulScale < MUL_RATIO_MAX;
            return Status::Ok();
        }
        default:
            return misc::UnsupportedType(node, a.type);
    }
}

template <typename T>
void EvalQuantized(KernelContext& context, const Node& node, const BinaryOpData& d) {
    RunBinary<T>(
            context, node, d, [&d](T x, T y) { return static_cast<T>(QuantizedMul(d, x, y)); });
}

template <typename T>
void EvalInteger(KernelContext& context, const Node& node, const BinaryOpData& d) {
    using U = std::make_unsigned_t<T>;
    // Signed overflow is undefined, so the product is formed in U and wraps: for int32, 65536 *
    // 65536 becomes 0. ClampInt sees the wrapped value, not the true product.
    RunBinary<T>(context, node, d, [&d](T x, T y) {
        return ClampInt(static_cast<T>(static_cast<U>(x) * static_cast<U>(y)), d);
    });
}

Status Eval(KernelContext& context, const Node& node) {
    const auto& d = misc::GetOpData<BinaryOpData>(node);
    const ElementType type = context.Input(node, 0)->type;
    if (type == ElementType::INT32) {
        EvalInteger<int32_t>(context, node, d);
        return Status::Ok();
    }
    if (type == ElementType::INT64) {
        EvalInteger<int64_t>(context, node, d);
        return Status::Ok();
    }
    // The generic lambda's argument only carries the element type, which decltype turns into T.
    return misc::DispatchFloatOrQuantized8(
            node, type,
            [&] {
                RunBinary<float>(context, node, d,
                        [&d](float x, float y) { return ClampToRange(x * y, d.floatRange); });
            },
            [&](auto t) { EvalQuantized<decltype(t)>(context, node, d); });
}

}  // namespace

ENGINE_TFLITE_BINARY_REGISTRATION(Mul, "MUL")

}  // namespace engine::tflite
