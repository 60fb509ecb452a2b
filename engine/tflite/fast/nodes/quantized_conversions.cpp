// The conversions around the 8-bit models' layers: QUANTIZE (float32 -> 8-bit, and 8-bit ->
// 8-bit requantization), DEQUANTIZE (8-bit -> float32) and CAST (8-bit -> float32), per tensor.
// A conversion from 8 bits is one table lookup per element: the table holds the reference
// kernel's result for each of the 256 input bytes. float32 -> 8-bit runs the reference's
// arithmetic (round half away from zero of x / scale, NaN to zero, clamp) as a vector loop.
// Large tensors split over the interpreter's thread count. Other types use the reference.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/fast/nodes/vector_clones.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/quantization_util.h"

namespace engine::tflite::fast {
namespace {

// Elements below which a conversion stays on the calling thread.
constexpr int64_t PARALLEL_CHUNK = 16384;

bool IsByteType(ElementType t) {
    return t == ElementType::UINT8 || t == ElementType::INT8;
}

// The value of byte b of a tensor of type `type`.
int32_t ByteValue(ElementType type, int b) {
    return type == ElementType::UINT8 ? b : static_cast<int8_t>(static_cast<uint8_t>(b));
}

// std::round(x / scale) + zeroPoint clamped to [lo, hi], NaN as zero, in the output type, as
// the reference computes it: x / scale is rounded to float first, and t + 1 is exact where
// the fraction is not zero (|t| < 2^23).
template <typename T>
FAST_LOOP void QuantizeLoop(
        const float* in, T* out, int64_t n, float scale, float zeroPoint, float lo, float hi) {
    for (int64_t i = 0; i < n; ++i) {
        const float v = in[i] / scale;
        const float t = std::trunc(v);
        const float away = std::fabs(v - t) >= 0.5f ? std::copysign(1.0f, v) : 0.0f;
        float r = t + away;
        r = r == r ? r : 0.0f;
        out[i] = static_cast<T>(std::min(std::max(r + zeroPoint, lo), hi));
    }
}

template <typename T>
FAST_LOOP void LookupLoop(const uint8_t* in, T* out, int64_t n, const T* table) {
    for (int64_t i = 0; i < n; ++i) out[i] = table[in[i]];
}

// out[i] = map(in[i]) over the tensor, split over the pool for large tensors.
template <typename F>
void ForRanges(KernelContext& context, int64_t n, F&& f) {
    if (n < 2 * PARALLEL_CHUNK || context.ThreadCount() <= 1) {
        f(int64_t{0}, n);
        return;
    }
    ParallelFor(context.ThreadPool(), n, PARALLEL_CHUNK, f);
}

// A conversion whose input is one byte: a 256-entry table of the output element (one byte or
// four).
struct ByteTable {
    std::vector<uint8_t> bytes;  // 256 outputs of `width` bytes each
    size_t width = 0;

    template <typename T, typename F>
    void Fill(F&& valueOf) {
        width = sizeof(T);
        bytes.assign(256 * sizeof(T), 0);
        for (int b = 0; b < 256; ++b) {
            const T v = valueOf(b);
            std::memcpy(bytes.data() + b * sizeof(T), &v, sizeof(T));
        }
    }

    void Run(KernelContext& context, const uint8_t* in, void* out, int64_t n) const {
        ForRanges(context, n, [&](int64_t begin, int64_t end) {
            if (width == 1) {
                VectorCall<LookupLoop<uint8_t>>(
                        in + begin, static_cast<uint8_t*>(out) + begin, end - begin, bytes.data());
            } else {
                VectorCall<LookupLoop<uint32_t>>(in + begin, static_cast<uint32_t*>(out) + begin,
                        end - begin, reinterpret_cast<const uint32_t*>(bytes.data()));
            }
        });
    }
};

// Input and output of one static element count.
bool StaticPair(const Tensor* in, const Tensor* out) {
    return in != nullptr && out != nullptr && !in->isDynamic && !out->isDynamic &&
            in->NumElements() == out->NumElements();
}

struct FastQuantize : FastNodeBase {
    ByteTable table;  // 8-bit input
    bool fromFloat = false;
    float scale = 1.0f, zeroPoint = 0.0f, lo = 0.0f, hi = 0.0f;

    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        const Tensor* in = context.Input(node, 0);
        const Tensor* out = context.Output(node, 0);
        if (!StaticPair(in, out) || !IsByteType(out->type) || out->quantization.IsPerChannel() ||
                in->quantization.IsPerChannel()) {
            return FallBack("not a static per-tensor conversion to 8 bits");
        }
        const bool u8 = out->type == ElementType::UINT8;
        const int32_t qmin = u8 ? 0 : -128, qmax = u8 ? 255 : 127;
        const int32_t zpOut = out->quantization.ZeroPoint();
        fromFloat = in->type == ElementType::FLOAT32;
        if (fromFloat) {
            scale = out->quantization.Scale();
            zeroPoint = static_cast<float>(zpOut);
            lo = static_cast<float>(qmin);
            hi = static_cast<float>(qmax);
            return RUNS_FAST;
        }
        if (!IsByteType(in->type)) return FallBack("input is neither float32 nor 8-bit");
        QuantizedMultiplier mult;
        RETURN_IF_ERROR(misc::CheckedMultiplier(node,
                static_cast<double>(in->quantization.Scale()) / out->quantization.Scale(), mult));
        const int32_t zpIn = in->quantization.ZeroPoint();
        const ElementType inType = in->type;
        table.Fill<uint8_t>([&](int b) {
            const int32_t r =
                    MultiplyByQuantizedMultiplier(ByteValue(inType, b) - zpIn, mult) + zpOut;
            return static_cast<uint8_t>(std::clamp(r, qmin, qmax));
        });
        context.AddPackedBytes(table.bytes.size());
        return RUNS_FAST;
    }

