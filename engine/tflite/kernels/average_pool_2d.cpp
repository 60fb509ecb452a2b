// AVERAGE_POOL_2D: mean over each window's in-bounds taps, for float32, uint8 and int8.

#include <cstdint>
#include <limits>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/pooling_common.h"
#include "engine/tflite/kernels/quantization_util.h"

namespace engine::tflite {
namespace {

struct OpData {
    PoolData pool;
    int scratchId = -1;
};

void* Init(KernelContext&, const Node&) { return new OpData; }
void Free(void* data) { delete static_cast<OpData*>(data); }

Status Prepare(KernelContext& context, const Node& node) {
    auto& data = *static_cast<OpData*>(node.userData);
    RETURN_IF_ERROR(PreparePool(context, node, data.pool));
    // One accumulator per channel (float, or int64 for quantized sums of any window size).
    auto scratch = context.RequestScratch(static_cast<size_t>(data.pool.geometry.channels) * 8);
    if (!scratch.ok()) return scratch.status();
    data.scratchId = *scratch;
    return Status::Ok();
}

void AverageFloat(const PoolData& data, const float* input, float* acc, float* output) {
    const int channels = data.geometry.channels;
    ForEachPoolWindow(
            data.geometry, [&](int64_t) { std::fill(acc, acc + channels, 0.0f); },
            [&](int64_t, int64_t inBase) {
                const float* in = input + inBase;
                for (int c = 0; c < channels; ++c) acc[c] += in[c];
            },
            [&](int64_t outBase, int count) {
                const float n = static_cast<float>(count);
                for (int c = 0; c < channels; ++c) {
                    output[outBase + c] =
                            ClampToRange(count > 0 ? acc[c] / n : 0.0f, data.floatRange);
                }
            });
}

// Raw quantized values are averaged (input and output share their parameters), rounding half
// away from zero with C's truncating division.
template <typename T>
void AverageQuantized(const PoolData& data, const T* input, int64_t* acc, T* output) {
    const int channels = data.geometry.channels;
    ForEachPoolWindow(
            data.geometry, [&](int64_t) { std::fill(acc, acc + channels, 0); },
            [&](int64_t, int64_t inBase) {
                const T* in = input + inBase;
                for (int c = 0; c < channels; ++c) acc[c] += in[c];
            },
            [&](int64_t outBase, int count) {
                for (int c = 0; c < channels; ++c) {
                    int64_t avg = 0;
                    if (count > 0) {
                        const int64_t sum = acc[c];
                        avg = sum >= 0 ? (sum + count / 2) / count : (sum - count / 2) / count;
                    }
                    output[outBase + c] = static_cast<T>(
                            ClampToRange(static_cast<int32_t>(avg), data.quantizedRange));
                }
            });
}

Status Eval(KernelContext& context, const Node& node) {
    auto& data = *static_cast<OpData*>(node.userData);
    const Tensor* input = context.Input(node, 0);
    Tensor* output = context.Output(node, 0);
    void* scratch = context.GetScratch(data.scratchId);
    switch (data.pool.type) {
    case ElementType::FLOAT32:
        AverageFloat(data.pool, input->Data<float>(), static_cast<float*>(scratch),
                output->Data<float>());
        return Status::Ok();
    case ElementType::UINT8:
        AverageQuantized(data.pool, input->Data<uint8_t>(), static_cast<int64_t*>(scratch),
                output->Data<uint8_t>());
        return Status::Ok();
    case ElementType::INT8:
        AverageQuantized(data.pool, input->Data<int8_t>(), static_cast<int64_t*>(scratch),
                output->Data<int8_t>());
        return Status::Ok();
    default: return NodeUnsupported(node, "evaluate", "unsupported type");
    }
}

}  // namespace

const KernelRegistration* Register_AveragePool2D() {
    static const KernelRegistration registration{"AVERAGE_POOL_2D", Init, Free, Prepare, Eval};
    return &registration;
}

}  // namespace engine::tflite
