// The sparse form of a float 1 x 1, stride-1 CONV_2D with pruned weights, shared by the
// engines' convolution nodes: packed at prepare when it pays, run instead of the library.
#pragma once

#include <optional>

#include "engine/tflite/fast/sparse_pointwise_conv.h"
#include "engine/tflite/kernel_api.h"

namespace engine::tflite::fast {

struct SparseConvPath {
    std::optional<SparsePointwiseConv> conv;
    ClampRange convClamp;
    ClampRange addClamp;
    int scratchId = -1;

    /// Packs the node's weights when the convolution is 1 x 1 with stride 1, no extra padding,
    /// the same spatial size in and out, a clamp activation and mostly zero weights; then
    /// releases the weight and bias inputs (the packed copy is all it reads). False = the
    /// library runs the node. `addActivation` is the activation after a fused residual sum.
    Expected<bool> Build(KernelContext& context, const Node& node, int activation,
            int addActivation, bool padded);

    bool active() const { return conv.has_value(); }

    /// output = conv(input) (+ residual, then the add clamp); `residual` may be null.
    Status Run(KernelContext& context, const Node& node, const float* residual) const;
};

}  // namespace engine::tflite::fast
