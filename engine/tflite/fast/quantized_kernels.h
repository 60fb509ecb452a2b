// Our own 8-bit multiply-accumulate kernels for x86 processors with AVX2 and up: convolutions
// as a GEMM, and a depthwise convolution.
//
// AVX2 (and the depthwise kernel on every level):
// The activations are widened to 16 bits as they are (padding taps take the input zero point),
// the weights are stored minus their zero point in 16 bits, and pairs of products are summed
// exactly in int32 (vpmaddwd). The input zero point's share, zx * sum(w), is folded into the
// bias; int32 wraps modulo 2^32 and so equals the reference's sum of (x - zx) * w for any
// input. The output stage is the reference's float requantization: float(acc + bias) * scale,
// clamped, rounded to nearest even, plus the output zero point.
//
// VNNI GEMM (AVX-512 VNNI, or the 256-bit AVX-VNNI of processors without AVX-512): unsigned
// activation bytes times signed weight bytes, four products summed exactly into int32
// (vpdpbusd). int8 activations are shifted by 128 into unsigned bytes; the
// weights are stored minus their zero point and minus a shift that brings them into int8 (0
// when they fit, else 128 - zero point for uint8 weights), whose share, shift * sum(x) per
// output pixel, is added back before the output stage; the activations' shift of 128 times the
// weights' sum is folded into the bias. The corrections are exact in int32.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/tflite/fast/cpu_isa.h"
#include "engine/tflite/kernel_api.h"

namespace engine::tflite::fast::qkernels {

/// Parts a layer splits into per thread when it runs on more than one: the pool hands them out
/// as threads come free, so a thread slowed by other load on its core takes fewer.
constexpr int PARTS_PER_THREAD = 4;

/// Parts to plan for on `threads` threads.
inline int PartsFor(int threads) {
    return threads > 1 ? threads * PARTS_PER_THREAD : 1;
}

/// True when our kernels run at AVX2 or above (KernelIsa: AVX2 with FMA, not capped lower by
/// ORBISNAP_MAX_ISA), or on NEON (64-bit Arm, quantized_kernels_neon.h). Without it the callers
/// use another engine's operators.
bool Supported();

/// Requantization of one output channel block, stored in the order the kernel keeps its sums.
struct OutputStage {
    std::vector<int32_t> bias;  // bias - zx * sum of the channel's weights, wrapping
    std::vector<float> scale;
    float lo = 0.0f;  // clamp bounds minus the output zero point
    float hi = 0.0f;
    int32_t zeroPoint = 0;
};

/// A convolution (or fully connected layer) on 16-bit operands: each output pixel gathers its
/// window into a row of K = KH * KW * C values (zero-point filled where the window leaves the
/// image) and multiplies it with the packed weights.
struct GemmConv {
    bool u8 = true;
    int64_t batches = 0, inH = 0, inW = 0, inC = 0, outH = 0, outW = 0, outC = 0;
    int64_t filterH = 1, filterW = 1, strideH = 1, strideW = 1, dilationH = 1, dilationW = 1;
    int64_t padTop = 0, padLeft = 0;
    int32_t inputZeroPoint = 0;
    int64_t k = 0;                  // KH * KW * C
    int64_t kPairs = 0;             // ceil(k / 2)
    int64_t blocks = 0;             // ceil(outC / 16)
    IsaLevel isa = IsaLevel::AVX2;  // AVX2: 16-bit operands; AVX_VNNI, AVX512_VNNI: 8-bit
    std::vector<int16_t> weights;   // AVX2: [block][kPair][16 channels][2]
    OutputStage stage;              // 16 per block, natural order
    int64_t tilesPerGroup = 1;      // AVX2: 4-pixel tiles that share one packed panel
    int parts = 1;                  // concurrent tasks (one panel each)
    // AVX_VNNI and AVX512_VNNI only:
    int64_t kQuads = 0;               // ceil(k / 4)
    int32_t weightShift = 0;          // stored weight = weight - zero point - weightShift
    std::vector<int8_t> weightBytes;  // [block][kQuad][16 channels][4]
    int64_t groupRows = 0;            // pixels that share one gathered panel

