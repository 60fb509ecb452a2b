// DIV: element-wise quotient with broadcasting and a fused activation (float32, int32).

#include <cstdint>
#include <limits>

#include "engine/tflite/kernels/binary_common.h"

namespace engine::tflite {
namespace {

// Prepare has PrepareBinary fill the node's BinaryOpData and then admits float32 and int32 alone.
// Eval hands RunBinary one quotient lambda for the element type, which reads its clamp limits from
// that same data, so Prepare has to succeed first.
Status Prepare(KernelContext& context, const Node& node) {
    auto& data = misc::GetOpData<BinaryOpData>(node);
    RETURN_IF_ERROR(PrepareBinary(context, node, data));
    const ElementType type = context.Input(node, 0)->type;
    if (type != ElementType::FLOAT32 && type != ElementType::INT32) {
        return misc::UnsupportedType(node, type);
    }
    return Status::Ok();
}

Status Eval(KernelContext& context, const Node& node) {
    const auto& d = misc::GetOpData<BinaryOpData>(node);
    const Tensor& b = *context.Input(node, 1);
    switch (b.type) {
        case ElementType::FLOAT32:
            RunBinary<float>(context, node, d,
                    [&d](float x, float y) { return ClampToRange(x / y, d.floatRange); });
            return Status::Ok();
        case ElementType::INT32: {
            const int32_t* divisor = b.Data<int32_t>();
            // The whole divisor is scanned before RunBinary starts, because the lambda can only
            // return a value, not an error. A single zero fails the node before this kernel
            // computes any quotient.
            for (int64_t i = 0, n = b.NumElements(); i < n; ++i) {
                if (divisor[i] == 0) return NodeError(node, "eval", "integer division by zero");
            }
            RunBinary<int32_t>(context, node, d, [&d](int32_t x, int32_t y) {
                // Truncating division; INT32_MIN / -1 wraps.
                const int64_t q = static_cast<int64_t>(x) / y;
                // INT32_MIN / -1 is 2147483648 in 64 bits; its low 32 bits, 0x80000000, read back
                // as INT32_MIN, which then goes through the clamp.
                return ClampInt(static_cast<int32_t>(static_cast<uint32_t>(q)), d);
            });
            return Status::Ok();
        }
        default:
            return misc::UnsupportedType(node, b.type, "eval");
    }
}

}  // namespace

ENGINE_TFLITE_BINARY_REGISTRATION(Div, "DIV")

}  // namespace engine::tflite
