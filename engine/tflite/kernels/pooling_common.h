// Window iteration shared by AVERAGE_POOL_2D and MAX_POOL_2D.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/padding.h"
#include "engine/tflite/kernels/quantization_util.h"
#include "engine/tflite/kernels/window_options.h"

namespace engine::tflite {

struct PoolGeometry {
    int batches = 0;
    int inH = 0;
    int inW = 0;
    int channels = 0;
    int outH = 0;
    int outW = 0;
    int filterH = 0;
    int filterW = 0;
    int strideH = 1;
    int strideW = 1;
    int padH = 0;
    int padW = 0;
};

/// Two ways to reduce a pool's windows. DIRECT visits every tap and costs the window area per
/// output pixel; when windows overlap heavily (large filters at small strides) that cost grows
/// with the product of input and output sizes. TABLE reduces the input in one or two passes
/// (a summed-area table for averages, separable sliding maxima for maxima), then reads each
/// window in O(1).
enum class PoolMethod : uint8_t { DIRECT, TABLE };

/// A pool switches to TABLE when the direct taps outnumber the table's work by this factor, so
/// the small windows of ordinary models keep the direct, tap-ordered reduction.
inline constexpr double POOL_TABLE_GAIN = 32.0;

/// In-bounds input range [begin, end) of output position `out` along one axis.
struct AxisRange {
    int64_t begin = 0;
    int64_t end = 0;
};

inline AxisRange ClipWindow(int out, int stride, int pad, int filter, int in) {
    const int64_t start = static_cast<int64_t>(out) * stride - pad;
    const int64_t begin = std::max<int64_t>(0, start);
    const int64_t end = std::min<int64_t>(in, start + filter);
    return {begin, std::max(begin, end)};
}

/// Number of in-bounds taps summed over all output positions of one axis.
inline double AxisTaps(int outSize, int stride, int pad, int filter, int in) {
    double taps = 0;
    for (int o = 0; o < outSize; ++o) {
        const AxisRange r = ClipWindow(o, stride, pad, filter, in);
        taps += static_cast<double>(r.end - r.begin);
    }
    return taps;
}

/// DIRECT or TABLE for a prepared geometry with a non-empty output.
inline PoolMethod ChoosePoolMethod(const PoolGeometry& g) {
    const double direct = AxisTaps(g.outH, g.strideH, g.padH, g.filterH, g.inH) *
            AxisTaps(g.outW, g.strideW, g.padW, g.filterW, g.inW);
    const double table = static_cast<double>(g.inH) * g.inW + static_cast<double>(g.outH) * g.outW;
    return direct > POOL_TABLE_GAIN * table ? PoolMethod::TABLE : PoolMethod::DIRECT;
}

/// True when the pool has no output element to compute.
inline bool PoolOutputEmpty(const PoolGeometry& g) {
    return g.batches <= 0 || g.outH <= 0 || g.outW <= 0 || g.channels <= 0;
}

/// Product of the factors as a byte count; false when it overflows or is implausibly large
/// (more than half the address space), so the caller can refuse the node.
inline bool PoolScratchBytes(std::initializer_list<uint64_t> factors, size_t* bytes) {
    uint64_t product = 1;
    for (uint64_t f : factors) {
        if (__builtin_mul_overflow(product, f, &product)) return false;
    }
    if (product > std::numeric_limits<size_t>::max() / 2) return false;
    *bytes = static_cast<size_t>(product);
    return true;
}

/// Walks every output pixel of a pool: for each one,
/// `begin(outBase)` starts a window, `tap(inBase)` is called for each in-bounds input
/// pixel (channels contiguous from inBase), and `end(outBase, count)` closes it with the number
/// of valid taps. Out-of-bounds taps are skipped, so averages divide by the valid count.
template <typename Begin, typename Tap, typename End>
void ForEachPoolWindow(const PoolGeometry& g, Begin&& begin, Tap&& tap, End&& end) {
    // An empty output has no windows to walk, however large its other dimensions are.
    if (PoolOutputEmpty(g)) return;
    for (int b = 0; b < g.batches; ++b) {
        for (int oy = 0; oy < g.outH; ++oy) {
            const int inY0 = oy * g.strideH - g.padH;
            const int yBegin = std::max(0, -inY0);
            const int yEnd = std::min(g.filterH, g.inH - inY0);
            for (int ox = 0; ox < g.outW; ++ox) {
                const int inX0 = ox * g.strideW - g.padW;
                const int xBegin = std::max(0, -inX0);
                const int xEnd = std::min(g.filterW, g.inW - inX0);
                const int64_t outBase =
                        ((static_cast<int64_t>(b) * g.outH + oy) * g.outW + ox) * g.channels;
                begin(outBase);
                int count = 0;
                for (int fy = yBegin; fy < yEnd; ++fy) {
                    for (int fx = xBegin; fx < xEnd; ++fx) {
                        const int64_t inBase =
                                ((static_cast<int64_t>(b) * g.inH + inY0 + fy) * g.inW + inX0 +
                                        fx) *
                                g.channels;
                        tap(outBase, inBase);
                        ++count;
                    }
                }
                end(outBase, count);
            }
        }
    }
}

/// What Prepare derives for a pool node: geometry, element type and the clamp range.
struct PoolData {
    PoolGeometry geometry;
    ElementType type = ElementType::FLOAT32;
    FloatRange floatRange;
    QuantizedRange quantizedRange;
};

/// Per-node state of both pools: what Prepare derives, the chosen method and its scratch.
struct PoolOpData {
    PoolData pool;
    PoolMethod method = PoolMethod::DIRECT;
    int scratchId = -1;
};

/// A pool's options into `g` (strides, filter size, padding) with the window placed over
/// `input`, checked: SAME or VALID padding, a positive window in range, a known activation.
inline Status ReadPoolWindow(
        const Node& node, const Tensor& input, PoolGeometry& g, FusedActivation& fusedActivation) {
    const WindowOptions window = ReadWindowOptions(node);
    const int padding = window.padding;
    g.strideW = window.strideW;
    g.strideH = window.strideH;
    g.filterW = window.filterW;
    g.filterH = window.filterH;
    TFLITE_ENSURE(node, padding == 0 || padding == 1, "padding must be SAME or VALID");
    TFLITE_ENSURE(node, g.strideW >= 1 && g.strideH >= 1, "strides must be positive");
    TFLITE_ENSURE(node, g.filterW >= 1 && g.filterH >= 1, "filter size must be positive");
    TFLITE_ENSURE(node,
            WindowInRange(g.strideH, 1, g.filterH) && WindowInRange(g.strideW, 1, g.filterW),
            "strides or filter size out of range");
    auto activation = ToFusedActivation(window.activation);
    if (!activation.ok()) return NodeError(node, "prepare", activation.status().message());
    fusedActivation = *activation;
    g.batches = input.Dim(0);
    g.inH = input.Dim(1);
    g.inW = input.Dim(2);
    g.channels = input.Dim(3);
    const auto pad = static_cast<PaddingType>(padding);
    g.outH = ComputeOutSize(pad, g.inH, g.filterH, g.strideH);
    g.outW = ComputeOutSize(pad, g.inW, g.filterW, g.strideW);
    const PaddingValues padValues = ComputePaddingHeightWidth(
            g.strideH, g.strideW, 1, 1, g.inH, g.inW, g.filterH, g.filterW, g.outH, g.outW);
    g.padH = padValues.height;
    g.padW = padValues.width;
    return Status::Ok();
}

/// The output clamp of a pool for its element type; 8-bit pools keep the input's scale and zero
/// point.
inline Status PreparePoolForType(const Node& node, const Tensor& input, const Tensor& output,
        FusedActivation activation, PoolData& data) {
    data.type = input.type;
    if (output.type != input.type) {
        return NodeError(node, "prepare",
                std::string("output type ") + ElementTypeName(output.type) +
                        " differs from input type " + ElementTypeName(input.type));
    }
    switch (input.type) {
        case ElementType::FLOAT32:
            return misc::FloatActivationRange(node, activation, data.floatRange);
        case ElementType::UINT8:
        case ElementType::INT8: {
            const Quantization& iq = input.quantization;
            const Quantization& oq = output.quantization;
            TFLITE_ENSURE(node, iq.IsQuantized() && oq.IsQuantized(),
                    "input and output must carry quantization parameters");
            if (iq.Scale() != oq.Scale() || iq.ZeroPoint() != oq.ZeroPoint()) {
                return NodeUnsupported(
                        node, "prepare", "input and output quantization parameters must be equal");
            }
            return misc::QuantizedActivationRange(node, activation, output, data.quantizedRange);
        }
        default:
            return misc::UnsupportedInputType(node, input.type);
    }
}

/// Validates a pool node (one 4-D input, one output of the same type and, when quantized, the
/// same scale and zero point), reads its options and sizes the output.
inline Status PreparePool(KernelContext& context, const Node& node, PoolData& data) {
    data = PoolData{};
    TFLITE_ENSURE(node, node.inputs.size() == 1 && node.outputs.size() == 1,
            "expects 1 input and 1 output");
    const Tensor* input = context.Input(node, 0);
    const Tensor* output = context.Output(node, 0);
    TFLITE_ENSURE(node, input != nullptr && output != nullptr, "input and output are required");
    if (input->Rank() != 4) {
        return NodeError(node, "prepare", "input " + input->shape.ToString() + " must be 4-D");
    }
    PoolGeometry& g = data.geometry;
    FusedActivation activation = FusedActivation::NONE;
    RETURN_IF_ERROR(ReadPoolWindow(node, *input, g, activation));
    RETURN_IF_ERROR(PreparePoolForType(node, *input, *output, activation, data));
    return context.ResizeOutput(node.outputs[0], Shape{g.batches, g.outH, g.outW, g.channels});
}

}  // namespace engine::tflite
