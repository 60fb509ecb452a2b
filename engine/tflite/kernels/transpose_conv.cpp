// TRANSPOSE_CONV: the gradient of a strided convolution (a scatter of every input pixel through
// the filter), for float32, uint8 and per-channel int8.

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/tflite/kernel_api.h"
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

using TransposeConvGeometry = WindowGeometry;

// Weights are repacked from OHWI to [KH][KW][I][O] (zero point removed for quantized types) so
// that each input value scatters into a contiguous row of output accumulators. For a given
// output element the contributions still arrive in (y, x, ic) order.
template <typename TSrc, typename TDst>
void PackFilter(const TransposeConvGeometry& g, const TSrc* filter, TDst offset, TDst* packed) {
    // With a 1x1 filter, 2 input and 3 output channels, the weight at src index oc * 2 + ic lands
    // at packed index ic * 3 + oc, so the three weights that one input channel feeds sit side by
    // side.
    for (int oc = 0; oc < g.outC; ++oc) {
        for (int ky = 0; ky < g.filterH; ++ky) {
            for (int kx = 0; kx < g.filterW; ++kx) {
                const TSrc* src = filter +
                        ((static_cast<int64_t>(oc) * g.filterH + ky) * g.filterW + kx) * g.inC;
                TDst* dst =
                        packed + (static_cast<int64_t>(ky) * g.filterW + kx) * g.inC * g.outC + oc;
                for (int ic = 0; ic < g.inC; ++ic) {
                    // The cast comes before the addition so that the offset is applied in the
                    // packed type, not in the narrower stored one.
                    dst[static_cast<int64_t>(ic) * g.outC] = static_cast<TDst>(src[ic]) + offset;
                }
            }
        }
    }
}

// `acc` covers the whole output and must be zeroed (or bias-filled) by the caller.
template <typename TIn, typename TW, typename TAcc>
void Scatter(const TransposeConvGeometry g, const TIn* input, TAcc inputOffset, const TW* packed,
        TAcc* acc) {
    for (int b = 0; b < g.batches; ++b) {
        for (int y = 0; y < g.inH; ++y) {
            for (int x = 0; x < g.inW; ++x) {
                const TIn* in = input + ((static_cast<int64_t>(b) * g.inH + y) * g.inW + x) * g.inC;
                for (int ky = 0; ky < g.filterH; ++ky) {
                    // Output row hit by this filter row. With stride 2, padding 1 and a filter
                    // height of 3, input row 0 covers output rows -1..1, row 1 covers 1..3 and row
                    // 2 covers 3..5. Neighbours overlap, so values are added, not assigned, and
                    // for an output height of 5 the rows -1 and 5 are skipped.
                    const int oy = y * g.strideH - g.padH + ky;
                    if (oy < 0 || oy >= g.outH) continue;
                    for (int kx = 0; kx < g.filterW; ++kx) {
                        const int ox = x * g.strideW - g.padW + kx;
                        if (ox < 0 || ox >= g.outW) continue;
                        // The restrict qualifiers promise that accumulators and weights do not
                        // overlap, which lets the channel loop vectorise. Callers must keep acc
                        // separate from the packed filter.
                        TAcc* __restrict out = acc +
                                ((static_cast<int64_t>(b) * g.outH + oy) * g.outW + ox) * g.outC;
                        const TW* wTap = packed +
                                (static_cast<int64_t>(ky) * g.filterW + kx) * g.inC * g.outC;
                        for (int ic = 0; ic < g.inC; ++ic) {
                            // The offset is added in the accumulator type and the sum is then
                            // narrowed to the weight type, so the shifted input has to fit TW.
                            // Both factors are widened again before they are multiplied.
                            const auto v = static_cast<TW>(static_cast<TAcc>(in[ic]) + inputOffset);
                            const TW* __restrict w = wTap + static_cast<int64_t>(ic) * g.outC;
                            for (int oc = 0; oc < g.outC; ++oc) {
                                out[oc] = AccumulateAdd(
                                        out[oc], static_cast<TAcc>(v) * static_cast<TAcc>(w[oc]));
                            }
                        }
                    }
                }
            }
        }
    }
}

// Positions in node.inputs. The filter comes before the data input, and the bias may be absent
// because Prepare accepts three inputs.
constexpr int OUTPUT_SHAPE = 0;
constexpr int FILTER = 1;
constexpr int INPUT = 2;
constexpr int BIAS = 3;

