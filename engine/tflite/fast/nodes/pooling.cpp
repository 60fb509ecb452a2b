// MAX_POOL_2D and AVERAGE_POOL_2D for float32 NHWC: every output pixel walks its window's
// in-bounds taps in row order with the channels as the vector dimension, rows of output
// pixels split over the interpreter's threads. Same tap order and arithmetic as the reference
// (sum then divide by the in-bounds count; maxima skip NaN taps), so results are identical.
// Small 2 x 2 pools between the camera models' convolutions run here in a fraction of the
// library's time.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/tflite/fast/activation_clamp.h"
#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/fast/nodes/vector_clones.h"
#include "engine/tflite/kernels/pooling_common.h"
#include "engine/tflite/kernels/window_options.h"

namespace engine::tflite::fast {
namespace {

struct PoolShape {
    int64_t batches = 0, inH = 0, inW = 0, channels = 0, outH = 0, outW = 0;
    int64_t filterH = 1, filterW = 1, strideH = 1, strideW = 1, padTop = 0, padLeft = 0;
    float lo = -std::numeric_limits<float>::infinity();
    float hi = std::numeric_limits<float>::infinity();
};

// Output rows [begin, end) of all batches (row r = batch r / outH, output row r % outH).
template <bool MAX>
FAST_LOOP void PoolRows(const PoolShape& s, const float* __restrict input, float* __restrict output,
        float* __restrict acc, int64_t begin, int64_t end) {
    const int64_t c = s.channels;
    // Locals: the stores through `output` could otherwise alias the shape's bounds.
    const float lo = s.lo, hi = s.hi;
    for (int64_t r = begin; r < end; ++r) {
        const int64_t b = r / s.outH, oh = r % s.outH;
        const int64_t hStart = oh * s.strideH - s.padTop;
        const int64_t h0 = std::max<int64_t>(0, hStart);
        const int64_t h1 = std::min<int64_t>(s.inH, hStart + s.filterH);
        for (int64_t ow = 0; ow < s.outW; ++ow) {
            const int64_t wStart = ow * s.strideW - s.padLeft;
            const int64_t w0 = std::max<int64_t>(0, wStart);
            const int64_t w1 = std::min<int64_t>(s.inW, wStart + s.filterW);
            const float init = MAX ? std::numeric_limits<float>::lowest() : 0.0f;
            for (int64_t k = 0; k < c; ++k) acc[k] = init;
            for (int64_t h = h0; h < h1; ++h) {
                for (int64_t w = w0; w < w1; ++w) {
                    const float* tap = input + ((b * s.inH + h) * s.inW + w) * c;
                    if constexpr (MAX) {
                        for (int64_t k = 0; k < c; ++k) acc[k] = std::max(acc[k], tap[k]);
                    } else {
                        for (int64_t k = 0; k < c; ++k) acc[k] += tap[k];
                    }
                }
            }
            float* out = output + ((b * s.outH + oh) * s.outW + ow) * c;
            const int64_t count = std::max<int64_t>(0, h1 - h0) * std::max<int64_t>(0, w1 - w0);
            if constexpr (MAX) {
                for (int64_t k = 0; k < c; ++k) out[k] = std::min(std::max(acc[k], lo), hi);
            } else {
                const float n = static_cast<float>(count);
                for (int64_t k = 0; k < c; ++k) {
                    out[k] = std::min(std::max(count > 0 ? acc[k] / n : 0.0f, lo), hi);
                }
            }
        }
    }
}

template <bool MAX>
struct FastPool : FastNodeBase {
    PoolShape shape;
    int scratchId = -1;
    int parts = 1;

