// Our own vectorised kernels for the element-wise float operators that sit between the
// convolutions of the camera models (ADD and MUL with their fused activation, PRELU, RELU,
// RELU6, HARD_SWISH) and the bilinear resize of the segmentation and landmark heads. Same-shape and
// trailing-channel broadcasts run here, split over the interpreter's thread count; the loops are
// compiled for AVX2 and a baseline and picked at run time (vector_clones.h). Other shapes use
// the reference.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/tflite/fast/activation_clamp.h"
#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/fast/nodes/vector_clones.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite::fast {
namespace {

// out[r * c + i] = clamp(a[r * c + i] op b[(r * c + i) or i], lo, hi) for rows [begin, end).
template <bool MUL>
FAST_LOOP void BinaryRows(const float* a, const float* __restrict b, bool bPerChannel, float* out,
        int64_t channels, int64_t begin, int64_t end, float lo, float hi) {
    for (int64_t r = begin; r < end; ++r) {
        const float* x = a + r * channels;
        const float* y = bPerChannel ? b : b + r * channels;
        float* o = out + r * channels;
        for (int64_t i = 0; i < channels; ++i) {
            const float v = MUL ? x[i] * y[i] : x[i] + y[i];
            o[i] = std::min(std::max(v, lo), hi);
        }
    }
}

enum class Unary { RELU, RELU6, HARD_SWISH, LOGISTIC };

// 1 / (1 + e^-x) with e^t computed as 2^n * p(r), n = round(t / ln 2), r = t - n ln 2 (ln 2 in
// two parts), p a degree-7 minimax polynomial: within 2 ulp of the library's expf over
// the clamped range, and written so the vectoriser turns it into straight vector code (the
// library's expf is a call per value). t is clamped where e^t stays a finite normal float; NaN
// passes through.
FAST_LOOP float Sigmoid(float x) {
    const float t = std::min(std::max(-x, -87.3f), 88.3f);
    const float safe = t == t ? t : 0.0f;
    // Round to nearest through the float mantissa (|safe / ln 2| < 2^22).
    const float n = (safe * 1.44269504f + 12582912.0f) - 12582912.0f;
    const float r = (safe - n * 0.693359375f) + n * 2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * (r * r) + r + 1.0f;
    const float scale = std::bit_cast<float>((static_cast<int32_t>(n) + 127) << 23);
    const float y = 1.0f / (1.0f + p * scale);
    return x == x ? y : x;
}

template <Unary OP>
FAST_LOOP void UnaryRange(const float* x, float* out, int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
        if constexpr (OP == Unary::RELU) out[i] = std::max(x[i], 0.0f);
        if constexpr (OP == Unary::RELU6) out[i] = std::min(std::max(x[i], 0.0f), 6.0f);
        if constexpr (OP == Unary::HARD_SWISH) {
            out[i] = x[i] * std::min(6.0f, std::max(0.0f, x[i] + 3.0f)) / 6.0f;
        }
        if constexpr (OP == Unary::LOGISTIC) out[i] = Sigmoid(x[i]);
    }
}

FAST_LOOP void PreluRows(const float* x, const float* __restrict alpha, float* out,
        int64_t channels, int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
        const float* in = x + r * channels;
        float* o = out + r * channels;
        // Branch-free: the signs of activations are data, a branch would mispredict half the time.
        for (int64_t i = 0; i < channels; ++i) {
            o[i] = std::max(in[i], 0.0f) + alpha[i] * std::min(in[i], 0.0f);
        }
    }
}

bool IsFloat(const Tensor* t) {
    return t != nullptr && t->type == ElementType::FLOAT32;
}

// Runs f(begin, end) over [0, rows) on the interpreter's kernel threads (the team its kernel
// library runs on, whose workers are still spinning between nodes); about 16 K values per part
// so that small tensors stay on one thread.
template <typename F>
void SplitRows(KernelContext& context, int64_t rows, int64_t channels, F&& f) {
    const int64_t minRows = std::max<int64_t>(1, 16384 / std::max<int64_t>(channels, 1));
    const int64_t parts = std::min<int64_t>(context.ThreadCount(), rows / minRows);
    if (parts <= 1) {
        f(int64_t{0}, rows);
        return;
    }
    ParallelFor(context.ThreadPool(), parts, 1,
            [&](int64_t begin, int64_t end) { f(rows * begin / parts, rows * end / parts); });
}