// State that Prepare works out and Eval uses. When the output shape is only known at run time,
// Eval also rewrites the output size and padding held in geometry.
struct OpData {
    TransposeConvGeometry geometry;
    ElementType type = ElementType::FLOAT32;
    // Kept after Prepare because SetOutputGeometry may need it again in Eval.
    PaddingType padding = PaddingType::SAME;
    FloatRange floatRange;
    MacQuantization quantization;
    PackedWeights filter;
    // Set when output_shape is not constant; Eval then redoes the output geometry and resizes the
    // output on each run.
    bool dynamic = false;
    // Accumulator buffer of the quantized types. It stays -1 for float, which accumulates straight
    // into the output tensor.
    int scratchId = -1;
};

// The pack step of PackedWeights::Fill for this geometry.
auto FilterPacker(const TransposeConvGeometry& g) {
    // The lambda holds g by reference, so it must not outlive the geometry. Its generic parameters
    // let one packer serve both float and quantized weights.
    return [&g](const auto* src, auto offset, auto* packed) { PackFilter(g, src, offset, packed); };
}

// Reads the requested output shape and derives the padding from it.
Status SetOutputGeometry(const Node& node, const Tensor& outputShape, OpData& data) {
    // Guards the reads of dims[0] to dims[3] below.
    TFLITE_ENSURE(node, outputShape.type == ElementType::INT32 && outputShape.NumElements() == 4,
            "output_shape must be an int32 tensor of 4 values");
    const int32_t* dims = outputShape.Data<int32_t>();
    TransposeConvGeometry& g = data.geometry;
    // Batch and channel counts are already fixed by the input and the filter, so output_shape can
    // only choose the height and width.
    if (dims[0] != g.batches || dims[3] != g.outC || dims[1] <= 0 || dims[2] <= 0) {
        return NodeError(node, "prepare",
                "output shape [" + std::to_string(dims[0]) + "," + std::to_string(dims[1]) + "," +
                        std::to_string(dims[2]) + "," + std::to_string(dims[3]) +
                        "] does not match batch " + std::to_string(g.batches) + " and " +
                        std::to_string(g.outC) + " filters");
    }
    g.outH = dims[1];
    g.outW = dims[2];
    // Padding is that of the forward convolution from the output back to the input.
    const int fwdH = ComputeOutSize(data.padding, g.outH, g.filterH, g.strideH);
    const int fwdW = ComputeOutSize(data.padding, g.outW, g.filterW, g.strideW);
    // Only the leading padding is stored, rounded down when the total is odd; Scatter's bounds
    // checks take care of the trailing edge. With SAME, output height 4, filter 3 and stride 2,
    // the forward height is 2, the total is 2 + 3 - 4 = 1 and padH is 0. The max covers windows
    // that leave part of the output unreached.
    g.padH = std::max(0, (fwdH - 1) * g.strideH + g.filterH - g.outH) / 2;
    g.padW = std::max(0, (fwdW - 1) * g.strideW + g.filterW - g.outW) / 2;
    return Status::Ok();
}

// Reads strides, padding and activation, and the sizes of input, filter and bias.
Expected<FusedActivation> ReadGeometry(const Node& node, const Tensor* input, const Tensor* filter,
        const Tensor* bias, OpData& data) {
    // The filter is laid out as output channels, height, width, input channels, so its last
    // dimension has to match the input's.
    if (input->Rank() != 4 || filter->Rank() != 4 || filter->Dim(3) != input->Dim(3) ||
            filter->Dim(0) <= 0 || filter->Dim(1) <= 0 || filter->Dim(2) <= 0) {
        return FilterMismatch(node, *filter, *input);
    }
    const WindowOptions window = ReadWindowOptions(node);
    const int padding = window.padding;
    // Checked before the cast below, so data.padding only takes one of the two handled values.
    TFLITE_ENSURE(node, padding == 0 || padding == 1, "padding must be SAME or VALID");
    data.padding = static_cast<PaddingType>(padding);
    TransposeConvGeometry& g = data.geometry;
    g.strideW = window.strideW;
    g.strideH = window.strideH;
    TFLITE_ENSURE(node, g.strideW >= 1 && g.strideH >= 1, "strides must be positive");
    auto activation = ToFusedActivation(window.activation);
    if (!activation.ok()) return NodeError(node, "prepare", activation.status().message());
    ReadInputSizes(*input, g);
    g.outC = filter->Dim(0);
    g.filterH = filter->Dim(1);
    g.filterW = filter->Dim(2);
    // Limits the extents that Scatter later computes in plain int, such as y * g.strideH. The
    // products are formed in 64 bits here so that the test itself cannot overflow. ReadInputSizes
    // has to run first to supply inH and inW.
    if (!WindowInRange(g.strideH, 1, g.filterH) || !WindowInRange(g.strideW, 1, g.filterW) ||
            static_cast<int64_t>(g.inH) * g.strideH > MAX_WINDOW_EXTENT ||
            static_cast<int64_t>(g.inW) * g.strideW > MAX_WINDOW_EXTENT) {
        return NodeError(node, "prepare", "strides or filter size out of range");
    }
    // Needs g.outC, the length the bias is checked against.
    RETURN_IF_ERROR(
            RequireBiasPerChannel(node, bias, g.outC, BiasShapeKind::ANY, "output channels"));
    return *activation;
}

