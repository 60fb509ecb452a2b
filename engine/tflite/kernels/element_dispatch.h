// Eval's switch on the element type for kernels with one float32 path and one 8-bit path that
// serves uint8 and int8 alike.
#pragma once

#include <cstdint>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/node_checks.h"

namespace engine::tflite::misc {

/// Calls onFloat() for float32, onQuantized(T{}) for T = uint8_t or int8_t, and fails with
/// "element type X is not supported" at eval for any other type.
template <typename OnFloat, typename OnQuantized>
Status DispatchFloatOrQuantized8(
        const Node& node, ElementType type, OnFloat&& onFloat, OnQuantized&& onQuantized) {
    switch (type) {
        case ElementType::FLOAT32:
            onFloat();
            return Status::Ok();
        case ElementType::UINT8:
            onQuantized(uint8_t{});
            return Status::Ok();
        case ElementType::INT8:
            onQuantized(int8_t{});
            return Status::Ok();
        default:
            return UnsupportedType(node, type, "eval");
    }
}

}  // namespace engine::tflite::misc