    /// Pixels of the output.
    int64_t Pixels() const { return batches * outH * outW; }
    /// Scratch bytes Run needs (one gathered panel per part).
    size_t ScratchBytes() const;
    /// int16 values of one part's panel (AVX2).
    size_t PanelValues() const;
};

/// One task of a 16-bit GEMM run: a group of output pixels that share a gathered panel, and a
/// run of channel blocks.
struct GemmTask {
    int64_t group = 0, firstRow = 0, rows = 0, blockBegin = 0, blockEnd = 0;
};

/// How a 16-bit GEMM run splits a layer into tasks: groups of `tilesPerGroup * tileRows`
/// pixels, and with fewer groups than parts the channel blocks too.
class GemmTaskPlan {
public:
    GemmTaskPlan(const GemmConv& c, int64_t tileRows)
            : c_(c), pixels_(c.Pixels()), groupRows_(c.tilesPerGroup * tileRows) {
        const int64_t groups = (pixels_ + groupRows_ - 1) / groupRows_;
        channelSplit_ = groups >= c.parts
                ? 1
                : std::min<int64_t>(c.blocks, (c.parts + groups - 1) / groups);
        tasks_ = groups * channelSplit_;
    }

    int64_t tasks() const { return tasks_; }
    /// Parts to run the tasks on: no more than there are tasks.
    int parts() const { return static_cast<int>(std::min<int64_t>(c_.parts, tasks_)); }

    GemmTask operator[](int64_t task) const {
        GemmTask t;
        t.group = task / channelSplit_;
        const int64_t split = task % channelSplit_;
        t.firstRow = t.group * groupRows_;
        t.rows = std::min(groupRows_, pixels_ - t.firstRow);
        t.blockBegin = c_.blocks * split / channelSplit_;
        t.blockEnd = c_.blocks * (split + 1) / channelSplit_;
        return t;
    }

private:
    const GemmConv& c_;
    int64_t pixels_;
    int64_t groupRows_;
    int64_t channelSplit_ = 1;
    int64_t tasks_ = 0;
};

/// Packs OHWI weights (`weights`, 8-bit, minus `weightZeroPoint`) and the output stage; plans
/// the tiling for `threads` threads. The caller fills the geometry fields first. The kernel is
/// the one for `isa` capped by KernelIsa(): AVX512_VNNI, or AVX_VNNI where the processor runs
/// it, for pointwise layers and gathered rows of 32 values and more; else AVX2 (also at the
/// AVX512 level, which has no 8-bit dot product). Every level gives the same bytes.
void PrepareGemmConv(GemmConv& conv, const void* weights, int32_t weightZeroPoint,
        const int32_t* bias, const std::vector<float>& scales, int32_t outputZeroPoint,
        int32_t outMin, int32_t outMax, int threads, IsaLevel isa = KernelIsa());

/// Runs the convolution on NHWC `input` into NHWC `output` (8-bit as conv.u8 says).
void RunGemmConv(const GemmConv& conv, const void* input, void* output, void* scratch,
        KernelThreadPool* pool);

/// A depthwise convolution with one output per input channel.
struct DepthwiseConv {
    bool u8 = true;
    int64_t batches = 0, inH = 0, inW = 0, channels = 0, outH = 0, outW = 0;
    int64_t filterH = 1, filterW = 1, strideH = 1, strideW = 1, dilationH = 1, dilationW = 1;
    int64_t padTop = 0, padLeft = 0;
    int32_t inputZeroPoint = 0;
    int64_t taps = 0, tapPairs = 0;
    IsaLevel isa = IsaLevel::AVX2;  // AVX512: 32-channel blocks ahead of the 16-blocks
    int64_t blocks32 = 0;
    std::vector<int16_t> weights;     // per 32 / 16 / 8 channel block and tap pair, see the kernel
    std::vector<int16_t> tail;        // channels past the last 8-block: [tap][channel]
    OutputStage stage;                // per block in the kernel's order, then the tail
    std::vector<uint8_t> zeroRow;     // `channels` bytes of the input zero point
    std::vector<int64_t> tapOffsets;  // input offset of each tap from the window's corner
    // Eight channels at stride 1: one 16-lane block for two neighbouring pixels (else empty).
    std::vector<int16_t> pairWeights;
    OutputStage pairStage;
    int parts = 1;
};

/// Largest filter (taps) the depthwise kernel takes.
constexpr int64_t MAX_DEPTHWISE_TAPS = 64;

/// Packs [1, KH, KW, C] weights minus `weightZeroPoint` and the output stage; plans the split
/// for `threads` threads. The caller fills the geometry fields first (taps <=
/// MAX_DEPTHWISE_TAPS). The kernel is the one for `isa` capped by KernelIsa() (AVX512 or
/// AVX2); every level gives the same bytes.
void PrepareDepthwiseConv(DepthwiseConv& conv, const void* weights, int32_t weightZeroPoint,
        const int32_t* bias, const std::vector<float>& scales, int32_t outputZeroPoint,
        int32_t outMin, int32_t outMax, int threads, IsaLevel isa = KernelIsa());

void RunDepthwiseConv(
        const DepthwiseConv& conv, const void* input, void* output, KernelThreadPool* pool);

}  // namespace engine::tflite::fast::qkernels