    Status Run(KernelContext& context, const Node& node) {
        const Tensor& in = *context.Input(node, 0);
        Tensor& out = *context.Output(node, 0);
        const int64_t n = in.NumElements();
        if (!fromFloat) {
            table.Run(context, in.Data<uint8_t>(), out.data, n);
            return Status::Ok();
        }
        const float* src = in.Data<float>();
        const bool u8 = out.type == ElementType::UINT8;
        ForRanges(context, n, [&](int64_t begin, int64_t end) {
            if (u8) {
                VectorCall<QuantizeLoop<uint8_t>>(src + begin, out.Data<uint8_t>() + begin,
                        end - begin, scale, zeroPoint, lo, hi);
            } else {
                VectorCall<QuantizeLoop<int8_t>>(src + begin, out.Data<int8_t>() + begin,
                        end - begin, scale, zeroPoint, lo, hi);
            }
        });
        return Status::Ok();
    }
};

// DEQUANTIZE and CAST from 8 bits to float32 (CAST also to int32): one table.
template <BuiltinOperator CODE>
struct FastFromBytes : FastNodeBase {
    ByteTable table;

    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        const Tensor* in = context.Input(node, 0);
        const Tensor* out = context.Output(node, 0);
        if (!StaticPair(in, out) || !IsByteType(in->type)) {
            return FallBack("not a static conversion from 8 bits");
        }
        const ElementType inType = in->type;
        if constexpr (CODE == BuiltinOperator::DEQUANTIZE) {
            const Quantization& q = in->quantization;
            if (out->type != ElementType::FLOAT32 || q.IsPerChannel() || !q.IsQuantized()) {
                return FallBack("not a per-tensor conversion to float32");
            }
            const double scale = q.scale[0];
            const int64_t zp = q.zeroPoint.empty() ? 0 : q.zeroPoint[0];
            // In double, then rounded once to float, as the reference does.
            table.Fill<float>([&](int b) {
                return static_cast<float>(scale * static_cast<double>(ByteValue(inType, b) - zp));
            });
        } else if (out->type == ElementType::FLOAT32) {
            table.Fill<float>([&](int b) { return static_cast<float>(ByteValue(inType, b)); });
        } else if (out->type == ElementType::INT32) {
            table.Fill<int32_t>([&](int b) { return ByteValue(inType, b); });
        } else {
            return FallBack("output is neither float32 nor int32");
        }
        context.AddPackedBytes(table.bytes.size());
        return RUNS_FAST;
    }

    Status Run(KernelContext& context, const Node& node) {
        const Tensor& in = *context.Input(node, 0);
        table.Run(context, in.Data<uint8_t>(), context.Output(node, 0)->data, in.NumElements());
        return Status::Ok();
    }
};

}  // namespace

const KernelRegistration* FastQuantizeNode() {
    return FastNodeRegistration<FastQuantize, BuiltinOperator::QUANTIZE>::Get("QUANTIZE");
}

const KernelRegistration* FastDequantizeNode() {
    return FastNodeRegistration<FastFromBytes<BuiltinOperator::DEQUANTIZE>,
            BuiltinOperator::DEQUANTIZE>::Get("DEQUANTIZE");
}

const KernelRegistration* FastCastNode() {
    return FastNodeRegistration<FastFromBytes<BuiltinOperator::CAST>, BuiltinOperator::CAST>::Get(
            "CAST");
}

}  // namespace engine::tflite::fast