    // Pool2DOptions: padding(0) stride_w(1) stride_h(2) filter_width(3) filter_height(4)
    // fused_activation_function(5).
    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        const Tensor* input = context.Input(node, 0);
        const Tensor* output = context.Output(node, 0);
        if (input == nullptr || output == nullptr || input->type != ElementType::FLOAT32 ||
                output->type != ElementType::FLOAT32 || input->Rank() != 4 || output->Rank() != 4 ||
                input->isDynamic || output->isDynamic || output->NumElements() == 0 ||
                input->Dim(0) != output->Dim(0) || input->Dim(3) != output->Dim(3)) {
            return FallBack("not static non-empty 4-D float32 tensors of matching channels");
        }
        PoolShape s;
        const WindowOptions window = ReadWindowOptions(node);
        s.strideW = window.strideW;
        s.strideH = window.strideH;
        s.filterW = window.filterW;
        s.filterH = window.filterH;
        if (s.strideW < 1 || s.strideH < 1 || s.filterW < 1 || s.filterH < 1) {
            return FallBack("strides or filter size are not positive");
        }
        const std::optional<ClampRange> clamp = ClampOfActivation(window.activation);
        if (!clamp) return FallBack("the fused activation has no clamp");
        s.lo = clamp->lo;
        s.hi = clamp->hi;
        s.batches = input->Dim(0);
        s.inH = input->Dim(1);
        s.inW = input->Dim(2);
        s.channels = input->Dim(3);
        s.outH = output->Dim(1);
        s.outW = output->Dim(2);
        // SAME pads the larger half after; VALID needs none (the total is then zero).
        s.padTop = std::max<int64_t>(0, (s.outH - 1) * s.strideH + s.filterH - s.inH) / 2;
        s.padLeft = std::max<int64_t>(0, (s.outW - 1) * s.strideW + s.filterW - s.inW) / 2;
        // Heavily overlapping windows are cheaper through the reference's reduction tables.
        PoolGeometry g;
        g.batches = static_cast<int>(s.batches);
        g.inH = static_cast<int>(s.inH);
        g.inW = static_cast<int>(s.inW);
        g.channels = static_cast<int>(s.channels);
        g.outH = static_cast<int>(s.outH);
        g.outW = static_cast<int>(s.outW);
        g.filterH = static_cast<int>(s.filterH);
        g.filterW = static_cast<int>(s.filterW);
        g.strideH = static_cast<int>(s.strideH);
        g.strideW = static_cast<int>(s.strideW);
        g.padH = static_cast<int>(s.padTop);
        g.padW = static_cast<int>(s.padLeft);
        if (ChoosePoolMethod(g) != PoolMethod::DIRECT) {
            return FallBack("the window is better run by the reference kernel");
        }
        shape = s;
        // One channel accumulator per part; about 16 K output values per part.
        const int64_t rows = s.batches * s.outH;
        const int64_t rowValues = std::max<int64_t>(1, s.outW * s.channels);
        parts = static_cast<int>(std::clamp<int64_t>(
                rows * rowValues / 16384, 1, std::min<int64_t>(context.ThreadCount(), rows)));
        ASSIGN_OR_RETURN(scratchId,
                context.RequestScratch(static_cast<size_t>(parts * s.channels) * sizeof(float)));
        return RUNS_FAST;
    }

    Status Run(KernelContext& context, const Node& node) {
        float* acc = static_cast<float*>(context.GetScratch(scratchId));
        if (acc == nullptr) return NodeError(node, "evaluate", "scratch is missing");
        const float* in = context.Input(node, 0)->Data<float>();
        float* out = context.Output(node, 0)->Data<float>();
        const int64_t rows = shape.batches * shape.outH;
        ParallelFor(parts > 1 ? context.ThreadPool() : nullptr, parts, 1,
                [&](int64_t begin, int64_t end) {
                    VectorCall<&PoolRows<MAX>>(shape, in, out, acc + begin * shape.channels,
                            rows * begin / parts, rows * end / parts);
                });
        return Status::Ok();
    }
};

}  // namespace

const KernelRegistration* FastMaxPool2D() {
    return FastNodeRegistration<FastPool<true>, BuiltinOperator::MAX_POOL_2D>::Get("MAX_POOL_2D");
}

const KernelRegistration* FastAveragePool2D() {
    return FastNodeRegistration<FastPool<false>, BuiltinOperator::AVERAGE_POOL_2D>::Get(
            "AVERAGE_POOL_2D");
}

}  // namespace engine::tflite::fast
