// The options every windowed operator shares (convolutions, transposed convolutions, pools),
// read once for the reference kernels and the fast nodes alike.
#pragma once

#include <cstdint>

#include "engine/tflite/kernel_api.h"

namespace engine::tflite {

/// Padding mode, strides, dilations, pool filter size and fused activation as stored (padding
/// and activation unchecked: the caller validates them).
struct WindowOptions {
    int8_t padding = 0;
    int32_t strideW = 1;
    int32_t strideH = 1;
    int32_t dilationW = 1;
    int32_t dilationH = 1;
    /// Pools only (a convolution's filter size comes from its weights).
    int32_t filterW = 1;
    int32_t filterH = 1;
    int8_t activation = 0;
};

/// The window options of a CONV_2D, DEPTHWISE_CONV_2D, TRANSPOSE_CONV, AVERAGE_POOL_2D or
/// MAX_POOL_2D node; defaults for other codes and for a node built without options.
WindowOptions ReadWindowOptions(const Node& node);

}  // namespace engine::tflite
