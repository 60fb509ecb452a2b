// MAX_POOL_2D: maximum over each window's in-bounds taps, for float32, uint8 and int8.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/kernels/pooling_common.h"
#include "engine/tflite/kernels/quantization_util.h"

namespace engine::tflite {
namespace {

// Heavily overlapping windows are reduced separably: first the maximum of every row segment
// (one per input row and output column), then of every column of those, each with sliding
// block maxima in O(1) per window. Maxima start from the type's lowest value and fold with
// std::max(running, tap), so NaN taps are skipped exactly as in the direct walk.
using OpData = PoolOpData;

size_t ElementBytes(ElementType type) {
    return type == ElementType::FLOAT32 ? 4 : 1;
}

Status Prepare(KernelContext& context, const Node& node) {
    auto& data = misc::GetOpData<OpData>(node);
    data.method = PoolMethod::DIRECT;
    data.scratchId = -1;
    RETURN_IF_ERROR(PreparePool(context, node, data.pool));
    const PoolGeometry& g = data.pool.geometry;
    if (PoolOutputEmpty(g) || ChoosePoolMethod(g) == PoolMethod::DIRECT) return Status::Ok();
    // Row maxima [inH][outW][C], then block prefix and suffix maxima of one sequence.
    const uint64_t longest = static_cast<uint64_t>(std::max(g.inH, g.inW));
    size_t bytes = 0;
    if (!PoolScratchBytes(
                {static_cast<uint64_t>(g.inH) * static_cast<uint64_t>(g.outW) + 2 * longest,
                        static_cast<uint64_t>(g.channels), ElementBytes(data.pool.type)},
                &bytes)) {
        return NodeError(node, "prepare",
                "window maxima for input of " + std::to_string(g.inH) + "x" +
                        std::to_string(g.inW) + "x" + std::to_string(g.channels) +
                        " are too large");
    }
    ASSIGN_OR_RETURN(data.scratchId, context.RequestScratch(bytes));
    data.method = PoolMethod::TABLE;
    return Status::Ok();
}

// The running maximum lives in the output row itself, so no scratch is needed.
template <typename T>
void MaxPoolDirect(const PoolData& data, const T* input, T* output) {
    const int channels = data.geometry.channels;
    ForEachPoolWindow(
            data.geometry,
            [&](int64_t outBase) {
                std::fill(output + outBase, output + outBase + channels,
                        std::numeric_limits<T>::lowest());
            },
            [&](int64_t outBase, int64_t inBase) {
                const T* in = input + inBase;
                T* out = output + outBase;
                for (int c = 0; c < channels; ++c) out[c] = std::max(out[c], in[c]);
            },
            [&](int64_t, int) {});
}

/// Window maxima of one axis. The sequence has n positions of `channels` values, position i at
/// seq + i * step; window o covers ClipWindow(o, ...) and its maxima go to out + o * outStep.
/// Blocks of L = min(filter, n) positions hold prefix and suffix maxima; every window either
/// starts a block, ends at the last position, or spans the end of one block and the start of
/// the next, so two lookups answer it.
template <typename T>
void SlidingMax(const T* seq, int64_t step, int n, int channels, int outSize, int stride, int pad,
        int filter, T* prefix, T* suffix, T* out, int64_t outStep) {
    const T lowest = std::numeric_limits<T>::lowest();
    const int64_t block = std::min<int64_t>(filter, n);
    for (int64_t i = 0; i < n; ++i) {
        const T* v = seq + i * step;
        T* p = prefix + i * channels;
        if (i % block == 0) {
            for (int c = 0; c < channels; ++c) p[c] = std::max(lowest, v[c]);
        } else {
            for (int c = 0; c < channels; ++c) p[c] = std::max(p[c - channels], v[c]);
        }
    }
    for (int64_t i = n - 1; i >= 0; --i) {
        const T* v = seq + i * step;
        T* s = suffix + i * channels;
        if (i == n - 1 || (i + 1) % block == 0) {
            for (int c = 0; c < channels; ++c) s[c] = std::max(lowest, v[c]);
        } else {
            for (int c = 0; c < channels; ++c) s[c] = std::max(s[c + channels], v[c]);
        }
    }
    for (int o = 0; o < outSize; ++o) {
        const AxisRange r = ClipWindow(o, stride, pad, filter, n);
        T* dst = out + o * outStep;
        if (r.end <= r.begin) {
            std::fill(dst, dst + channels, lowest);
            continue;
        }
        const T* p = prefix + (r.end - 1) * channels;
        const T* s = suffix + r.begin * channels;
        if (r.begin / block != (r.end - 1) / block) {
            for (int c = 0; c < channels; ++c) dst[c] = std::max(s[c], p[c]);
        } else if (r.begin % block == 0) {
            std::copy(p, p + channels, dst);
        } else {
            std::copy(s, s + channels, dst);
        }
    }
}

template <typename T>
void MaxPoolSeparable(const PoolData& data, const T* input, void* scratch, T* output) {
    const PoolGeometry& g = data.geometry;
    const int channels = g.channels;
    T* rows = static_cast<T*>(scratch);
    T* prefix = rows + static_cast<int64_t>(g.inH) * g.outW * channels;
    T* suffix = prefix + static_cast<int64_t>(std::max(g.inH, g.inW)) * channels;
    const int64_t inBatch = static_cast<int64_t>(g.inH) * g.inW * channels;
    const int64_t outBatch = static_cast<int64_t>(g.outH) * g.outW * channels;
    for (int b = 0; b < g.batches; ++b) {
        for (int y = 0; y < g.inH; ++y) {
            SlidingMax(input + b * inBatch + static_cast<int64_t>(y) * g.inW * channels, channels,
                    g.inW, channels, g.outW, g.strideW, g.padW, g.filterW, prefix, suffix,
                    rows + static_cast<int64_t>(y) * g.outW * channels, channels);
        }
        const int64_t rowStep = static_cast<int64_t>(g.outW) * channels;
        for (int ox = 0; ox < g.outW; ++ox) {
            SlidingMax(rows + static_cast<int64_t>(ox) * channels, rowStep, g.inH, channels, g.outH,
                    g.strideH, g.padH, g.filterH, prefix, suffix,
                    output + b * outBatch + static_cast<int64_t>(ox) * channels, rowStep);
        }
    }
}

template <typename T, typename Finish>
void MaxPool(const OpData& data, const T* input, void* scratch, T* output, Finish&& finish) {
    if (PoolOutputEmpty(data.pool.geometry)) return;
    if (data.method == PoolMethod::TABLE) {
        MaxPoolSeparable(data.pool, input, scratch, output);
    } else {
        MaxPoolDirect(data.pool, input, output);
    }
    const PoolGeometry& g = data.pool.geometry;
    const int64_t count = static_cast<int64_t>(g.batches) * g.outH * g.outW * g.channels;
    for (int64_t i = 0; i < count; ++i) output[i] = finish(output[i]);
}

Status Eval(KernelContext& context, const Node& node) {
    const auto& data = misc::GetOpData<OpData>(node);
    const Tensor* input = context.Input(node, 0);
    Tensor* output = context.Output(node, 0);
    void* scratch = data.scratchId >= 0 ? context.GetScratch(data.scratchId) : nullptr;
    switch (data.pool.type) {
        case ElementType::FLOAT32:
            MaxPool(data, input->Data<float>(), scratch, output->Data<float>(),
                    [&](float v) { return ClampToRange(v, data.pool.floatRange); });
            return Status::Ok();
        case ElementType::UINT8:
            MaxPool(data, input->Data<uint8_t>(), scratch, output->Data<uint8_t>(), [&](uint8_t v) {
                return static_cast<uint8_t>(
                        ClampToRange(static_cast<int32_t>(v), data.pool.quantizedRange));
            });
            return Status::Ok();
        case ElementType::INT8:
            MaxPool(data, input->Data<int8_t>(), scratch, output->Data<int8_t>(), [&](int8_t v) {
                return static_cast<int8_t>(
                        ClampToRange(static_cast<int32_t>(v), data.pool.quantizedRange));
            });
            return Status::Ok();
        default:
            return NodeUnsupported(node, "evaluate", "unsupported type");
    }
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(MaxPool2D, "MAX_POOL_2D")

}  // namespace engine::tflite
