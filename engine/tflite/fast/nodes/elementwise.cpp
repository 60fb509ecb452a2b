// Our own vectorised kernels for the element-wise float operators that sit between the
// convolutions of the camera models (ADD and MUL with their fused activation, PRELU, RELU,
// RELU6, HARD_SWISH). Same-shape and
// trailing-channel broadcasts run here, split over the interpreter's thread count; the loops are
// compiled for AVX2+FMA and a baseline and picked at run time. Other shapes use the reference.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/tflite/fast/nodes/nodes.h"

namespace engine::tflite::fast {
namespace {

#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define FAST_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define FAST_CLONES
#endif

// out[r * c + i] = clamp(a[r * c + i] op b[(r * c + i) or i], lo, hi) for rows [begin, end).
template <bool MUL>
FAST_CLONES void BinaryRows(const float* __restrict a, const float* __restrict b,
        bool bPerChannel, float* __restrict out, int64_t channels, int64_t begin, int64_t end,
        float lo, float hi) {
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

enum class Unary { RELU, RELU6, HARD_SWISH };

template <Unary OP>
FAST_CLONES void UnaryRange(const float* __restrict x, float* __restrict out, int64_t begin,
        int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
        if constexpr (OP == Unary::RELU) out[i] = std::max(x[i], 0.0f);
        if constexpr (OP == Unary::RELU6) out[i] = std::min(std::max(x[i], 0.0f), 6.0f);
        if constexpr (OP == Unary::HARD_SWISH) {
            out[i] = x[i] * std::min(6.0f, std::max(0.0f, x[i] + 3.0f)) / 6.0f;
        }
    }
}

FAST_CLONES void PreluRows(const float* __restrict x, const float* __restrict alpha,
        float* __restrict out, int64_t channels, int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
        const float* in = x + r * channels;
        float* o = out + r * channels;
        // Branch-free: the signs of activations are data, a branch would mispredict half the time.
        for (int64_t i = 0; i < channels; ++i) {
            o[i] = std::max(in[i], 0.0f) + alpha[i] * std::min(in[i], 0.0f);
        }
    }
}

bool IsFloat(const Tensor* t) { return t != nullptr && t->type == ElementType::FLOAT32; }

// Runs f(begin, end) over [0, rows) on up to `threads` threads of the OpenMP team that the
// oneDNN primitives use (its workers are still spinning between nodes, so waking them costs
// microseconds); about 16 K values per part so that small tensors stay on one thread.
template <typename F>
void SplitRows(int threads, int64_t rows, int64_t channels, F&& f) {
    const int64_t minRows = std::max<int64_t>(1, 16384 / std::max<int64_t>(channels, 1));
    const int64_t parts = std::min<int64_t>(threads, rows / minRows);
    if (parts <= 1) {
        f(int64_t{0}, rows);
        return;
    }
#pragma omp parallel for num_threads(parts) schedule(static)
    for (int64_t p = 0; p < parts; ++p) f(rows * p / parts, rows * (p + 1) / parts);
}

template <bool MUL>
struct FastBinary : FastNodeBase {
    int big = 0;  // input holding the full-size operand
    bool perChannel = false;
    int64_t rows = 0, channels = 0;
    float lo = 0.0f, hi = 0.0f;

    Expected<bool> Build(KernelContext& context, const Node& node) {
        const Tensor* a = context.Input(node, 0);
        const Tensor* b = context.Input(node, 1);
        const Tensor* out = context.Output(node, 0);
        if (!IsFloat(a) || !IsFloat(b) || !IsFloat(out) || a->isDynamic || b->isDynamic ||
                out->isDynamic || out->Rank() == 0) {
            return false;
        }
        lo = -std::numeric_limits<float>::infinity();
        hi = std::numeric_limits<float>::infinity();
        switch (node.options.GetEnum(0, 0)) {
        case 0: break;
        case 1: lo = 0.0f; break;
        case 2: lo = -1.0f; hi = 1.0f; break;
        case 3: lo = 0.0f; hi = 6.0f; break;
        default: return false;
        }
        if (a->shape == b->shape && out->shape == a->shape) {
            big = 0;
            perChannel = false;
        } else {
            big = a->NumElements() >= b->NumElements() ? 0 : 1;
            const Tensor* full = big == 0 ? a : b;
            const Tensor* small = big == 0 ? b : a;
            // The small operand is one value per channel of the last dimension.
            if (full->shape != out->shape || small->NumElements() != out->Dim(-1)) return false;
            for (int i = 0; i < small->Rank() - 1; ++i) {
                if (small->Dim(i) != 1) return false;
            }
            perChannel = true;
        }
        channels = out->Dim(-1);
        if (channels == 0) return false;
        rows = out->NumElements() / channels;
        return true;
    }

    Status Run(KernelContext& context, const Node& node) {
        const float* x = context.Input(node, big)->Data<float>();
        const float* y = context.Input(node, 1 - big)->Data<float>();
        float* out = context.Output(node, 0)->Data<float>();
        SplitRows(context.ThreadCount(), rows, channels, [&](int64_t begin, int64_t end) {
            BinaryRows<MUL>(x, y, perChannel, out, channels, begin, end, lo, hi);
        });
        return Status::Ok();
    }
};

struct FastPrelu : FastNodeBase {
    int64_t rows = 0, channels = 0;

    Expected<bool> Build(KernelContext& context, const Node& node) {
        const Tensor* x = context.Input(node, 0);
        const Tensor* alpha = context.Input(node, 1);
        const Tensor* out = context.Output(node, 0);
        if (!IsFloat(x) || !IsFloat(alpha) || !IsFloat(out) || x->isDynamic ||
                alpha->isDynamic || out->isDynamic || x->Rank() == 0 || out->shape != x->shape) {
            return false;
        }
        channels = x->Dim(-1);
        if (channels == 0 || alpha->NumElements() != channels) return false;
        for (int i = 0; i < alpha->Rank() - 1; ++i) {
            if (alpha->Dim(i) != 1) return false;
        }
        rows = x->NumElements() / channels;
        return true;
    }

    Status Run(KernelContext& context, const Node& node) {
        const float* x = context.Input(node, 0)->Data<float>();
        const float* alpha = context.Input(node, 1)->Data<float>();
        float* out = context.Output(node, 0)->Data<float>();
        SplitRows(context.ThreadCount(), rows, channels, [&](int64_t begin, int64_t end) {
            PreluRows(x, alpha, out, channels, begin, end);
        });
        return Status::Ok();
    }
};

template <Unary OP>
struct FastUnary : FastNodeBase {
    int64_t count = 0;

    Expected<bool> Build(KernelContext& context, const Node& node) {
        const Tensor* x = context.Input(node, 0);
        const Tensor* out = context.Output(node, 0);
        if (!IsFloat(x) || !IsFloat(out) || x->isDynamic || out->isDynamic ||
                out->NumElements() != x->NumElements()) {
            return false;
        }
        count = x->NumElements();
        return true;
    }

    Status Run(KernelContext& context, const Node& node) {
        const float* x = context.Input(node, 0)->Data<float>();
        float* out = context.Output(node, 0)->Data<float>();
        SplitRows(context.ThreadCount(), count, 1, [&](int64_t begin, int64_t end) {
            UnaryRange<OP>(x, out, begin, end);
        });
        return Status::Ok();
    }
};

}  // namespace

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

const KernelRegistration* FastPreluNode() {
    return FastNodeRegistration<FastPrelu, BuiltinOperator::PRELU>::Get("PRELU");
}

}  // namespace engine::tflite::fast
