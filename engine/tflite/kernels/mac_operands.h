// The operands of the multiply-accumulate kernels (convolutions, fully connected): input,
// weights, an optional bias and the output, fetched and checked alike, the weights repacked
// for each kernel's inner loop, and handed to that loop by element type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/mac_quantization.h"
#include "engine/tflite/kernels/quantization_util.h"

namespace engine::tflite {

/// The tensors of a node whose inputs are (input, weights, optional bias).
struct MacOperands {
    const Tensor* input = nullptr;
    const Tensor* weights = nullptr;
    const Tensor* bias = nullptr;  // null when the node has no bias
    Tensor* output = nullptr;

    /// The node's tensors as they are (Eval, after Prepare checked them).
    static MacOperands Of(KernelContext& context, const Node& node) {
        return {context.Input(node, 0), context.Input(node, 1), context.Input(node, 2),
                context.Output(node, 0)};
    }
};

/// MacOperands::Of, checked: 2 or 3 inputs and 1 output, with input, weights and output present.
/// `weightsName` ("filter", "weights") names the weights in the message.
inline Status ReadMacOperands(
        KernelContext& context, const Node& node, const char* weightsName, MacOperands& out) {
    TFLITE_ENSURE(
            node, node.inputs.size() == 2 || node.inputs.size() == 3, "expects 2 or 3 inputs");
    TFLITE_ENSURE(node, node.outputs.size() == 1, "expects 1 output");
    out = MacOperands::Of(context, node);
    TFLITE_ENSURE(node, out.input != nullptr && out.weights != nullptr && out.output != nullptr,
            "input, " + std::string(weightsName) + " and output are required");
    return Status::Ok();
}

/// "filter F does not match input I": the filter's shape does not fit the input's channels.
inline Status FilterMismatch(const Node& node, const Tensor& filter, const Tensor& input) {
    return NodeError(node, "prepare",
            "filter " + filter.shape.ToString() + " does not match input " +
                    input.shape.ToString());
}

/// What a bias must look like beside holding one value per output channel.
enum class BiasShapeKind : uint8_t {
    VECTOR,  // 1-D
    ANY,     // any shape
};

/// Fails unless `bias` (when present) holds one value per output channel; `channelsName`
/// ("output channels", "outputs") names them in the message.
inline Status RequireBiasPerChannel(const Node& node, const Tensor* bias, int channels,
        BiasShapeKind shape, const char* channelsName) {
    if (bias == nullptr) return Status::Ok();
    const bool fits = shape == BiasShapeKind::VECTOR ? bias->Rank() == 1 && bias->Dim(0) == channels
                                                     : bias->NumElements() == channels;
    if (!fits) {
        return NodeError(node, "prepare",
                "bias " + bias->shape.ToString() + " does not match " + std::to_string(channels) +
                        " " + channelsName);
    }
    return Status::Ok();
}

/// Weights repacked for a kernel's inner loop: float32 as float, uint8 and int8 widened to
/// int16 with their zero point removed. Constant weights are packed once at Prepare; weights
/// computed at run time are packed again at every Eval.
struct PackedWeights {
    std::vector<float> floats;
    std::vector<int16_t> quantized;
    bool constant = false;  // packed at Prepare, kept for every Eval

    /// Sizes the buffer the element type uses.
    void Resize(ElementType type, size_t count) {
        if (type == ElementType::FLOAT32) {
            floats.resize(count);
        } else {
            quantized.resize(count);
        }
    }

    /// Calls pack(source, offset, destination) with the weights of `type` (float32, uint8 or
    /// int8): `offset` is what the kernel adds to every weight (0, or −the uint8 zero point).
    template <typename Pack>
    void Fill(ElementType type, const Tensor& weights, int32_t weightsOffset, Pack&& pack) {
        if (type == ElementType::FLOAT32) {
            pack(weights.Data<float>(), 0.0f, floats.data());
        } else if (type == ElementType::UINT8) {
            pack(weights.Data<uint8_t>(), static_cast<int16_t>(weightsOffset), quantized.data());
        } else {
            pack(weights.Data<int8_t>(), int16_t{0}, quantized.data());
        }
    }

    /// Fill at Prepare when the weights are constant (and so stay packed).
    template <typename Pack>
    void FillIfConstant(
            ElementType type, const Tensor& weights, int32_t weightsOffset, Pack&& pack) {
        constant = weights.isConstant && weights.data != nullptr;
        if (constant) Fill(type, weights, weightsOffset, pack);
    }

    /// Fill at Eval unless the weights were packed at Prepare.
    template <typename Pack>
    void FillIfComputed(
            ElementType type, const Tensor& weights, int32_t weightsOffset, Pack&& pack) {
        if (!constant) Fill(type, weights, weightsOffset, pack);
    }
};

/// Eval of a multiply-accumulate kernel for its element type: calls
/// run(input, inputOffset, weights, init, acc, finish) with the input's values, the offset that
/// removes its zero point, the packed weights (`floatWeights` or `quantizedWeights`), the bias
/// the float sums start from (quantized sums start from zero and add it in `finish`), `scratch`
/// as the accumulators, and where each sum goes (MacFloatOutput or MacOutput).
template <typename Run>
Status RunMacForType(const Node& node, ElementType type, const MacOperands& operands,
        const float* floatWeights, const int16_t* quantizedWeights, const FloatRange& floatRange,
        const MacQuantization& quantization, void* scratch, Run&& run) {
    const Tensor* bias = operands.bias;
    switch (type) {
        case ElementType::FLOAT32:
            run(operands.input->Data<float>(), 0.0f, floatWeights,
                    bias != nullptr ? bias->Data<float>() : nullptr, static_cast<float*>(scratch),
                    MacFloatOutput(floatRange, *operands.output));
            return Status::Ok();
        case ElementType::UINT8:
            run(operands.input->Data<uint8_t>(), quantization.inputOffset, quantizedWeights,
                    static_cast<const int32_t*>(nullptr), static_cast<int32_t*>(scratch),
                    MacOutput<uint8_t>(quantization, bias, *operands.output));
            return Status::Ok();
        case ElementType::INT8:
            run(operands.input->Data<int8_t>(), quantization.inputOffset, quantizedWeights,
                    static_cast<const int32_t*>(nullptr), static_cast<int32_t*>(scratch),
                    MacOutput<int8_t>(quantization, bias, *operands.output));
            return Status::Ok();
        default:
            return NodeUnsupported(node, "evaluate", "unsupported type");
    }
}

}  // namespace engine::tflite
