// MAX_POOL_2D: maximum over each window's in-bounds taps, for float32, uint8 and int8.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/pooling_common.h"
#include "engine/tflite/kernels/quantization_util.h"

namespace engine::tflite {
namespace {

void* Init(KernelContext&, const Node&) { return new PoolData; }
void Free(void* data) { delete static_cast<PoolData*>(data); }

Status Prepare(KernelContext& context, const Node& node) {
    return PreparePool(context, node, *static_cast<PoolData*>(node.userData));
}

// The running maximum lives in the output row itself, so no scratch is needed.
template <typename T, typename Finish>
void MaxPool(const PoolData& data, const T* input, T* output, Finish&& finish) {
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
            [&](int64_t outBase, int) {
                T* out = output + outBase;
                for (int c = 0; c < channels; ++c) out[c] = finish(out[c]);
            });
}

Status Eval(KernelContext& context, const Node& node) {
    const auto& data = *static_cast<const PoolData*>(node.userData);
    const Tensor* input = context.Input(node, 0);
    Tensor* output = context.Output(node, 0);
    switch (data.type) {
    case ElementType::FLOAT32:
        MaxPool(data, input->Data<float>(), output->Data<float>(),
                [&](float v) { return ClampToRange(v, data.floatRange); });
        return Status::Ok();
    case ElementType::UINT8:
        MaxPool(data, input->Data<uint8_t>(), output->Data<uint8_t>(), [&](uint8_t v) {
            return static_cast<uint8_t>(ClampToRange(static_cast<int32_t>(v), data.quantizedRange));
        });
        return Status::Ok();
    case ElementType::INT8:
        MaxPool(data, input->Data<int8_t>(), output->Data<int8_t>(), [&](int8_t v) {
            return static_cast<int8_t>(ClampToRange(static_cast<int32_t>(v), data.quantizedRange));
        });
        return Status::Ok();
    default: return NodeUnsupported(node, "evaluate", "unsupported type");
    }
}

}  // namespace

const KernelRegistration* Register_MaxPool2D() {
    static const KernelRegistration registration{"MAX_POOL_2D", Init, Free, Prepare, Eval};
    return &registration;
}

}  // namespace engine::tflite
