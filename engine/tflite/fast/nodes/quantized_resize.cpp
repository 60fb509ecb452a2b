// int8 RESIZE_BILINEAR of the pose models' feature pyramids, with the reference kernel's
// arithmetic: source positions in float (truncated; with half-pixel centres shifted and clamped
// into the image first), weights rounded to 1/2048, rows then columns interpolated exactly in
// int32 and the result rounded half up. The taps are computed once at prepare and the channels
// of a pixel blend as one vector loop; output rows split over the interpreter's thread count.
// uint8 (which the reference resamples in float) and other shapes use the reference.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/fast/nodes/vector_clones.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite::fast {
namespace {

// Output rows below which the resize stays on the calling thread.
constexpr int64_t PARALLEL_VALUES = 16384;

// Where output position o reads, and its weight in 1/2048 units.
struct Q11Position {
    int64_t first = 0, second = 0;
    int32_t weight = 0;
};

std::vector<Q11Position> Positions(int64_t in, int64_t out, bool alignCorners, bool halfPixel) {
    const float scale = alignCorners && out > 1
            ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
            : static_cast<float>(in) / static_cast<float>(out);
    std::vector<Q11Position> taps(static_cast<size_t>(out));
    for (int64_t o = 0; o < out; ++o) {
        float src = static_cast<float>(o) * scale;
        if (halfPixel) {
            src = std::clamp(src + (0.5f * scale - 0.5f), 0.0f, static_cast<float>(in - 1));
        }
        Q11Position& t = taps[static_cast<size_t>(o)];
        t.first = std::min<int64_t>(static_cast<int64_t>(src), in - 1);
        t.second = std::min<int64_t>(t.first + 1, in - 1);
        t.weight = static_cast<int32_t>(std::lrintf((src - static_cast<float>(t.first)) * 2048.0f));
    }
    return taps;
}

// One output row from input rows row0 and row1 (weight wy on row1).
FAST_LOOP void BlendRow(const int8_t* row0, const int8_t* row1, const Q11Position* xs, int64_t outW,
        int64_t channels, int32_t wy, int8_t* out) {
    for (int64_t ox = 0; ox < outW; ++ox, out += channels) {
        const int64_t i0 = xs[ox].first * channels, i1 = xs[ox].second * channels;
        const int32_t wx = xs[ox].weight;
        for (int64_t k = 0; k < channels; ++k) {
            const int32_t a = row0[i0 + k], b = row0[i1 + k], c = row1[i0 + k], d = row1[i1 + k];
            const int32_t top = a * 2048 + (b - a) * wx;
            const int32_t bottom = c * 2048 + (d - c) * wx;
            const int32_t acc = top * 2048 + (bottom - top) * wy;
            // Arithmetic shift of the biased sum: ties go up, also below zero.
            out[k] = static_cast<int8_t>((acc + (1 << 21)) >> 22);
        }
    }
}

struct QuantizedResizeBilinear : FastNodeBase {
    std::vector<Q11Position> ys, xs;
    int64_t inH = 0, inW = 0, outH = 0, outW = 0, channels = 0, batches = 0;

    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        const Tensor* x = context.Input(node, 0);
        const Tensor* out = context.Output(node, 0);
        if (x == nullptr || out == nullptr || x->type != ElementType::INT8 ||
                out->type != ElementType::INT8 || x->isDynamic || out->isDynamic ||
                x->Rank() != 4 || out->Rank() != 4) {
            return FallBack("operands are not static 4-D int8 tensors");
        }
        batches = x->Dim(0), inH = x->Dim(1), inW = x->Dim(2), channels = x->Dim(3);
        outH = out->Dim(1), outW = out->Dim(2);
        if (out->Dim(0) != batches || out->Dim(3) != channels || inH < 1 || inW < 1) {
            return FallBack(
                    "output batches or channels differ from the input's, or the input is empty");
        }
        const fb::ResizeBilinearOptionsT& options = OrDefaults(OptionsOf(node).AsRESIZE_BILINEAR());
        ys = Positions(inH, outH, options.alignCorners, options.halfPixelCenters);
        xs = Positions(inW, outW, options.alignCorners, options.halfPixelCenters);
        return RUNS_FAST;
    }

    void Rows(const int8_t* x, int8_t* out, int64_t begin, int64_t end) const {
        for (int64_t row = begin; row < end; ++row) {
            const int64_t b = row / outH;
            const Q11Position& ty = ys[static_cast<size_t>(row % outH)];
            const int8_t* row0 = x + (b * inH + ty.first) * inW * channels;
            const int8_t* row1 = x + (b * inH + ty.second) * inW * channels;
            VectorCall<&BlendRow>(
                    row0, row1, xs.data(), outW, channels, ty.weight, out + row * outW * channels);
        }
    }

    Status Run(KernelContext& context, const Node& node) {
        const int8_t* x = context.Input(node, 0)->Data<int8_t>();
        int8_t* out = context.Output(node, 0)->Data<int8_t>();
        const int64_t rows = batches * outH;
        const int64_t rowValues = std::max<int64_t>(1, outW * channels);
        if (context.ThreadCount() <= 1 || rows * rowValues < 2 * PARALLEL_VALUES) {
            Rows(x, out, 0, rows);
            return Status::Ok();
        }
        ParallelFor(context.ThreadPool(), rows, std::max<int64_t>(1, PARALLEL_VALUES / rowValues),
                [&](int64_t begin, int64_t end) { Rows(x, out, begin, end); });
        return Status::Ok();
    }
};

}  // namespace

const KernelRegistration* QuantizedResizeBilinearNode() {
    return FastNodeRegistration<QuantizedResizeBilinear, BuiltinOperator::RESIZE_BILINEAR>::Get(
            "RESIZE_BILINEAR");
}

}  // namespace engine::tflite::fast
