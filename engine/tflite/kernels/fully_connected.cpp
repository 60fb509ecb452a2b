// FULLY_CONNECTED: [B, I] x [O, I]^T + bias for float32, uint8 and int8 (per-channel weights).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/mac_quantization.h"
#include "engine/tflite/kernels/quantization_util.h"
#include "engine/tflite/operator_options.h"

// The inner loops run over contiguous channels; vectorising them needs GCC's full cost
// model, which the default -O2 build does not use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

namespace engine::tflite {
namespace {

// Weights are repacked from [O, I] to [I, O] (zero point subtracted for quantized types), so
// every input value updates a contiguous row of O accumulators. Each output still sums over
// i in order; float sums start from the bias (`init`), as the runtime's CPU path does.
template <typename TSrc, typename TDst>
void PackWeights(int outputs, int depth, const TSrc* weights, TDst offset, TDst* packed) {
    for (int o = 0; o < outputs; ++o) {
        const TSrc* row = weights + static_cast<int64_t>(o) * depth;
        for (int i = 0; i < depth; ++i) {
            packed[static_cast<int64_t>(i) * outputs + o] = static_cast<TDst>(row[i]) + offset;
        }
    }
}

template <typename TIn, typename TW, typename TAcc, typename Finish>
void FullyConnectedRows(int batches, int depth, int outputs, const TIn* input, TAcc inputOffset,
        const TW* packed, const TAcc* init, TAcc* acc, Finish&& finish) {
    for (int b = 0; b < batches; ++b) {
        const TIn* in = input + static_cast<int64_t>(b) * depth;
        for (int o = 0; o < outputs; ++o) acc[o] = init != nullptr ? init[o] : TAcc{};
        for (int i = 0; i < depth; ++i) {
            const auto x = static_cast<TW>(static_cast<TAcc>(in[i]) + inputOffset);
            const TW* __restrict w = packed + static_cast<int64_t>(i) * outputs;
            TAcc* __restrict a = acc;
            for (int o = 0; o < outputs; ++o) {
                a[o] = AccumulateAdd(a[o], static_cast<TAcc>(x) * static_cast<TAcc>(w[o]));
            }
        }
        const int64_t outBase = static_cast<int64_t>(b) * outputs;
        for (int o = 0; o < outputs; ++o) finish(outBase + o, o, acc[o]);
    }
}

struct OpData {
    ElementType type = ElementType::FLOAT32;
    int batches = 0;
    int depth = 0;
    int outputs = 0;
    FloatRange floatRange;
    MacQuantization quantization;
    std::vector<float> packedFloat;
    std::vector<int16_t> packedQuantized;
    bool weightsPacked = false;
    int scratchId = -1;
};

constexpr int INPUT = 0;
constexpr int WEIGHTS = 1;
constexpr int BIAS = 2;

void* Init(KernelContext&, const Node&) {
    return new OpData;
}
void Free(void* data) {
    delete static_cast<OpData*>(data);
}

void Pack(OpData& data, const Tensor& weights) {
    switch (data.type) {
        case ElementType::FLOAT32:
            PackWeights(
                    data.outputs, data.depth, weights.Data<float>(), 0.0f, data.packedFloat.data());
            break;
        case ElementType::UINT8:
            PackWeights(data.outputs, data.depth, weights.Data<uint8_t>(),
                    static_cast<int16_t>(data.quantization.weightsOffset),
                    data.packedQuantized.data());
            break;
        default:
            PackWeights(data.outputs, data.depth, weights.Data<int8_t>(), int16_t{0},
                    data.packedQuantized.data());
            break;
    }
    data.weightsPacked = true;
}

// Reads outputs and depth from the weights and the batch count from the input.
Status ReadSizes(const Node& node, const Tensor* input, const Tensor* weights, const Tensor* bias,
        bool keepNumDims, OpData& data) {
    if (weights->Rank() != 2 || weights->Dim(0) <= 0 || weights->Dim(1) <= 0) {
        return NodeError(
                node, "prepare", "weights " + weights->shape.ToString() + " must be 2-D [O, I]");
    }
    data.outputs = weights->Dim(0);
    data.depth = weights->Dim(1);
    const int64_t elements = input->NumElements();
    if (input->Rank() < 1 || elements % data.depth != 0 ||
            (keepNumDims && input->Dim(-1) != data.depth)) {
        return NodeError(node, "prepare",
                "input " + input->shape.ToString() + " does not match weights " +
                        weights->shape.ToString());
    }
    data.batches = static_cast<int>(elements / data.depth);
    if (bias != nullptr && (bias->NumElements() != data.outputs)) {
        return NodeError(node, "prepare",
                "bias " + bias->shape.ToString() + " does not match " +
                        std::to_string(data.outputs) + " outputs");
    }
    return Status::Ok();
}

// Checks the element types for the input's type and sizes the packed weights; quantized types
// also get their requantization parameters.
Status PrepareForType(const Node& node, const Tensor* input, const Tensor* weights,
        const Tensor* bias, const Tensor* output, FusedActivation activation, OpData& data) {
    data.type = input->type;
    switch (input->type) {
        case ElementType::FLOAT32: {
            if (weights->type != ElementType::FLOAT32 || output->type != ElementType::FLOAT32 ||
                    (bias != nullptr && bias->type != ElementType::FLOAT32)) {
                return NodeUnsupported(node, "prepare",
                        std::string("float input with ") + ElementTypeName(weights->type) +
                                " weights is not supported");
            }
            auto range = ComputeFloatActivationRange(activation);
            if (!range.ok()) return NodeError(node, "prepare", range.status().message());
            data.floatRange = *range;
            data.packedFloat.resize(static_cast<size_t>(data.outputs) * data.depth);
            break;
        }
        case ElementType::UINT8:
        case ElementType::INT8: {
            RETURN_IF_ERROR(
                    PrepareMacQuantization(node, *input, *weights, *output, bias, activation, 0,
                            data.outputs, {"weights", "fully connected"}, data.quantization));
            data.packedQuantized.resize(static_cast<size_t>(data.outputs) * data.depth);
            break;
        }
        default:
            return NodeUnsupported(node, "prepare",
                    std::string("input type ") + ElementTypeName(input->type) +
                            " is not supported");
    }
    return Status::Ok();
}

Status Prepare(KernelContext& context, const Node& node) {
    const fb::FullyConnectedOptionsT& options = OrDefaults(OptionsOf(node).AsFULLY_CONNECTED());
    auto& data = *static_cast<OpData*>(node.userData);
    data = OpData{};
    TFLITE_ENSURE(
            node, node.inputs.size() == 2 || node.inputs.size() == 3, "expects 2 or 3 inputs");
    TFLITE_ENSURE(node, node.outputs.size() == 1, "expects 1 output");
    const Tensor* input = context.Input(node, INPUT);
    const Tensor* weights = context.Input(node, WEIGHTS);
    const Tensor* bias = context.Input(node, BIAS);
    Tensor* output = context.Output(node, 0);
    TFLITE_ENSURE(node, input != nullptr && weights != nullptr && output != nullptr,
            "input, weights and output are required");
    auto activation = ToFusedActivation(options.fusedActivationFunction);
    if (!activation.ok()) return NodeError(node, "prepare", activation.status().message());
    if (options.weightsFormat != 0) {
        return NodeUnsupported(node, "prepare", "shuffled weight formats are not supported");
    }
    const bool keepNumDims = options.keepNumDims;
    RETURN_IF_ERROR(ReadSizes(node, input, weights, bias, keepNumDims, data));
    RETURN_IF_ERROR(PrepareForType(node, input, weights, bias, output, *activation, data));
    auto scratch = context.RequestScratch(static_cast<size_t>(data.outputs) * 4);
    if (!scratch.ok()) return scratch.status();
    data.scratchId = *scratch;
    if (weights->isConstant && weights->data != nullptr) Pack(data, *weights);

    Shape outShape;
    if (keepNumDims) {
        outShape = input->shape;
        outShape[outShape.Rank() - 1] = data.outputs;
    } else {
        outShape = Shape{data.batches, data.outputs};
    }
    return context.ResizeOutput(node.outputs[0], outShape);
}

template <typename T>
void EvalQuantized(const OpData& data, const Tensor& input, const Tensor* bias, Tensor& output,
        void* scratch) {
    FullyConnectedRows(data.batches, data.depth, data.outputs, input.Data<T>(),
            data.quantization.inputOffset, data.packedQuantized.data(),
            static_cast<const int32_t*>(nullptr), static_cast<int32_t*>(scratch),
            MacOutput<T>(data.quantization, bias, output));
}

Status Eval(KernelContext& context, const Node& node) {
    auto& data = *static_cast<OpData*>(node.userData);
    const Tensor* input = context.Input(node, INPUT);
    const Tensor* weights = context.Input(node, WEIGHTS);
    const Tensor* bias = context.Input(node, BIAS);
    Tensor* output = context.Output(node, 0);
    if (!data.weightsPacked) Pack(data, *weights);
    void* scratch = context.GetScratch(data.scratchId);
    switch (data.type) {
        case ElementType::FLOAT32: {
            const float* b = bias != nullptr ? bias->Data<float>() : nullptr;
            float* out = output->Data<float>();
            FullyConnectedRows(data.batches, data.depth, data.outputs, input->Data<float>(), 0.0f,
                    data.packedFloat.data(), b, static_cast<float*>(scratch),
                    [&](int64_t at, int, float v) { out[at] = ClampToRange(v, data.floatRange); });
            return Status::Ok();
        }
        case ElementType::UINT8:
            EvalQuantized<uint8_t>(data, *input, bias, *output, scratch);
            break;
        case ElementType::INT8:
            EvalQuantized<int8_t>(data, *input, bias, *output, scratch);
            break;
        default:
            return NodeUnsupported(node, "evaluate", "unsupported type");
    }
    return Status::Ok();
}

}  // namespace

const KernelRegistration* Register_FullyConnected() {
    static const KernelRegistration registration{"FULLY_CONNECTED", Init, Free, Prepare, Eval};
    return &registration;
}

}  // namespace engine::tflite
