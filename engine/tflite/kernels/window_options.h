// The options every windowed operator shares (convolutions, transposed convolutions, pools),
// read once for the reference kernels and the fast nodes alike, and the window they place over
// the input.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/padding.h"
#include "engine/tflite/kernels/quantization_util.h"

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

/// A convolution's window options into `g` (strides, dilations), checked: SAME or VALID padding
/// (returned in `padding`), positive strides and dilations, a known fused activation.
template <typename G>
Status ReadConvolutionWindow(
        const Node& node, G& g, PaddingType& paddingType, FusedActivation& fusedActivation) {
    const WindowOptions window = ReadWindowOptions(node);
    const int padding = window.padding;
    g.strideW = window.strideW;
    g.strideH = window.strideH;
    g.dilationW = window.dilationW;
    g.dilationH = window.dilationH;
    TFLITE_ENSURE(node, padding == 0 || padding == 1, "padding must be SAME or VALID");
    TFLITE_ENSURE(node, g.strideW >= 1 && g.strideH >= 1, "strides must be positive");
    TFLITE_ENSURE(node, g.dilationW >= 1 && g.dilationH >= 1, "dilations must be positive");
    auto activation = ToFusedActivation(window.activation);
    if (!activation.ok()) return NodeError(node, "prepare", activation.status().message());
    paddingType = static_cast<PaddingType>(padding);
    fusedActivation = *activation;
    return Status::Ok();
}

/// The sizes of an NHWC input into `g` (batches, inH, inW, inC).
inline void ReadInputSizes(const Tensor& input, WindowGeometry& g) {
    g.batches = input.Dim(0);
    g.inH = input.Dim(1);
    g.inW = input.Dim(2);
    g.inC = input.Dim(3);
}

/// A dilated convolution's window over its input, checked in range (WindowInRange), with the
/// output size and padding it gives (PlaceWindow).
template <typename G>
Status PlaceConvolutionWindow(const Node& node, PaddingType padding, G& g) {
    if (!WindowInRange(g.strideH, g.dilationH, g.filterH) ||
            !WindowInRange(g.strideW, g.dilationW, g.filterW)) {
        return NodeError(node, "prepare", "strides, dilations or filter size out of range");
    }
    PlaceWindow(padding, g);
    return Status::Ok();
}

}  // namespace engine::tflite
