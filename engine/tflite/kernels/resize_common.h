// What RESIZE_BILINEAR and RESIZE_NEAREST_NEIGHBOR share: the output size from input 1.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/index_values.h"
#include "engine/tflite/kernels/node_checks.h"

namespace engine::tflite {

/// [N, size[0], size[1], C] of a 4-D input and the two-element size tensor (input 1).
inline Status ComputeResizeShape(
        KernelContext& context, const Node& node, std::string_view verb, Shape& out) {
    const Tensor& in = *context.Input(node, 0);
    misc::IndexValues size;
    RETURN_IF_ERROR(misc::ReadIndexValues(node, context.Input(node, 1), "size", size, verb));
    if (size.size != 2 || size[0] < 1 || size[1] < 1 || size[0] > (1 << 24) ||
            size[1] > (1 << 24)) {
        return NodeError(node, verb, "size must hold two positive dimensions");
    }
    out = Shape{
            in.shape[0], static_cast<int32_t>(size[0]), static_cast<int32_t>(size[1]), in.shape[3]};
    return Status::Ok();
}

}  // namespace engine::tflite
