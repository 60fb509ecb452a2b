// CONV_2D: 2-D convolution (grouped, dilated) for float32, uint8 and int8 with per-channel weights.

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

struct ConvGeometry : WindowGeometry {
    int filterC = 0;  // input channels per group
    int dilationH = 1;
    int dilationW = 1;

    int64_t PackedSize() const { return static_cast<int64_t>(filterH) * filterW * filterC * outC; }
};

// Filters are repacked from OHWI to [KH][KW][Ci][O] so that the innermost loop runs over
// output channels with contiguous weights and a contiguous accumulator row. The sum for each
// output channel still runs over (ky, kx, ic) in that order. Quantized weights are stored with
// their zero point already subtracted.
template <typename TSrc, typename TDst>
void PackFilter(const ConvGeometry& g, const TSrc* filter, TDst offset, TDst* packed) {
    for (int oc = 0; oc < g.outC; ++oc) {
        for (int ky = 0; ky < g.filterH; ++ky) {
            for (int kx = 0; kx < g.filterW; ++kx) {
                const TSrc* src = filter +
                        ((static_cast<int64_t>(oc) * g.filterH + ky) * g.filterW + kx) * g.filterC;
                TDst* dst = packed +
                        (static_cast<int64_t>(ky) * g.filterW + kx) * g.filterC * g.outC + oc;
                for (int ic = 0; ic < g.filterC; ++ic) {
                    dst[static_cast<int64_t>(ic) * g.outC] = static_cast<TDst>(src[ic]) + offset;
                }
            }
        }
    }
}

// Runs the convolution for one output pixel at a time. TAcc is the accumulator type and `acc`
// holds outC accumulators, started from `init` when given: float sums start from the bias, as
// the runtime's CPU path accumulates them (this decides the float rounding). Finish(at, oc,
// value) writes the output element.
template <typename TIn, typename TW, typename TAcc, typename Finish>
void ConvolvePixels(const ConvGeometry g, const TIn* input, TAcc inputOffset, const TW* packed,
        const TAcc* init, TAcc* acc, Finish&& finish) {
    const int groups = g.inC / g.filterC;
    const int perGroup = g.outC / groups;
    const auto tap = [=](const TIn* in, int ky, int kx) {
        const TW* wTap = packed + (static_cast<int64_t>(ky) * g.filterW + kx) * g.filterC * g.outC;
        for (int grp = 0; grp < groups; ++grp) {
            const int ocBegin = grp * perGroup;
            const TIn* inG = in + grp * g.filterC;
            for (int ic = 0; ic < g.filterC; ++ic) {
                // int16 * int16 for quantized data (both fit), which vectorises as a widening
                // multiply.
                const auto x = static_cast<TW>(static_cast<TAcc>(inG[ic]) + inputOffset);
                const TW* __restrict w = wTap + static_cast<int64_t>(ic) * g.outC + ocBegin;
                TAcc* __restrict a = acc + ocBegin;
                for (int j = 0; j < perGroup; ++j) {
                    a[j] = AccumulateAdd(a[j], static_cast<TAcc>(x) * static_cast<TAcc>(w[j]));
                }
            }
        }
    };
    ForEachConvolutionWindow(g, input, init, acc, tap, finish);
}

struct OpData {
    ConvGeometry geometry;
    ElementType type = ElementType::FLOAT32;
    FloatRange floatRange;
    MacQuantization quantization;
    PackedWeights filter;
    int scratchId = -1;
};

// The pack step of PackedWeights::Fill for this geometry.
auto FilterPacker(const ConvGeometry& g) {
    return [&g](const auto* src, auto offset, auto* packed) { PackFilter(g, src, offset, packed); };
}

// Sizes of input and filter into the geometry: grouped when the filter covers fewer input
// channels than the input has.
Status ReadSizes(const Node& node, const MacOperands& operands, ConvGeometry& g) {
    const Tensor& input = *operands.input;
    const Tensor& filter = *operands.weights;
    ReadInputSizes(input, g);
    g.outC = filter.Dim(0);
    g.filterH = filter.Dim(1);
    g.filterW = filter.Dim(2);
    g.filterC = filter.Dim(3);
    // Every group needs at least one input channel: inC < filterC (an empty input among them)
    // leaves no group to divide the output channels by.
    if (g.filterC <= 0 || g.filterH <= 0 || g.filterW <= 0 || g.outC <= 0 || g.inC < g.filterC ||
            g.inC % g.filterC != 0 || g.outC % (g.inC / g.filterC) != 0) {
        return FilterMismatch(node, filter, input);
    }
    return RequireBiasPerChannel(
            node, operands.bias, g.outC, BiasShapeKind::VECTOR, "output channels");
}

// Checks the element types for the input's type; quantized types also get their
// requantization parameters.
Status PrepareForType(
        const Node& node, const MacOperands& operands, FusedActivation activation, OpData& data) {
    const Tensor& input = *operands.input;
    data.type = input.type;
    switch (input.type) {
        case ElementType::FLOAT32:
            return PrepareFloatMac(node, operands.weights, operands.output, operands.bias,
                    activation, data.floatRange);
        case ElementType::UINT8:
        case ElementType::INT8:
            return PrepareMacQuantization(node, input, *operands.weights, *operands.output,
                    operands.bias, activation, 0, data.geometry.outC, {"filter", "convolution"},
                    data.quantization);
        default:
            return misc::UnsupportedInputType(node, input.type);
    }
}

Status Prepare(KernelContext& context, const Node& node) {
    auto& data = misc::GetOpData<OpData>(node);
    data = OpData{};
    MacOperands operands;
    RETURN_IF_ERROR(ReadMacOperands(context, node, "filter", operands));
    if (operands.input->Rank() != 4 || operands.weights->Rank() != 4) {
        return NodeError(node, "prepare",
                "input " + operands.input->shape.ToString() + " and filter " +
                        operands.weights->shape.ToString() + " must be 4-D");
    }
    ConvGeometry& g = data.geometry;
    PaddingType padding = PaddingType::SAME;
    FusedActivation activation = FusedActivation::NONE;
    RETURN_IF_ERROR(ReadConvolutionWindow(node, g, padding, activation));
    RETURN_IF_ERROR(ReadSizes(node, operands, g));
    RETURN_IF_ERROR(PlaceConvolutionWindow(node, padding, g));
    RETURN_IF_ERROR(PrepareForType(node, operands, activation, data));
    data.filter.Resize(data.type, static_cast<size_t>(g.PackedSize()));

    ASSIGN_OR_RETURN(data.scratchId, context.RequestScratch(static_cast<size_t>(g.outC) * 4));
    data.filter.FillIfConstant(
            data.type, *operands.weights, data.quantization.weightsOffset, FilterPacker(g));
    return context.ResizeOutput(node.outputs[0], Shape{g.batches, g.outH, g.outW, g.outC});
}

Status Eval(KernelContext& context, const Node& node) {
    auto& data = misc::GetOpData<OpData>(node);
    const MacOperands operands = MacOperands::Of(context, node);
    const ConvGeometry& g = data.geometry;
    data.filter.FillIfComputed(
            data.type, *operands.weights, data.quantization.weightsOffset, FilterPacker(g));
    return RunMacForType(node, data.type, operands, data.filter.floats.data(),
            data.filter.quantized.data(), data.floatRange, data.quantization,
            context.GetScratch(data.scratchId),
            [&](const auto* input, auto inputOffset, const auto* weights, const auto* init,
                    auto* acc, auto&& finish) {
                ConvolvePixels(g, input, inputOffset, weights, init, acc, finish);
            });
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(Conv2D, "CONV_2D")

}  // namespace engine::tflite
