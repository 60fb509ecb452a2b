// FLOOR_MOD: element-wise remainder with the sign of the divisor (float32, int32, int64, int16,
// int8); integer division by zero is an error.

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "engine/tflite/kernels/binary_common.h"

namespace engine::tflite {
namespace {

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

Status Prepare(KernelContext& context, const Node& node) {
    auto& data = misc::GetOpData<BinaryOpData>(node);
    RETURN_IF_ERROR(PrepareBinary(context, node, data));
    switch (context.Input(node, 0)->type) {
    case ElementType::FLOAT32:
    case ElementType::INT32:
    case ElementType::INT64:
    case ElementType::INT16:
    case ElementType::INT8: return Status::Ok();
    default: return misc::UnsupportedType(node, context.Input(node, 0)->type);
    }
}

template <typename T>
Status RunInteger(KernelContext& context, const Node& node, const BinaryOpData& d) {
    const Tensor& b = *context.Input(node, 1);
    const T* divisor = b.Data<T>();
    for (int64_t i = 0, n = b.NumElements(); i < n; ++i) {
        if (divisor[i] == 0) return NodeError(node, "eval", "integer division by zero");
    }
    RunBinary<T>(context, node, d, [](T x, T y) { return FloorMod(x, y); });
    return Status::Ok();
}

Status Eval(KernelContext& context, const Node& node) {
    const auto& d = misc::GetOpData<BinaryOpData>(node);
    const ElementType type = context.Input(node, 0)->type;
    switch (type) {
    case ElementType::FLOAT32:
        RunBinary<float>(context, node, d, [](float x, float y) { return FloorMod(x, y); });
        return Status::Ok();
    case ElementType::INT32: return RunInteger<int32_t>(context, node, d);
    case ElementType::INT64: return RunInteger<int64_t>(context, node, d);
    case ElementType::INT16: return RunInteger<int16_t>(context, node, d);
    case ElementType::INT8: return RunInteger<int8_t>(context, node, d);
    default: return misc::UnsupportedType(node, type, "eval");
    }
}

}  // namespace

ENGINE_TFLITE_BINARY_REGISTRATION(FloorMod, "FLOOR_MOD")

}  // namespace engine::tflite
