// Shared preparation of the quantized multiply-accumulate kernels (convolutions, fully connected).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/quantization_util.h"

namespace engine::tflite {

/// What a quantized multiply-accumulate kernel needs to requantize its sums.
struct MacQuantization {
    std::vector<float> scales;  // per output channel: input scale × weight scale / output scale
    int32_t inputOffset = 0;    // −input zero point
    int32_t weightsOffset = 0;  // −weight zero point (0 for int8)
    int32_t outputZeroPoint = 0;
    QuantizedRange range;
};

/// Names that make a kernel's messages read naturally ("filter" or "weights", its own name).
struct MacNames {
    const char* weights;  // "filter" / "weights"
    const char* kernel;   // "convolution", "fully connected", ...
};

/// Checks the types and quantization of a uint8 or int8 kernel whose weights carry per-tensor
/// (uint8) or symmetric per-channel (int8) scales along `channelDimension`, and derives the
/// requantization for `channels` output channels. Fails with a node error naming the fault.
inline Status PrepareMacQuantization(const Node& node, const Tensor& input, const Tensor& weights,
        const Tensor& output, const Tensor* bias, FusedActivation activation, int channelDimension,
        int64_t channels, const MacNames& names, MacQuantization& out) {
    const bool u8 = input.type == ElementType::UINT8;
    const std::string w = names.weights;
    if (weights.type != input.type || output.type != input.type) {
        return NodeUnsupported(node, "prepare",
                "input " + std::string(ElementTypeName(input.type)) + " with " + w + " " +
                        ElementTypeName(weights.type) + " and output " +
                        ElementTypeName(output.type) + " is not supported");
    }
    TFLITE_ENSURE(node, bias == nullptr || bias->type == ElementType::INT32,
            "quantized " + std::string(names.kernel) + " needs an int32 bias");
    TFLITE_ENSURE(node, input.IsQuantized() && weights.IsQuantized() && output.IsQuantized(),
            "input, " + w + " and output must carry quantization parameters");
    const Quantization& wq = weights.quantization;
    if (wq.IsPerChannel()) {
        TFLITE_ENSURE(node, !u8, "uint8 " + w + "s must be quantized per tensor");
        TFLITE_ENSURE(node, wq.quantizedDimension == channelDimension,
                "per-channel " + w + " scales must run along dimension " +
                        std::to_string(channelDimension));
    }
    if (!u8) {
        for (int64_t zp : wq.zeroPoint) {
            TFLITE_ENSURE(node, zp == 0, "int8 " + w + "s must be symmetric (zero point 0)");
        }
    }
    auto scales = ComputePerChannelScales(
            input.quantization.Scale(), wq.scale, output.quantization.Scale(), channels);
    if (!scales.ok()) return NodeError(node, "prepare", scales.status().message());
    out.scales = std::move(*scales);
    out.inputOffset = -input.quantization.ZeroPoint();
    out.weightsOffset = -wq.ZeroPoint();
    out.outputZeroPoint = output.quantization.ZeroPoint();
    return misc::QuantizedActivationRange(node, activation, output, out.range);
}

/// Checks the float32 types of a float convolution's filter, output and bias, and derives the
/// clamp of its fused activation.
inline Status PrepareFloatMac(const Node& node, const Tensor* filter, const Tensor* output,
        const Tensor* bias, FusedActivation activation, FloatRange& range) {
    TFLITE_ENSURE(node, filter->type == ElementType::FLOAT32, "float input needs float filter");
    TFLITE_ENSURE(node, output->type == ElementType::FLOAT32, "float input needs float output");
    TFLITE_ENSURE(node, bias == nullptr || bias->type == ElementType::FLOAT32,
            "float input needs float bias");
    RETURN_IF_ERROR(misc::FloatActivationRange(node, activation, range));
    return Status::Ok();
}

/// Where a float multiply-accumulate kernel puts each sum: clamped to its fused activation.
class MacFloatOutput {
public:
    MacFloatOutput(const FloatRange& range, Tensor& output)
            : range_(range), out_(output.Data<float>()) {}

    void operator()(int64_t at, int, float sum) const { out_[at] = ClampToRange(sum, range_); }

private:
    FloatRange range_;
    float* out_;
};

/// Where a quantized multiply-accumulate kernel puts each sum: adds the channel's bias and
/// writes the sum requantized to the output type. The kernels' loops call it per output.
template <typename T>
class MacOutput {
public:
    MacOutput(const MacQuantization& q, const Tensor* bias, Tensor& output)
            : scales_(q.scales.data()),
              zeroPoint_(q.outputZeroPoint),
              range_(q.range),
              bias_(bias != nullptr ? bias->Data<int32_t>() : nullptr),
              out_(output.Data<T>()) {}

    void operator()(int64_t at, int channel, int32_t sum) const {
        if (bias_ != nullptr) sum = AccumulateAdd(sum, bias_[channel]);
        out_[at] = static_cast<T>(RequantizeFloat(sum, scales_[channel], zeroPoint_, range_));
    }

private:
    const float* scales_;
    int32_t zeroPoint_;
    QuantizedRange range_;
    const int32_t* bias_;
    T* out_;
};

}  // namespace engine::tflite
