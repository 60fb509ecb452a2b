// DEPTHWISE_CONV_2D: per-channel 2-D convolution with depth multiplier and dilation, for float32,
// uint8 and int8 with per-channel weights.

#include <cstdint>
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
                        const TW* __restrict w =
                                filter + (static_cast<int64_t>(ky) * g.filterW + kx) * g.outC;
                        TAcc* __restrict accRow = acc;
                        if (m == 1) {
                            for (int c = 0; c < g.outC; ++c) {
                                const auto x =
                                        static_cast<TW>(static_cast<TAcc>(in[c]) + inputOffset);
                                accRow[c] = AccumulateAdd(
                                        accRow[c], static_cast<TAcc>(x) * static_cast<TAcc>(w[c]));
                            }
                        } else {
                            for (int ic = 0; ic < g.inC; ++ic) {
                                const TAcc x = static_cast<TAcc>(
                                        static_cast<TW>(static_cast<TAcc>(in[ic]) + inputOffset));
                                const TW* wc = w + static_cast<int64_t>(ic) * m;
                                TAcc* __restrict a = accRow + static_cast<int64_t>(ic) * m;
                                for (int j = 0; j < m; ++j) {
                                    a[j] = AccumulateAdd(a[j], x * static_cast<TAcc>(wc[j]));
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
    DepthwiseGeometry geometry;
    ElementType type = ElementType::FLOAT32;
    FloatRange floatRange;
    MacQuantization quantization;
    std::vector<int16_t> packedQuantized;  // quantized weights minus their zero point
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

template <typename T>
void PackQuantized(OpData& data, const Tensor& filter) {
    const T* w = filter.Data<T>();
    for (size_t i = 0; i < data.packedQuantized.size(); ++i) {
        data.packedQuantized[i] =
                static_cast<int16_t>(static_cast<int32_t>(w[i]) + data.quantization.weightsOffset);
    }
    data.filterPacked = true;
}

void Pack(OpData& data, const Tensor& filter) {
    if (data.type == ElementType::UINT8) PackQuantized<uint8_t>(data, filter);
    if (data.type == ElementType::INT8) PackQuantized<int8_t>(data, filter);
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
    if (input->Rank() != 4 || filter->Rank() != 4 || filter->Dim(0) != 1) {
        return NodeError(node, "prepare",
                "input " + input->shape.ToString() + " must be 4-D and filter " +
                        filter->shape.ToString() + " must be [1,KH,KW,O]");
    }
    DepthwiseGeometry& g = data.geometry;
    PaddingType padding = PaddingType::SAME;
    FusedActivation activation = FusedActivation::NONE;
    RETURN_IF_ERROR(ReadConvolutionWindow(node, g, padding, activation));

    g.batches = input->Dim(0);
    g.inH = input->Dim(1);
    g.inW = input->Dim(2);
    g.inC = input->Dim(3);
    g.filterH = filter->Dim(1);
    g.filterW = filter->Dim(2);
    g.outC = filter->Dim(3);
    // The multiplier follows from the shapes; the stored option is not trusted.
    if (g.inC <= 0 || g.outC <= 0 || g.filterH <= 0 || g.filterW <= 0 || g.outC % g.inC != 0) {
        return NodeError(node, "prepare",
                "filter " + filter->shape.ToString() + " does not match input " +
                        input->shape.ToString());
    }
    g.multiplier = g.outC / g.inC;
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
            break;
        }
        case ElementType::UINT8:
        case ElementType::INT8: {
            RETURN_IF_ERROR(PrepareMacQuantization(node, *input, *filter, *output, bias, activation,
                    3, g.outC, {"filter", "depthwise convolution"}, data.quantization));
            data.packedQuantized.resize(static_cast<size_t>(g.filterH) * g.filterW * g.outC);
            if (filter->isConstant && filter->data != nullptr) Pack(data, *filter);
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
    return context.ResizeOutput(node.outputs[0], Shape{g.batches, g.outH, g.outW, g.outC});
}

template <typename T>
void EvalQuantized(const OpData& data, const Tensor& input, const Tensor* bias, Tensor& output,
        void* scratch) {
    DepthwisePixels(data.geometry, input.Data<T>(), data.quantization.inputOffset,
            data.packedQuantized.data(), static_cast<const int32_t*>(nullptr),
            static_cast<int32_t*>(scratch), MacOutput<T>(data.quantization, bias, output));
}

Status Eval(KernelContext& context, const Node& node) {
    auto& data = *static_cast<OpData*>(node.userData);
    const Tensor* input = context.Input(node, INPUT);
    const Tensor* filter = context.Input(node, FILTER);
    const Tensor* bias = context.Input(node, BIAS);
    Tensor* output = context.Output(node, 0);
    void* scratch = context.GetScratch(data.scratchId);
    switch (data.type) {
        case ElementType::FLOAT32: {
            const float* b = bias != nullptr ? bias->Data<float>() : nullptr;
            float* out = output->Data<float>();
            DepthwisePixels(data.geometry, input->Data<float>(), 0.0f, filter->Data<float>(), b,
                    static_cast<float*>(scratch),
                    [&](int64_t at, int, float v) { out[at] = ClampToRange(v, data.floatRange); });
            return Status::Ok();
        }
        case ElementType::UINT8:
        case ElementType::INT8:
            if (!data.filterPacked) Pack(data, *filter);
            if (data.type == ElementType::UINT8) {
                EvalQuantized<uint8_t>(data, *input, bias, *output, scratch);
            } else {
                EvalQuantized<int8_t>(data, *input, bias, *output, scratch);
            }
            return Status::Ok();
        default:
            return NodeUnsupported(node, "evaluate", "unsupported type");
    }
}

}  // namespace

const KernelRegistration* Register_DepthwiseConv2D() {
    static const KernelRegistration registration{"DEPTHWISE_CONV_2D", Init, Free, Prepare, Eval};
    return &registration;
}

}  // namespace engine::tflite
