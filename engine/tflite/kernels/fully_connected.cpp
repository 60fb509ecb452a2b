// FULLY_CONNECTED: [B, I] x [O, I]^T + bias for float32, uint8 and int8 (per-channel weights).

#include <cstdint>
#include <string>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/mac_operands.h"
#include "engine/tflite/kernels/mac_quantization.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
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
    // With 2 outputs and depth 3, the source order w00 w01 w02 w10 w11 w12 becomes w00 w10 w01 w11
    // w02 w12, so the weights that share one input value lie side by side.
    for (int o = 0; o < outputs; ++o) {
        const TSrc* row = weights + static_cast<int64_t>(o) * depth;
        for (int i = 0; i < depth; ++i) {
            packed[static_cast<int64_t>(i) * outputs + o] = static_cast<TDst>(row[i]) + offset;
        }
    }
}

// Works through one batch at a time and calls finish with the flat output index, the output
// channel and the accumulated sum. packed must have the layout PackWeights writes, and acc must
// hold `outputs` elements. acc is overwritten by the next batch, so finish has to use the value at
// once.
template <typename TIn, typename TW, typename TAcc, typename Finish>
void FullyConnectedRows(int batches, int depth, int outputs, const TIn* input, TAcc inputOffset,
        const TW* packed, const TAcc* init, TAcc* acc, Finish&& finish) {
    for (int b = 0; b < batches; ++b) {
        const TIn* in = input + static_cast<int64_t>(b) * depth;
        // A null init means there is no bias, and the sums start from zero.
        for (int o = 0; o < outputs; ++o) acc[o] = init != nullptr ? init[o] : TAcc{};
        for (int i = 0; i < depth; ++i) {
            // The offset is added in the accumulator type, so an 8-bit input cannot overflow here.
            // The result must fit TW, which keeps both factors of the product below in the packed
            // element type until they are widened.
            const auto x = static_cast<TW>(static_cast<TAcc>(in[i]) + inputOffset);
            // __restrict promises that the packed weights and the accumulators do not overlap; a
            // caller that passed overlapping buffers would get undefined results.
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

// Prepare fills this per-node state and Eval reads it. floatRange is set only for float32 and
// quantization only for the 8-bit types; type tells which of them applies.
struct OpData {
    ElementType type = ElementType::FLOAT32;
    int batches = 0;
    int depth = 0;
    int outputs = 0;
    FloatRange floatRange;
    MacQuantization quantization;
    PackedWeights weights;
    int scratchId = -1;
};

// The pack step of PackedWeights::Fill for these sizes.
auto WeightsPacker(const OpData& data) {
    // The lambda holds data by reference, so it must not outlive it; both callers pass it straight
    // into a fill call.
    return [&data](const auto* src, auto offset, auto* packed) {
        PackWeights(data.outputs, data.depth, src, offset, packed);
    };
}

// Reads outputs and depth from the weights and the batch count from the input.
Status ReadSizes(const Node& node, const MacOperands& operands, bool keepNumDims, OpData& data) {
    const Tensor* input = operands.input;
    const Tensor* weights = operands.weights;
    // Besides the layout, this guarantees a depth above zero, which the modulo and the division
    // below rely on.
    if (weights->Rank() != 2 || weights->Dim(0) <= 0 || weights->Dim(1) <= 0) {
        return NodeError(
                node, "prepare", "weights " + weights->shape.ToString() + " must be 2-D [O, I]");
    }
    data.outputs = weights->Dim(0);
    data.depth = weights->Dim(1);
    const int64_t elements = input->NumElements();
    // Without keepNumDims only the element count matters: input [2, 3, 4] with depth 12 is read as
    // 2 batches. With it the last dimension itself must equal the depth, because the output keeps
    // the leading dimensions. An empty input passes and gives 0 batches.
    if (input->Rank() < 1 || elements % data.depth != 0 ||
            (keepNumDims && input->Dim(-1) != data.depth)) {
        return NodeError(node, "prepare",
                "input " + input->shape.ToString() + " does not match weights " +
                        weights->shape.ToString());
    }
    data.batches = static_cast<int>(elements / data.depth);
    return RequireBiasPerChannel(node, operands.bias, data.outputs, BiasShapeKind::ANY, "outputs");
}

// Checks the element types for the input's type; quantized types also get their
// requantization parameters.
Status PrepareForType(
        const Node& node, const MacOperands& operands, FusedActivation activation, OpData& data) {
    const Tensor* input = operands.input;
    const Tensor* weights = operands.weights;
    const Tensor* bias = operands.bias;
    data.type = input->type;
    switch (input->type) {
        case ElementType::FLOAT32: {
            if (weights->type != ElementType::FLOAT32 ||
                    operands.output->type != ElementType::FLOAT32 ||
                    (bias != nullptr && bias->type != ElementType::FLOAT32)) {
                return NodeUnsupported(node, "prepare",
                        std::string("float input with ") + ElementTypeName(weights->type) +
                                " weights is not supported");
            }
            RETURN_IF_ERROR(misc::FloatActivationRange(node, activation, data.floatRange));
            return Status::Ok();
        }
        case ElementType::UINT8:
        case ElementType::INT8:
            return PrepareMacQuantization(node, *input, *weights, *operands.output, bias,
                    activation, 0, data.outputs, {"weights", "fully connected"}, data.quantization);
        default:
            return misc::UnsupportedInputType(node, input->type);
    }
}

Status Prepare(KernelContext& context, const Node& node) {
    const fb::FullyConnectedOptionsT& options = OrDefaults(OptionsOf(node).AsFULLY_CONNECTED());
    auto& data = misc::GetOpData<OpData>(node);
    // Starting from a default OpData drops the sizes and packed weights of an earlier Prepare.
    data = OpData{};
    MacOperands operands;
    RETURN_IF_ERROR(ReadMacOperands(context, node, "weights", operands));
    auto activation = ToFusedActivation(options.fusedActivationFunction);
    if (!activation.ok()) return NodeError(node, "prepare", activation.status().message());
    if (options.weightsFormat != 0) {
        return NodeUnsupported(node, "prepare", "shuffled weight formats are not supported");
    }
    const bool keepNumDims = options.keepNumDims;
    // ReadSizes goes first because PrepareForType needs data.outputs for the quantization
    // parameters, and the resize of the packed weights needs the type that PrepareForType stores.
    RETURN_IF_ERROR(ReadSizes(node, operands, keepNumDims, data));
    RETURN_IF_ERROR(PrepareForType(node, operands, *activation, data));
    data.weights.Resize(data.type, static_cast<size_t>(data.outputs) * data.depth);
    // One 4-byte accumulator per output is enough for any batch count, as the row loop reuses
    // them.
    ASSIGN_OR_RETURN(data.scratchId, context.RequestScratch(static_cast<size_t>(data.outputs) * 4));
    // Packing needs the buffer size and weightsOffset settled above. Constant weights are packed
    // once here; computed ones have no final values yet and are packed in Eval.
    data.weights.FillIfConstant(
            data.type, *operands.weights, data.quantization.weightsOffset, WeightsPacker(data));

    Shape outShape;
    // For input [2, 5, 8] and weights [4, 8], keepNumDims gives [2, 5, 4], and otherwise the shape
    // is [10, 4]. ReadSizes has ensured a rank of at least 1, so the last dimension exists.
    if (keepNumDims) {
        outShape = operands.input->shape;
        outShape[outShape.Rank() - 1] = data.outputs;
    } else {
        outShape = Shape{data.batches, data.outputs};
    }
    return context.ResizeOutput(node.outputs[0], outShape);
}

Status Eval(KernelContext& context, const Node& node) {
    auto& data = misc::GetOpData<OpData>(node);
    const MacOperands operands = MacOperands::Of(context, node);
    // This has to come before the multiply, which reads only the packed buffers and not the
    // weights tensor.
    data.weights.FillIfComputed(
            data.type, *operands.weights, data.quantization.weightsOffset, WeightsPacker(data));
    return RunMacForType(node, data.type, operands, data.weights.floats.data(),
            data.weights.quantized.data(), data.floatRange, data.quantization,
            context.GetScratch(data.scratchId),
            [&](const auto* input, auto inputOffset, const auto* weights, const auto* init,
                    auto* acc, auto&& finish) {
                FullyConnectedRows(data.batches, data.depth, data.outputs, input, inputOffset,
                        weights, init, acc, finish);
            });
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(FullyConnected, "FULLY_CONNECTED")

}  // namespace engine::tflite
