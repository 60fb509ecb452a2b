// MAXIMUM and MINIMUM: element-wise larger / smaller value with broadcasting (float32, int32,
// int64, int16, uint8, int8; quantized inputs share the output's parameters, so raw values are
// compared).

#include <cstdint>

#include "engine/tflite/kernels/binary_common.h"

namespace engine::tflite {
namespace {

// Selects the larger or smaller value of each broadcast pair, with the direction fixed at compile
// time by MAX, so one Run and one Eval serve both ops. Prepare restricts the element types; Eval
// then switches on input 0's type and instantiates Run, whose lambda RunBinary applies with the
// node's BinaryOpData.
template <bool MAX, typename T>
void Run(KernelContext& context, const Node& node, const BinaryOpData& d) {
    if constexpr (MAX) {
        // A comparison with NaN is false, so y is returned: (NaN, 1) gives 1 but (1, NaN) gives
        // NaN. Operand order therefore matters for floats.
        RunBinary<T>(context, node, d, [](T x, T y) { return x > y ? x : y; });
    } else {
        RunBinary<T>(context, node, d, [](T x, T y) { return x < y ? x : y; });
    }
}

Status Prepare(KernelContext& context, const Node& node) {
    return PrepareBinaryOfTypes(context, node,
            {ElementType::FLOAT32, ElementType::INT32, ElementType::INT64, ElementType::INT16,
                    ElementType::UINT8, ElementType::INT8});
}

template <bool MAX>
Status Eval(KernelContext& context, const Node& node) {
    const auto& d = misc::GetOpData<BinaryOpData>(node);
    const ElementType type = context.Input(node, 0)->type;
    switch (type) {
        case ElementType::FLOAT32:
            Run<MAX, float>(context, node, d);
            return Status::Ok();
        case ElementType::INT32:
            Run<MAX, int32_t>(context, node, d);
            return Status::Ok();
        case ElementType::INT64:
            Run<MAX, int64_t>(context, node, d);
            return Status::Ok();
        case ElementType::INT16:
            Run<MAX, int16_t>(context, node, d);
            return Status::Ok();
        case ElementType::UINT8:
            Run<MAX, uint8_t>(context, node, d);
            return Status::Ok();
        case ElementType::INT8:
            Run<MAX, int8_t>(context, node, d);
            return Status::Ok();
        // The cases mirror the type list in Prepare; a type added there but not here ends in this
        // error at evaluation.
        default:
            return misc::UnsupportedType(node, type, "eval");
    }
}

}  // namespace

ENGINE_TFLITE_BINARY_REGISTRATION_OF(Maximum, "MAXIMUM", Prepare, Eval<true>)
ENGINE_TFLITE_BINARY_REGISTRATION_OF(Minimum, "MINIMUM", Prepare, Eval<false>)

}  // namespace engine::tflite