template <bool MUL>
struct FastBinary : FastNodeBase {
    int big = 0;  // input holding the full-size operand
    bool perChannel = false;
    int64_t rows = 0, channels = 0;
    float lo = 0.0f, hi = 0.0f;

    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        const Tensor* a = context.Input(node, 0);
        const Tensor* b = context.Input(node, 1);
        const Tensor* out = context.Output(node, 0);
        if (!IsFloat(a) || !IsFloat(b) || !IsFloat(out) || a->isDynamic || b->isDynamic ||
                out->isDynamic || out->Rank() == 0) {
            return FallBack("operands are not static float32 tensors of rank 1 or more");
        }
        const std::optional<ClampRange> clamp = ClampOfActivation(BinaryFusedActivation(node));
        if (!clamp) return FallBack("the fused activation has no clamp");
        lo = clamp->lo;
        hi = clamp->hi;
        if (a->shape == b->shape && out->shape == a->shape) {
            big = 0;
            perChannel = false;
        } else {
            big = a->NumElements() >= b->NumElements() ? 0 : 1;
            const Tensor* full = big == 0 ? a : b;
            const Tensor* small = big == 0 ? b : a;
            // The small operand is one value per channel of the last dimension.
            if (full->shape != out->shape || small->NumElements() != out->Dim(-1)) {
                return FallBack("the smaller operand is not one value per channel");
            }
            for (int i = 0; i < small->Rank() - 1; ++i) {
                if (small->Dim(i) != 1) {
                    return FallBack("the smaller operand is not one value per channel");
                }
            }
            perChannel = true;
        }
        channels = out->Dim(-1);
        if (channels == 0) return FallBack("the output has no channels");
        rows = out->NumElements() / channels;
        context.ShareInputWithOutput(node, big, 0);
        return RUNS_FAST;
    }

    Status Run(KernelContext& context, const Node& node) {
        const float* x = context.Input(node, big)->Data<float>();
        const float* y = context.Input(node, 1 - big)->Data<float>();
        float* out = context.Output(node, 0)->Data<float>();
        SplitRows(context, rows, channels, [&](int64_t begin, int64_t end) {
            VectorCall<&BinaryRows<MUL>>(x, y, perChannel, out, channels, begin, end, lo, hi);
        });
        return Status::Ok();
    }
};

struct FastPrelu : FastNodeBase {
    int64_t rows = 0, channels = 0;

    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        const Tensor* x = context.Input(node, 0);
        const Tensor* alpha = context.Input(node, 1);
        const Tensor* out = context.Output(node, 0);
        if (!IsFloat(x) || !IsFloat(alpha) || !IsFloat(out) || x->isDynamic || alpha->isDynamic ||
                out->isDynamic || x->Rank() == 0 || out->shape != x->shape) {
            return FallBack("operands are not static float32 tensors of one shape");
        }
        channels = x->Dim(-1);
        if (channels == 0 || alpha->NumElements() != channels) {
            return FallBack("alpha is not one value per channel");
        }
        for (int i = 0; i < alpha->Rank() - 1; ++i) {
            if (alpha->Dim(i) != 1) return FallBack("alpha is not one value per channel");
        }
        rows = x->NumElements() / channels;
        context.ShareInputWithOutput(node, 0, 0);
        return RUNS_FAST;
    }

    Status Run(KernelContext& context, const Node& node) {
        const float* x = context.Input(node, 0)->Data<float>();
        const float* alpha = context.Input(node, 1)->Data<float>();
        float* out = context.Output(node, 0)->Data<float>();
        SplitRows(context, rows, channels, [&](int64_t begin, int64_t end) {
            VectorCall<&PreluRows>(x, alpha, out, channels, begin, end);
        });
        return Status::Ok();
    }
};

template <Unary OP>
struct FastUnary : FastNodeBase {
    int64_t count = 0;

    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        const Tensor* x = context.Input(node, 0);
        const Tensor* out = context.Output(node, 0);
        if (!IsFloat(x) || !IsFloat(out) || x->isDynamic || out->isDynamic ||
                out->NumElements() != x->NumElements()) {
            return FallBack("operands are not static float32 tensors of one size");
        }
        count = x->NumElements();
        context.ShareInputWithOutput(node, 0, 0);
        return RUNS_FAST;
    }

    Status Run(KernelContext& context, const Node& node) {
        const float* x = context.Input(node, 0)->Data<float>();
        float* out = context.Output(node, 0)->Data<float>();
        SplitRows(context, count, 1, [&](int64_t begin, int64_t end) {
            VectorCall<&UnaryRange<OP>>(x, out, begin, end);
        });
        return Status::Ok();
    }
};

// One source coordinate of the bilinear resize: the two neighbours and the weight of the second.
struct Tap {
    int64_t i0 = 0, i1 = 0;
    float frac = 0.0f;
};

// Same rounding steps as the reference kernel, so that results are identical.
std::vector<Tap> Taps(int64_t in, int64_t out, bool alignCorners, bool halfPixel) {
    const float scale = alignCorners && out > 1
            ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
            : static_cast<float>(in) / static_cast<float>(out);
    std::vector<Tap> taps(static_cast<size_t>(out));
    for (int64_t o = 0; o < out; ++o) {
        const float src = halfPixel ? (static_cast<float>(o) + 0.5f) * scale - 0.5f
                                    : static_cast<float>(o) * scale;
        Tap& t = taps[static_cast<size_t>(o)];
        const auto below = static_cast<int64_t>(std::floor(src));
        t.i0 = std::min<int64_t>(std::max<int64_t>(below, 0), in - 1);
        t.i1 = std::min<int64_t>(static_cast<int64_t>(std::ceil(src)), in - 1);
        t.frac = src - static_cast<float>(t.i0);
    }
    return taps;
}

