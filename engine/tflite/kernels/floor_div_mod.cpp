// FLOOR_DIV and FLOOR_MOD: element-wise division rounded towards negative infinity, and the
// remainder with the sign of the divisor (float32, int32, int64, int16, int8); integer division
// by zero is an error.

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "engine/tflite/kernels/binary_common.h"

namespace engine::tflite {
namespace {

Status Prepare(KernelContext& context, const Node& node) {
    return PrepareBinaryOfTypes(context, node,
            {ElementType::FLOAT32, ElementType::INT32, ElementType::INT64, ElementType::INT16,
                    ElementType::INT8});
}

// floor(a / b) in exact integer arithmetic (the same as flooring the double quotient for
// these widths); the one overflowing case, MIN / -1, wraps.
template <typename T>
T FloorDivide(T a, T b) {
    if (b == -1) return static_cast<T>(-static_cast<std::make_unsigned_t<T>>(a));
    T q = static_cast<T>(a / b);
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Remainder with the divisor's sign (C remainder, then shifted by b when the signs differ).
template <typename T>
T FloorMod(T a, T b) {
    T r;
    if constexpr (std::is_floating_point_v<T>) {
        r = std::fmod(a, b);
    } else {
        if (b == -1) return 0;  // avoids the INT_MIN % -1 trap
        r = a % b;
    }
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

template <bool MOD, typename T>
Status RunInteger(KernelContext& context, const Node& node, const BinaryOpData& d) {
    const Tensor& b = *context.Input(node, 1);
    const T* divisor = b.Data<T>();
    for (int64_t i = 0, n = b.NumElements(); i < n; ++i) {
        if (divisor[i] == 0) return NodeError(node, "eval", "integer division by zero");
    }
    if constexpr (MOD) {
        RunBinary<T>(context, node, d, [](T x, T y) { return FloorMod(x, y); });
    } else {
        RunBinary<T>(context, node, d, [](T x, T y) { return FloorDivide(x, y); });
    }
    return Status::Ok();
}

template <bool MOD>
Status Eval(KernelContext& context, const Node& node) {
    const auto& d = misc::GetOpData<BinaryOpData>(node);
    const ElementType type = context.Input(node, 0)->type;
    switch (type) {
        case ElementType::FLOAT32:
            if constexpr (MOD) {
                RunBinary<float>(context, node, d, [](float x, float y) { return FloorMod(x, y); });
            } else {
                RunBinary<float>(
                        context, node, d, [](float x, float y) { return std::floor(x / y); });
            }
            return Status::Ok();
        case ElementType::INT32:
            return RunInteger<MOD, int32_t>(context, node, d);
        case ElementType::INT64:
            return RunInteger<MOD, int64_t>(context, node, d);
        case ElementType::INT16:
            return RunInteger<MOD, int16_t>(context, node, d);
        case ElementType::INT8:
            return RunInteger<MOD, int8_t>(context, node, d);
        default:
            return misc::UnsupportedType(node, type, "eval");
    }
}

}  // namespace

ENGINE_TFLITE_BINARY_REGISTRATION_OF(FloorDiv, "FLOOR_DIV", Prepare, Eval<false>)
ENGINE_TFLITE_BINARY_REGISTRATION_OF(FloorMod, "FLOOR_MOD", Prepare, Eval<true>)

}  // namespace engine::tflite
