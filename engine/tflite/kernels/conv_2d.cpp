// CONV_2D: 2-D convolution (grouped, dilated) for float32, uint8 and int8 with per-channel weights.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/mac_quantization.h"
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
    for (int b = 0; b < g.batches; ++b) {
        for (int oy = 0; oy < g.outH; ++oy) {
            const int inY0 = oy * g.strideH - g.padH;
            for (int ox = 0; ox < g.outW; ++ox) {
                const int inX0 = ox * g.strideW - g.padW;
                for (int oc = 0; oc < g.outC; ++oc) acc[oc] = init != nullptr ? init[oc] : TAcc{};
                for (int ky = 0; ky < g.filterH; ++ky) {
                    const int iy = inY0 + ky * g.dilationH;
                    if (iy < 0 || iy >= g.inH) continue;  // padded taps add nothing
                    for (int kx = 0; kx < g.filterW; ++kx) {
                        const int ix = inX0 + kx * g.dilationW;
                        if (ix < 0 || ix >= g.inW) continue;
                        const TIn* in = input +
                                ((static_cast<int64_t>(b) * g.inH + iy) * g.inW + ix) * g.inC;
                        const TW* wTap = packed +
                                (static_cast<int64_t>(ky) * g.filterW + kx) * g.filterC * g.outC;
                        for (int grp = 0; grp < groups; ++grp) {
                            const int ocBegin = grp * perGroup;
                            const TIn* inG = in + grp * g.filterC;
                            for (int ic = 0; ic < g.filterC; ++ic) {
                                // int16 * int16 for quantized data (both fit), which
                                // vectorises as a widening multiply.
                                const auto x =
                                        static_cast<TW>(static_cast<TAcc>(inG[ic]) + inputOffset);
                                const TW* __restrict w =
                                        wTap + static_cast<int64_t>(ic) * g.outC + ocBegin;
                                TAcc* __restrict a = acc + ocBegin;
                                for (int j = 0; j < perGroup; ++j) {
                                    a[j] = AccumulateAdd(
                                            a[j], static_cast<TAcc>(x) * static_cast<TAcc>(w[j]));
                                }
                            }
                        }
                    }
                }
                const int64_t outBase =
                        ((static_cast<int64_t>(b) * g.outH + oy) * g.outW + ox) * g.outC;
                for (int oc = 0; oc < g.outC; ++oc) finish(outBase + oc, oc, acc[oc]);
            }
        }
    }
}

struct OpData {
    ConvGeometry geometry;
    ElementType type = ElementType::FLOAT32;
    FloatRange floatRange;
    MacQuantization quantization;
    std::vector<float> packedFloat;
    std::vector<int16_t> packedQuantized;
    bool filterPacked = false;
    int scratchId = -1;
};

constexpr int INPUT = 0;
constexpr int FILTER = 1;
constexpr int BIAS = 2;

void* Init(KernelContext&, const Node&) {
    return new OpData;
}
void Free(void* data) {
    delete static_cast<OpData*>(data);
}

void Pack(OpData& data, const Tensor& filter) {
    const ConvGeometry& g = data.geometry;
    if (data.type == ElementType::FLOAT32) {
        PackFilter(g, filter.Data<float>(), 0.0f, data.packedFloat.data());
    } else if (data.type == ElementType::UINT8) {
        PackFilter(g, filter.Data<uint8_t>(), static_cast<int16_t>(data.quantization.weightsOffset),
                data.packedQuantized.data());
    } else {
        PackFilter(g, filter.Data<int8_t>(), int16_t{0}, data.packedQuantized.data());
    }
}

template <typename T>
void EvalQuantized(const OpData& data, const Tensor& input, const Tensor* bias, Tensor& output,
        void* scratch) {
    ConvolvePixels(data.geometry, input.Data<T>(), data.quantization.inputOffset,
            data.packedQuantized.data(), static_cast<const int32_t*>(nullptr),
            static_cast<int32_t*>(scratch), MacOutput<T>(data.quantization, bias, output));
}