// Output rows [begin, end) of batch-major rows (batch * outH + oy).
FAST_LOOP void ResizeRows(const float* __restrict src, float* __restrict dst, const Tap* ys,
        const Tap* xs, int64_t inH, int64_t inW, int64_t outH, int64_t outW, int64_t c,
        int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
        const int64_t b = r / outH;
        const Tap& ty = ys[r % outH];
        const float* image = src + b * inH * inW * c;
        const float* row0 = image + ty.i0 * inW * c;
        const float* row1 = image + ty.i1 * inW * c;
        float* o = dst + r * outW * c;
        const float dy = ty.frac;
        for (int64_t ox = 0; ox < outW; ++ox, o += c) {
            const Tap& tx = xs[ox];
            const float dx = tx.frac;
            const float* p00 = row0 + tx.i0 * c;
            const float* p01 = row0 + tx.i1 * c;
            const float* p10 = row1 + tx.i0 * c;
            const float* p11 = row1 + tx.i1 * c;
            for (int64_t k = 0; k < c; ++k) {
                o[k] = p00[k] * (1.0f - dy) * (1.0f - dx) + p10[k] * dy * (1.0f - dx) +
                        p01[k] * (1.0f - dy) * dx + p11[k] * dy * dx;
            }
        }
    }
}

struct FastResizeBilinear : FastNodeBase {
    std::vector<Tap> ys, xs;
    int64_t batches = 0, inH = 0, inW = 0, outH = 0, outW = 0, channels = 0;

    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        const Tensor* x = context.Input(node, 0);
        const Tensor* out = context.Output(node, 0);
        if (!IsFloat(x) || !IsFloat(out) || x->isDynamic || out->isDynamic || x->Rank() != 4 ||
                out->Rank() != 4) {
            return FallBack("operands are not static 4-D float32 tensors");
        }
        batches = x->Dim(0);
        inH = x->Dim(1);
        inW = x->Dim(2);
        channels = x->Dim(3);
        outH = out->Dim(1);
        outW = out->Dim(2);
        if (out->Dim(0) != batches || out->Dim(3) != channels || inH < 1 || inW < 1) {
            return FallBack(
                    "output batches or channels differ from the input's, or the input is empty");
        }
        const fb::ResizeBilinearOptionsT& options = OrDefaults(OptionsOf(node).AsRESIZE_BILINEAR());
        const bool alignCorners = options.alignCorners;
        const bool halfPixel = options.halfPixelCenters;
        ys = Taps(inH, outH, alignCorners, halfPixel);
        xs = Taps(inW, outW, alignCorners, halfPixel);
        return RUNS_FAST;
    }

    Status Run(KernelContext& context, const Node& node) {
        const float* x = context.Input(node, 0)->Data<float>();
        float* out = context.Output(node, 0)->Data<float>();
        SplitRows(context, batches * outH, outW * channels, [&](int64_t begin, int64_t end) {
            VectorCall<&ResizeRows>(
                    x, out, ys.data(), xs.data(), inH, inW, outH, outW, channels, begin, end);
        });
        return Status::Ok();
    }
};

}  // namespace

const KernelRegistration* FastResizeBilinearNode() {
    return FastNodeRegistration<FastResizeBilinear, BuiltinOperator::RESIZE_BILINEAR>::Get(
            "RESIZE_BILINEAR");
}

const KernelRegistration* FastAddNode() {
    return FastNodeRegistration<FastBinary<false>, BuiltinOperator::ADD>::Get("ADD");
}

const KernelRegistration* FastMulNode() {
    return FastNodeRegistration<FastBinary<true>, BuiltinOperator::MUL>::Get("MUL");
}

const KernelRegistration* FastReluNode() {
    return FastNodeRegistration<FastUnary<Unary::RELU>, BuiltinOperator::RELU>::Get("RELU");
}

const KernelRegistration* FastRelu6Node() {
    return FastNodeRegistration<FastUnary<Unary::RELU6>, BuiltinOperator::RELU6>::Get("RELU6");
}

const KernelRegistration* FastHardSwishNode() {
    return FastNodeRegistration<FastUnary<Unary::HARD_SWISH>, BuiltinOperator::HARD_SWISH>::Get(
            "HARD_SWISH");
}

const KernelRegistration* FastLogisticNode() {
    return FastNodeRegistration<FastUnary<Unary::LOGISTIC>, BuiltinOperator::LOGISTIC>::Get(
            "LOGISTIC");
}

const KernelRegistration* FastPreluNode() {
    return FastNodeRegistration<FastPrelu, BuiltinOperator::PRELU>::Get("PRELU");
}

}  // namespace engine::tflite::fast
