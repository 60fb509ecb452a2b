// DEPTHWISE_CONV_2D: per-channel 2-D convolution with depth multiplier and dilation, for float32,
// uint8 and int8 with per-channel weights.

#include <cstdint>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/convolution_window.h"
#include "engine/tflite/kernels/mac_operands.h"
#include "engine/tflite/kernels/mac_quantization.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/kernels/padding.h"
#include "engine/tflite/kernels/quantization_util.h"
#include "engine/tflite/kernels/window_options.h"

// The inner loops run over contiguous channels; vectorising them needs GCC's full cost
// model, which the default -O2 build does not use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

namespace engine::tflite {
namespace {

// outC is inC * multiplier.
struct DepthwiseGeometry : WindowGeometry {
    int multiplier = 1;
    int dilationH = 1;
    int dilationW = 1;
};

// The filter [1, KH, KW, O] already has output channels innermost, so each tap updates a
// contiguous row of accumulators from contiguous weights. Output channel oc = ic * m + j reads
// input channel ic. Accumulators start from `init` when given (the float bias, so the float sum
// runs bias first as the runtime's CPU path does).
template <typename TIn, typename TW, typename TAcc, typename Finish>
void DepthwisePixels(const DepthwiseGeometry g, const TIn* input, TAcc inputOffset,
        const TW* filter, const TAcc* init, TAcc* acc, Finish&& finish) {
    const int m = g.multiplier;
    const auto tap = [=](const TIn* in, int ky, int kx) {
        const TW* __restrict w = filter + (static_cast<int64_t>(ky) * g.filterW + kx) * g.outC;
        TAcc* __restrict accRow = acc;
        if (m == 1) {
            for (int c = 0; c < g.outC; ++c) {
                const auto x = static_cast<TW>(static_cast<TAcc>(in[c]) + inputOffset);
                accRow[c] =
                        AccumulateAdd(accRow[c], static_cast<TAcc>(x) * static_cast<TAcc>(w[c]));
            }
            return;
        }
        for (int ic = 0; ic < g.inC; ++ic) {
            const TAcc x =
                    static_cast<TAcc>(static_cast<TW>(static_cast<TAcc>(in[ic]) + inputOffset));
            const TW* wc = w + static_cast<int64_t>(ic) * m;
            TAcc* __restrict a = accRow + static_cast<int64_t>(ic) * m;
            for (int j = 0; j < m; ++j) a[j] = AccumulateAdd(a[j], x * static_cast<TAcc>(wc[j]));
        }
    };
    ForEachConvolutionWindow(g, input, init, acc, tap, finish);
}

struct OpData {
    DepthwiseGeometry geometry;
    ElementType type = ElementType::FLOAT32;
    FloatRange floatRange;
    MacQuantization quantization;
    PackedWeights filter;  // quantized types only: float weights are read as they are
    int scratchId = -1;
};

// The filter keeps its layout; quantized weights only lose their zero point.
void WidenWeights(const auto* src, auto offset, auto* packed, size_t count) {
    for (size_t i = 0; i < count; ++i) packed[i] = src[i] + offset;
}

auto FilterPacker(const OpData& data) {
    return [count = data.filter.quantized.size()](const auto* src, auto offset, auto* packed) {
        WidenWeights(src, offset, packed, count);
    };
}

// Sizes of input and filter into the geometry; the multiplier follows from the shapes (the
// stored option is not trusted).
Status ReadSizes(const Node& node, const MacOperands& operands, DepthwiseGeometry& g) {
    const Tensor& input = *operands.input;
    const Tensor& filter = *operands.weights;
    ReadInputSizes(input, g);
    g.filterH = filter.Dim(1);
    g.filterW = filter.Dim(2);
    g.outC = filter.Dim(3);
    if (g.inC <= 0 || g.outC <= 0 || g.filterH <= 0 || g.filterW <= 0 || g.outC % g.inC != 0) {
        return FilterMismatch(node, filter, input);
    }
    g.multiplier = g.outC / g.inC;
    return RequireBiasPerChannel(
            node, operands.bias, g.outC, BiasShapeKind::VECTOR, "output channels");
}

// Checks the element types for the input's type; quantized types also get their
// requantization parameters and a buffer for the packed weights.
Status PrepareForType(
        const Node& node, const MacOperands& operands, FusedActivation activation, OpData& data) {
    const Tensor& input = *operands.input;
    const DepthwiseGeometry& g = data.geometry;
    data.type = input.type;
    switch (input.type) {
        case ElementType::FLOAT32:
            return PrepareFloatMac(node, operands.weights, operands.output, operands.bias,
                    activation, data.floatRange);
        case ElementType::UINT8:
        case ElementType::INT8:
            RETURN_IF_ERROR(PrepareMacQuantization(node, input, *operands.weights, *operands.output,
                    operands.bias, activation, 3, g.outC, {"filter", "depthwise convolution"},
                    data.quantization));
            data.filter.Resize(data.type, static_cast<size_t>(g.filterH) * g.filterW * g.outC);
            data.filter.FillIfConstant(data.type, *operands.weights,
                    data.quantization.weightsOffset, FilterPacker(data));
            return Status::Ok();
        default:
            return misc::UnsupportedInputType(node, input.type);
    }
}

Status Prepare(KernelContext& context, const Node& node) {
    auto& data = misc::GetOpData<OpData>(node);
    data = OpData{};
    MacOperands operands;
    RETURN_IF_ERROR(ReadMacOperands(context, node, "filter", operands));
    const Tensor& input = *operands.input;
    const Tensor& filter = *operands.weights;
    if (input.Rank() != 4 || filter.Rank() != 4 || filter.Dim(0) != 1) {
        return NodeError(node, "prepare",
                "input " + input.shape.ToString() + " must be 4-D and filter " +
                        filter.shape.ToString() + " must be [1,KH,KW,O]");
    }
    DepthwiseGeometry& g = data.geometry;
    PaddingType padding = PaddingType::SAME;
    FusedActivation activation = FusedActivation::NONE;
    RETURN_IF_ERROR(ReadConvolutionWindow(node, g, padding, activation));
    RETURN_IF_ERROR(ReadSizes(node, operands, g));
    RETURN_IF_ERROR(PlaceConvolutionWindow(node, padding, g));
    RETURN_IF_ERROR(PrepareForType(node, operands, activation, data));
    ASSIGN_OR_RETURN(data.scratchId, context.RequestScratch(static_cast<size_t>(g.outC) * 4));
    return context.ResizeOutput(node.outputs[0], Shape{g.batches, g.outH, g.outW, g.outC});
}

Status Eval(KernelContext& context, const Node& node) {
    auto& data = misc::GetOpData<OpData>(node);
    const MacOperands operands = MacOperands::Of(context, node);
    if (data.type != ElementType::FLOAT32) {
        data.filter.FillIfComputed(
                data.type, *operands.weights, data.quantization.weightsOffset, FilterPacker(data));
    }
    // Float weights are read in place.
    return RunMacForType(node, data.type, operands,
            static_cast<const float*>(operands.weights->data), data.filter.quantized.data(),
            data.floatRange, data.quantization, context.GetScratch(data.scratchId),
            [&](const auto* input, auto inputOffset, const auto* weights, const auto* init,
                    auto* acc, auto&& finish) {
                DepthwisePixels(data.geometry, input, inputOffset, weights, init, acc, finish);
            });
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(DepthwiseConv2D, "DEPTHWISE_CONV_2D")

}  // namespace engine::tflite
