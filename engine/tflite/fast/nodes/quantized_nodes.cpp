// Geometry and requantization of the quantized multiply-accumulate nodes.

#include "engine/tflite/fast/nodes/quantized_nodes.h"
#include "engine/tflite/kernels/padding.h"
#include "engine/tflite/kernels/window_options.h"
#include "engine/tflite/operator_options.h"

#include <algorithm>
#include <limits>

namespace engine::tflite::fast {
namespace {

// The upper bound is the int32_t maximum, so a value that passes keeps its value in both uint32_t
// and int32_t: 2147483647 passes, 2147483648 does not.
bool FitsU32(int64_t v) {
    return v >= 0 && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// The kernel comes from the built-in resolver's entry for the matching operator. A kind outside
// the three cases falls past the switch and yields nullptr.
const KernelRegistration* ReferenceMacKernel(MacKind kind) {
    switch (kind) {
        case MacKind::CONV:
            return OpResolver::BuiltinOps().FindBuiltin(BuiltinOperator::CONV_2D);
        case MacKind::DEPTHWISE:
            return OpResolver::BuiltinOps().FindBuiltin(BuiltinOperator::DEPTHWISE_CONV_2D);
        case MacKind::FULLY_CONNECTED:
            return OpResolver::BuiltinOps().FindBuiltin(BuiltinOperator::FULLY_CONNECTED);
    }
    return nullptr;
}

namespace {

// 8-bit activations and weights of one type, constant dense weights, an int32 constant bias.
bool OperandsFit(
        const Tensor* input, const Tensor* filter, const Tensor* bias, const Tensor* output) {
    if (input == nullptr || filter == nullptr || output == nullptr) return false;
    if (input->type != ElementType::UINT8 && input->type != ElementType::INT8) return false;
    if (filter->type != input->type || output->type != input->type) return false;
    // Dense means no sparsity record. The weights must also have their data present at this point,
    // while input and output need only a static shape.
    if (!filter->isConstant || filter->data == nullptr || filter->sparsity != nullptr ||
            input->isDynamic || output->isDynamic) {
        return false;
    }
    // The bias is optional, so a null one passes; the other three operands were required above.
    return bias == nullptr ||
            (bias->isConstant && bias->data != nullptr && bias->type == ElementType::INT32);
}

// A fully connected layer as a 1 x 1 convolution over `rows` pixels.
bool ReadFullyConnectedGeometry(const Node& node, const Tensor& input, const Tensor& filter,
        const Tensor& output, MacGeometry& g, int& activationRaw) {
    const fb::FullyConnectedOptionsT& options = OrDefaults(OptionsOf(node).AsFULLY_CONNECTED());
    if (filter.Rank() != 2 || options.weightsFormat != 0) return false;
    const int64_t units = filter.Dim(0), depth = filter.Dim(1);
    // The sign tests come first so that the remainder never divides by zero. An input of 2 x 3 x 4
    // (24 elements) with a depth of 8 gives 3 rows, however its dimensions are split; a depth of 7
    // is refused.
    if (units <= 0 || depth <= 0 || input.NumElements() % depth != 0) return false;
    const int64_t rows = input.NumElements() / depth;
    // With 3 rows and 10 units the output must hold 30 elements. The range checks have to precede
    // the narrowing casts below.
    if (output.NumElements() != rows * units || !FitsU32(rows) || !FitsU32(units) ||
            !FitsU32(depth)) {
        return false;
    }
    // Each row becomes a batch of one pixel with `depth` channels. The filter size, strides,
    // dilations and padding are not written here and keep the values that MacGeometry starts with.
    g.batches = static_cast<uint32_t>(rows);
    g.inH = g.inW = g.outH = g.outW = 1;
    g.inC = static_cast<uint32_t>(depth);
    g.outC = static_cast<uint32_t>(units);
    activationRaw = options.fusedActivationFunction;
    return true;
}

// Shapes, window and padding of a (depthwise) convolution on NHWC tensors.
bool ReadWindowGeometry(const Node& node, MacKind kind, const Tensor& input, const Tensor& filter,
        const Tensor& output, MacGeometry& g, int& activationRaw) {
    if (input.Rank() != 4 || output.Rank() != 4 || filter.Rank() != 4) return false;
    // Every dimension is checked before any is narrowed, so the casts below cannot wrap.
    for (int i = 0; i < 4; ++i) {
        if (!FitsU32(input.Dim(i)) || !FitsU32(output.Dim(i)) || !FitsU32(filter.Dim(i))) {
            return false;
        }
    }
    g.batches = static_cast<uint32_t>(input.Dim(0));
    g.inH = static_cast<uint32_t>(input.Dim(1));
    g.inW = static_cast<uint32_t>(input.Dim(2));
    g.inC = static_cast<uint32_t>(input.Dim(3));
    g.outH = static_cast<uint32_t>(output.Dim(1));
    g.outW = static_cast<uint32_t>(output.Dim(2));
    g.outC = static_cast<uint32_t>(output.Dim(3));
    g.filterH = static_cast<uint32_t>(filter.Dim(1));
    g.filterW = static_cast<uint32_t>(filter.Dim(2));
    const WindowOptions window = ReadWindowOptions(node);
    g.strideW = static_cast<uint32_t>(window.strideW);
    g.strideH = static_cast<uint32_t>(window.strideH);
    g.dilationW = static_cast<uint32_t>(window.dilationW);
    g.dilationH = static_cast<uint32_t>(window.dilationH);
    activationRaw = window.activation;
    if (kind == MacKind::DEPTHWISE) {
        // Depthwise weights are 1 x H x W x outC, and each input channel feeds the same number of
        // outputs: 8 inputs with 16 outputs pass, 8 with 12 do not. The zero test guards the
        // remainder.
        if (filter.Dim(0) != 1 || filter.Dim(3) != static_cast<int64_t>(g.outC) || g.inC == 0 ||
                g.outC % g.inC != 0) {
            return false;
        }
    } else if (filter.Dim(0) != static_cast<int64_t>(g.outC) ||
            filter.Dim(3) != static_cast<int64_t>(g.inC)) {
        return false;
    }
    // Padding is worked out from the input and output sizes already stored in g together with the
    // window, so those fields must be filled first.
    const AxisPadding padH = SplitPadding(g.inH, g.outH, g.filterH, g.strideH, g.dilationH);
    const AxisPadding padW = SplitPadding(g.inW, g.outW, g.filterW, g.strideW, g.dilationW);
    g.padTop = static_cast<uint32_t>(padH.before);
    g.padBottom = static_cast<uint32_t>(padH.after);
    g.padLeft = static_cast<uint32_t>(padW.before);
    g.padRight = static_cast<uint32_t>(padW.after);
    return true;
}

// Offsets and zero points the 8-bit kernels can hold in the activation type, and a clamp range
// that is not empty.
bool QuantizationFits(const MacGeometry& g) {
    const MacQuantization& q = g.quantization;
    const int32_t lo = g.u8 ? 0 : -128, hi = g.u8 ? 255 : 127;
    // The offsets are negated zero points, so they are negated back before the test. For int8, an
    // input offset of 128 means zero point -128 and fits, while -128 means 128 and does not. The
    // weights offset is tested only for uint8.
    auto inType = [&](int32_t v) { return v >= lo && v <= hi; };
    return inType(-q.inputOffset) && inType(q.outputZeroPoint) &&
            (!g.u8 || inType(-q.weightsOffset)) && q.range.min <= q.range.max;
}

}  // namespace

// Returns the complete geometry, or nullopt as soon as one requirement fails, so a caller never
// sees a partly filled result. OperandsFit must run first because the later steps dereference the
// tensors without checking.
std::optional<MacGeometry> ParseQuantizedMac(
        KernelContext& context, const Node& node, MacKind kind) {
    const Tensor* input = context.Input(node, 0);
    const Tensor* filter = context.Input(node, 1);
    const Tensor* bias = context.Input(node, 2);
    const Tensor* output = context.Output(node, 0);
    if (!OperandsFit(input, filter, bias, output)) return std::nullopt;
    MacGeometry g;
    g.u8 = input->type == ElementType::UINT8;
    int activationRaw = 0;
    const bool shaped = kind == MacKind::FULLY_CONNECTED
            ? ReadFullyConnectedGeometry(node, *input, *filter, *output, g, activationRaw)
            : ReadWindowGeometry(node, kind, *input, *filter, *output, g, activationRaw);
    if (!shaped) return std::nullopt;
    // An empty input or output is refused here; the fully connected reader accepts zero rows,
    // which arrive as zero batches.
    if (static_cast<int64_t>(g.batches) * g.outH * g.outW * g.outC == 0 ||
            static_cast<int64_t>(g.inH) * g.inW * g.inC == 0) {
        return std::nullopt;
    }
    if (bias != nullptr && bias->NumElements() != static_cast<int64_t>(g.outC)) return std::nullopt;
    auto activation = ToFusedActivation(activationRaw);
    if (!activation.ok()) return std::nullopt;
    // Output channels lie along the last filter dimension for depthwise weights and along the
    // first for the other two kinds, where a fully connected filter holds its units.
    const int channelDimension = kind == MacKind::DEPTHWISE ? 3 : 0;
    // A failure status becomes nullopt and its message is dropped.
    if (!PrepareMacQuantization(node, *input, *filter, *output, bias, *activation, channelDimension,
                g.outC, {"filter", "convolution"}, g.quantization)
                    .ok()) {
        return std::nullopt;
    }
    // This runs last because it reads the offsets and clamp range that PrepareMacQuantization
    // stored, and g.u8 set above.
    if (!QuantizationFits(g)) return std::nullopt;
    return g;
}

}  // namespace engine::tflite::fast
