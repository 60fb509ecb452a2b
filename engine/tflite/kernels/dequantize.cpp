// DEQUANTIZE: uint8/int8/int16/int32 -> float32 as scale·(q - zp) (per-tensor or per-channel),
// and float16 -> float32 exactly.

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "engine/tflite/kernels/half_float.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"

namespace engine::tflite {
namespace {

// Converts quantized integers or half floats to float32, element by element and without changing
// the shape. Prepare rejects unsupported types and inconsistent quantization parameters, then
// resizes the output; Eval switches on the same input type and relies on those checks. The integer
// types share one template, while float16 is converted from its raw bits and needs no quantization
// parameters.
Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 1, 1));
    const Tensor& in = *context.Input(node, 0);
    const Tensor& out = *context.Output(node, 0);
    if (out.type != ElementType::FLOAT32) return misc::UnsupportedType(node, out.type);
    switch (in.type) {
        case ElementType::FLOAT16:
            break;
        case ElementType::UINT8:
        case ElementType::INT8:
        case ElementType::INT16:
        case ElementType::INT32: {
            const Quantization& q = in.quantization;
            // FromQuantized uses one index for both scale and zeroPoint, so the two lists must be
            // equally long.
            if (!q.IsQuantized() || q.zeroPoint.size() != q.scale.size()) {
                return NodeError(node, "prepare", "input needs quantization parameters");
            }
            // Zero points are stored as int64. Holding them to the int32 range means src -
            // zeroPoint cannot overflow int64 and converts to double exactly.
            for (int64_t zp : q.zeroPoint) {
                if (zp < std::numeric_limits<int32_t>::min() ||
                        zp > std::numeric_limits<int32_t>::max()) {
                    return NodeError(node, "prepare",
                            "zero point " + std::to_string(zp) + " is out of range");
                }
            }
            // The scale count has to equal the size of the quantized dimension, otherwise the
            // channel index would pair elements with the wrong scale.
            if (q.IsPerChannel() &&
                    (q.quantizedDimension < 0 || q.quantizedDimension >= in.Rank() ||
                            in.shape[q.quantizedDimension] !=
                                    static_cast<int32_t>(q.scale.size()))) {
                return NodeError(node, "prepare",
                        "per-channel parameters do not match the input " + in.shape.ToString());
            }
            break;
        }
        default:
            return misc::UnsupportedType(node, in.type);
    }
    return misc::ResizeNodeOutput(context, node, 0, in.shape);
}

// Handles per-tensor and per-channel input in one loop by deriving the channel from the flat
// element index. T must match the tensor's element type, which the switch in Eval ensures.
template <typename T>
void FromQuantized(const Tensor& in, Tensor& out) {
    const Quantization& q = in.quantization;
    const int64_t n = in.NumElements();
    const T* src = in.Data<T>();
    float* dst = out.Data<float>();
    const int64_t channels = static_cast<int64_t>(q.scale.size());
    int64_t inner = n;
    // inner is the number of consecutive elements that share a channel, the product of the
    // dimensions after the quantized one. If one of those is 0, n is 0 as well and the division
    // below is never reached.
    if (channels > 1) {
        inner = 1;
        for (int i = q.quantizedDimension + 1; i < in.Rank(); ++i) inner *= in.shape[i];
    }
    for (int64_t i = 0; i < n; ++i) {
        // For shape [2,3,4] quantized along dimension 1, inner is 4 and channels is 3; element 17
        // gives 17 / 4 = 4, and 4 % 3 = channel 1.
        const int64_t c = channels > 1 ? (i / inner) % channels : 0;
        // In double, then rounded once to float.
        dst[i] = static_cast<float>(static_cast<double>(q.scale[c]) *
                static_cast<double>(static_cast<int64_t>(src[i]) - q.zeroPoint[c]));
    }
}

Status Eval(KernelContext& context, const Node& node) {
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    switch (in.type) {
        case ElementType::FLOAT16: {
            // The half floats are read as 16-bit patterns, which HalfToFloat takes one at a time.
            const uint16_t* src = in.Data<uint16_t>();
            float* dst = out.Data<float>();
            for (int64_t i = 0, n = in.NumElements(); i < n; ++i)
                dst[i] = misc::HalfToFloat(src[i]);
            return Status::Ok();
        }
        case ElementType::UINT8:
            FromQuantized<uint8_t>(in, out);
            return Status::Ok();
        case ElementType::INT8:
            FromQuantized<int8_t>(in, out);
            return Status::Ok();
        case ElementType::INT16:
            FromQuantized<int16_t>(in, out);
            return Status::Ok();
        case ElementType::INT32:
            FromQuantized<int32_t>(in, out);
            return Status::Ok();
        default:
            return misc::UnsupportedType(node, in.type, "eval");
    }
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(Dequantize, "DEQUANTIZE")

}  // namespace engine::tflite
