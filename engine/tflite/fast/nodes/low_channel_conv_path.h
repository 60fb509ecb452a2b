// The low-channel form of a float CONV_2D or DEPTHWISE_CONV_2D, shared by the engines'
// convolution nodes: packed at prepare where it beats the library for the layer's shape, run
// instead of the library.
#pragma once

#include <optional>

#include "engine/tflite/fast/low_channel_conv.h"
#include "engine/tflite/kernel_api.h"

namespace engine::tflite::fast {

/// Zero padding a fused PAD adds around the convolution's input.
struct FoldedPadding {
    int64_t top = 0, bottom = 0, left = 0, right = 0;
};

struct LowChannelConvPath {
    std::optional<LowChannelConv> conv;
    ClampRange convClamp;
    ClampRange addClamp;

    /// Packs the node's weights when its shape has few channels at a large resolution
    /// (LowChannelConv::Pays), with static float32 tensors, constant weights and a clamp
    /// activation; then releases the weight and bias inputs. False = the library runs the node.
    /// `addActivation` is the activation after a fused residual sum.
    Expected<bool> Build(KernelContext& context, const Node& node, bool depthwise,
            const FoldedPadding& folded, int addActivation);

    bool active() const { return conv.has_value(); }

    /// output = conv(input) (+ residual, then the add clamp); `residual` may be null.
    Status Run(KernelContext& context, const Node& node, const float* residual) const;
};

}  // namespace engine::tflite::fast