Status Prepare(KernelContext& context, const Node& node) {
    auto& data = *static_cast<OpData*>(node.userData);
    data = OpData{};
    TFLITE_ENSURE(
            node, node.inputs.size() == 2 || node.inputs.size() == 3, "expects 2 or 3 inputs");
    TFLITE_ENSURE(node, node.outputs.size() == 1, "expects 1 output");
    const Tensor* input = context.Input(node, INPUT);
    const Tensor* filter = context.Input(node, FILTER);
    const Tensor* bias = context.Input(node, BIAS);
    Tensor* output = context.Output(node, 0);
    TFLITE_ENSURE(node, input != nullptr && filter != nullptr && output != nullptr,
            "input, filter and output are required");
    if (input->Rank() != 4 || filter->Rank() != 4) {
        return NodeError(node, "prepare",
                "input " + input->shape.ToString() + " and filter " + filter->shape.ToString() +
                        " must be 4-D");
    }

    ConvGeometry& g = data.geometry;
    PaddingType padding = PaddingType::SAME;
    FusedActivation activation = FusedActivation::NONE;
    RETURN_IF_ERROR(ReadConvolutionWindow(node, g, padding, activation));

    g.batches = input->Dim(0);
    g.inH = input->Dim(1);
    g.inW = input->Dim(2);
    g.inC = input->Dim(3);
    g.outC = filter->Dim(0);
    g.filterH = filter->Dim(1);
    g.filterW = filter->Dim(2);
    g.filterC = filter->Dim(3);
    // Every group needs at least one input channel: inC < filterC (an empty input among them)
    // leaves no group to divide the output channels by.
    if (g.filterC <= 0 || g.filterH <= 0 || g.filterW <= 0 || g.outC <= 0 || g.inC < g.filterC ||
            g.inC % g.filterC != 0 || g.outC % (g.inC / g.filterC) != 0) {
        return NodeError(node, "prepare",
                "filter " + filter->shape.ToString() + " does not match input " +
                        input->shape.ToString());
    }
    if (bias != nullptr && (bias->Rank() != 1 || bias->Dim(0) != g.outC)) {
        return NodeError(node, "prepare",
                "bias " + bias->shape.ToString() + " does not match " + std::to_string(g.outC) +
                        " output channels");
    }
    if (!WindowInRange(g.strideH, g.dilationH, g.filterH) ||
            !WindowInRange(g.strideW, g.dilationW, g.filterW)) {
        return NodeError(node, "prepare", "strides, dilations or filter size out of range");
    }
    PlaceWindow(padding, g);

    data.type = input->type;
    switch (input->type) {
        case ElementType::FLOAT32: {
            RETURN_IF_ERROR(
                    PrepareFloatMac(node, filter, output, bias, activation, data.floatRange));
            data.packedFloat.resize(static_cast<size_t>(g.PackedSize()));
            break;
        }
        case ElementType::UINT8:
        case ElementType::INT8: {
            RETURN_IF_ERROR(PrepareMacQuantization(node, *input, *filter, *output, bias, activation,
                    0, g.outC, {"filter", "convolution"}, data.quantization));
            data.packedQuantized.resize(static_cast<size_t>(g.PackedSize()));
            break;
        }
        default:
            return NodeUnsupported(node, "prepare",
                    std::string("input type ") + ElementTypeName(input->type) +
                            " is not supported");
    }

    auto scratch = context.RequestScratch(static_cast<size_t>(g.outC) * 4);
    if (!scratch.ok()) return scratch.status();
    data.scratchId = *scratch;
    if (filter->isConstant && filter->data != nullptr) {
        Pack(data, *filter);
        data.filterPacked = true;
    }
    return context.ResizeOutput(node.outputs[0], Shape{g.batches, g.outH, g.outW, g.outC});
}

Status Eval(KernelContext& context, const Node& node) {
    auto& data = *static_cast<OpData*>(node.userData);
    const Tensor* input = context.Input(node, INPUT);
    const Tensor* filter = context.Input(node, FILTER);
    const Tensor* bias = context.Input(node, BIAS);
    Tensor* output = context.Output(node, 0);
    if (!data.filterPacked) Pack(data, *filter);
    void* scratch = context.GetScratch(data.scratchId);
    const ConvGeometry& g = data.geometry;
    switch (data.type) {
        case ElementType::FLOAT32: {
            const float* b = bias != nullptr ? bias->Data<float>() : nullptr;
            float* out = output->Data<float>();
            ConvolvePixels(g, input->Data<float>(), 0.0f, data.packedFloat.data(), b,
                    static_cast<float*>(scratch),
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

const KernelRegistration* Register_Conv2D() {
    static const KernelRegistration registration{"CONV_2D", Init, Free, Prepare, Eval};
    return &registration;
}

}  // namespace engine::tflite
