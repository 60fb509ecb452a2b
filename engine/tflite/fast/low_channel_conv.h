// A float NHWC convolution for layers with few channels at large resolution, where a general
// GEMM spends its time on packing and channel tails: the output channels of a few neighbouring
// pixels live in vector registers (zero-padded to whole vectors), each input value is broadcast
// once per pixel, and bias, activation and a residual sum are applied before the one store.
// Depthwise layers (one filter per channel) run channel vectors against their own weights; a
// single output channel (a mask head) is a dot product per pixel over the input channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/tflite/fast/activation_clamp.h"
#include "engine/tflite/fast/cpu_isa.h"
#include "engine/tflite/kernel_api.h"

namespace engine::tflite::fast {

struct LowChannelConvShape {
    int64_t batches = 1, inH = 0, inW = 0, inC = 0, outH = 0, outW = 0, outC = 0;
    int64_t filterH = 1, filterW = 1;
    int64_t strideH = 1, strideW = 1, dilationH = 1, dilationW = 1;
    /// Zero rows above and columns left of the input (those below and right follow from the
    /// output size).
    int64_t padTop = 0, padLeft = 0;
    /// One filter per channel (channel multiplier 1): inC == outC, weights [1, H, W, C].
    bool depthwise = false;

    int64_t Macs() const;
};

class LowChannelConv {
public:
    /// Most output channels a pixel keeps in registers.
    static constexpr int64_t MAX_OUT_CHANNELS = 64;

    /// Whether the kernel runs `shape` at all: positive sizes, output channels up to
    /// MAX_OUT_CHANNELS (depthwise: channels a multiple of 4), padding inside the window.
    static bool Supports(const LowChannelConvShape& shape);

    /// Whether it beats the library kernels on `shape` (from the per-shape comparison in
    /// bench/tflite_fast/low_channel_conv_bench): today one output channel at a large
    /// resolution (a segmentation mask head).
    static bool Pays(const LowChannelConvShape& shape, IsaLevel isa = KernelIsa());

    /// Packs the model's weights (OHWI, or [1, H, W, C] for depthwise) and bias (null = zeros).
    /// Nullopt when !Supports(shape) or the weight count does not match. Runs the code built
    /// for `isa` (capped by KernelIsa(); the levels differ only in float rounding).
    static std::optional<LowChannelConv> Pack(const LowChannelConvShape& shape,
            std::span<const float> weights, const float* bias, IsaLevel isa = KernelIsa());

    IsaLevel Isa() const { return isa_; }
    const LowChannelConvShape& Shape() const { return shape_; }
    /// Bytes this object holds (packed weights and bias).
    size_t PackedBytes() const;

    /// output = add(conv(bias + window sums) + residual); `residual` null = no sum (and `add`
    /// unused). `residual` must not share memory with `output`. Output rows are split in equal
    /// shares over up to `parts` threads of `pool`.
    void Run(const float* input, float* output, const float* residual, ClampRange conv,
            ClampRange add, KernelThreadPool* pool, int parts) const;

private:
    IsaLevel isa_ = IsaLevel::SCALAR;
    LowChannelConvShape shape_;
    /// Lanes of the vectors the output channels are padded to (regular convolutions), or the
    /// input channels are summed in (one output channel).
    int64_t lanes_ = 4;
    /// One output channel with input channels a multiple of 4: a dot product per pixel on the
    /// model's weight layout.
    bool dot_ = false;
    /// Regular: [filterH][filterW][inC][outC rounded up to lanes_]; depthwise: [H][W][C]; one
    /// output channel: [H][W][inC].
    std::vector<float> weights_;
    /// Rounded up like the weights' last dimension.
    std::vector<float> bias_;
};

}  // namespace engine::tflite::fast