// Checks the element types for the input's type and sizes the packed filter; quantized types
// also get their requantization parameters.
Status PrepareForType(const Node& node, const Tensor* outputShape, const Tensor* filter,
        const Tensor* input, const Tensor* bias, const Tensor* output, FusedActivation activation,
        OpData& data) {
    const TransposeConvGeometry& g = data.geometry;
    data.type = input->type;
    switch (input->type) {
        case ElementType::FLOAT32: {
            TFLITE_ENSURE(node,
                    filter->type == ElementType::FLOAT32 && output->type == ElementType::FLOAT32 &&
                            (bias == nullptr || bias->type == ElementType::FLOAT32),
                    "float input needs float filter, bias and output");
            RETURN_IF_ERROR(misc::FloatActivationRange(node, activation, data.floatRange));
            break;
        }
        case ElementType::UINT8:
        case ElementType::INT8: {
            // The accumulator scratch is sized in Prepare from the output dimensions, so those
            // must be known by then. As a result, only float nodes reach Eval with data.dynamic
            // set.
            TFLITE_ENSURE(node, outputShape->isConstant,
                    "quantized transposed convolution needs a constant output shape");
            RETURN_IF_ERROR(PrepareMacQuantization(node, *input, *filter, *output, bias, activation,
                    0, g.outC, {"filter", "transposed convolution"}, data.quantization));
            break;
        }
        default:
            return misc::UnsupportedInputType(node, input->type);
    }
    // Packing only reorders the weights, so the element count equals the filter's. The size has to
    // be set before either fill step runs.
    data.filter.Resize(data.type, static_cast<size_t>(g.filterH) * g.filterW * g.inC * g.outC);
    return Status::Ok();
}

Status Prepare(KernelContext& context, const Node& node) {
    auto& data = misc::GetOpData<OpData>(node);
    // Starts from defaults so that a dynamic flag or scratch id from an earlier Prepare cannot
    // carry over.
    data = OpData{};
    TFLITE_ENSURE(
            node, node.inputs.size() == 3 || node.inputs.size() == 4, "expects 3 or 4 inputs");
    TFLITE_ENSURE(node, node.outputs.size() == 1, "expects 1 output");
    const Tensor* outputShape = context.Input(node, OUTPUT_SHAPE);
    const Tensor* filter = context.Input(node, FILTER);
    const Tensor* input = context.Input(node, INPUT);
    const Tensor* bias = context.Input(node, BIAS);
    Tensor* output = context.Output(node, 0);
    TFLITE_ENSURE(node,
            outputShape != nullptr && filter != nullptr && input != nullptr && output != nullptr,
            "output_shape, filter, input and output are required");
    // Comes before PrepareForType, which relies on the channel and filter sizes set here.
    auto activation = ReadGeometry(node, input, filter, bias, data);
    if (!activation.ok()) return activation.status();
    RETURN_IF_ERROR(
            PrepareForType(node, outputShape, filter, input, bias, output, *activation, data));
    const TransposeConvGeometry& g = data.geometry;
    // Runs after PrepareForType, which sizes the packed buffer and sets weightsOffset. A filter
    // that is not constant is packed in Eval instead.
    data.filter.FillIfConstant(
            data.type, *filter, data.quantization.weightsOffset, FilterPacker(g));
    if (!outputShape->isConstant) {
        data.dynamic = true;
        return context.MarkOutputDynamic(node.outputs[0]);
    }
    RETURN_IF_ERROR(SetOutputGeometry(node, *outputShape, data));
    if (data.type != ElementType::FLOAT32) {
        // One int32 accumulator of 4 bytes per output element: an output of 1x4x4x8 needs 128 * 4
        // = 512 bytes.
        ASSIGN_OR_RETURN(data.scratchId,
                context.RequestScratch(
                        static_cast<size_t>(g.batches) * g.outH * g.outW * g.outC * 4));
    }
    return context.ResizeOutput(node.outputs[0], Shape{g.batches, g.outH, g.outW, g.outC});
}

// Runs in two passes: Scatter sums raw products in int32 over the whole output, then MacOutput
// turns each finished sum into a stored value. An output element gets contributions from several
// input pixels, so none can be converted before the scatter ends.
template <typename T>
void EvalQuantized(
        const OpData& data, const Tensor& input, const Tensor* bias, int32_t* acc, Tensor& output) {
    const TransposeConvGeometry& g = data.geometry;
    const int64_t pixels = static_cast<int64_t>(g.batches) * g.outH * g.outW;
    // Scatter only adds, so old scratch contents would leak into the result. The bias is handed to
    // MacOutput below, which is why the sums start at zero here and not at the bias as in the
    // float path.
    std::fill(acc, acc + pixels * g.outC, 0);
    Scatter(g, input.Data<T>(), data.quantization.inputOffset, data.filter.quantized.data(), acc);
    const MacOutput<T> put(data.quantization, bias, output);
    for (int64_t p = 0; p < pixels; ++p) {
        // Passes the flat element index and also the channel, since quantization parameters can
        // differ per output channel.
        for (int oc = 0; oc < g.outC; ++oc) put(p * g.outC + oc, oc, acc[p * g.outC + oc]);
    }
}

Status Eval(KernelContext& context, const Node& node) {
    auto& data = misc::GetOpData<OpData>(node);
    const Tensor* filter = context.Input(node, FILTER);
    const Tensor* input = context.Input(node, INPUT);
    const Tensor* bias = context.Input(node, BIAS);
    Tensor* output = context.Output(node, 0);
    const TransposeConvGeometry& g = data.geometry;
    // The output is resized before its data pointer is fetched below, and the padding is derived
    // again because it depends on the requested size.
    if (data.dynamic) {
        RETURN_IF_ERROR(SetOutputGeometry(node, *context.Input(node, OUTPUT_SHAPE), data));
        RETURN_IF_ERROR(
                context.ResizeOutput(node.outputs[0], Shape{g.batches, g.outH, g.outW, g.outC}));
    }
    data.filter.FillIfComputed(
            data.type, *filter, data.quantization.weightsOffset, FilterPacker(g));
    switch (data.type) {
        case ElementType::FLOAT32: {
            // Float sums start from the bias, as the runtime's CPU path accumulates them.
            float* out = output->Data<float>();
            const int64_t pixels = static_cast<int64_t>(g.batches) * g.outH * g.outW;
            const float* b = bias != nullptr ? bias->Data<float>() : nullptr;
            // Gives every output pixel its own copy of the bias row, or zeros without a bias,
            // before Scatter adds to it.
            for (int64_t p = 0; p < pixels; ++p) {
                float* row = out + p * g.outC;
                if (b != nullptr) {
                    std::copy(b, b + g.outC, row);
                } else {
                    std::fill(row, row + g.outC, 0.0f);
                }
            }
            Scatter(g, input->Data<float>(), 0.0f, data.filter.floats.data(), out);
            // Clamping waits until all contributions are in, because partial sums may leave the
            // range and come back. With a range of 0 to 6, adding 8 and then -4 gives 4, but
            // clamping after each step would give 2.
            for (int64_t i = 0; i < pixels * g.outC; ++i)
                out[i] = ClampToRange(out[i], data.floatRange);
            return Status::Ok();
        }
        // The scratch id is valid for both quantized types, since Prepare requests the buffer
        // whenever the type is not float.
        case ElementType::UINT8:
            EvalQuantized<uint8_t>(data, *input, bias,
                    static_cast<int32_t*>(context.GetScratch(data.scratchId)), *output);
            return Status::Ok();
        case ElementType::INT8:
            EvalQuantized<int8_t>(data, *input, bias,
                    static_cast<int32_t*>(context.GetScratch(data.scratchId)), *output);
            return Status::Ok();
        default:
            return NodeUnsupported(node, "evaluate", "unsupported type");
    }
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(TransposeConv, "TRANSPOSE_CONV")

}  // namespace engine::tflite
