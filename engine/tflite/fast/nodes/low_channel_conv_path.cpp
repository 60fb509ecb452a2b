// Low-channel CONV_2D / DEPTHWISE_CONV_2D path of the fast convolution nodes.

#include "engine/tflite/fast/nodes/low_channel_conv_path.h"

#include "engine/tflite/kernels/padding.h"
#include "engine/tflite/kernels/window_options.h"

namespace engine::tflite::fast {
namespace {

// A null tensor fails here, so callers can pass `context.Input` or `context.Output` results
// unchecked. The rank test also guards the `Dim(0)` to `Dim(3)` reads in Build.
bool IsStaticFloat4D(const Tensor* t) {
    return t != nullptr && t->type == ElementType::FLOAT32 && t->Rank() == 4 && !t->isDynamic &&
            t->sparsity == nullptr;
}

}  // namespace

Expected<bool> LowChannelConvPath::Build(KernelContext& context, const Node& node, bool depthwise,
        const FoldedPadding& folded, int addActivation) {
    // The earlier packing goes first, so after any `return false` below `active()` is false and a
    // repeated prepare cannot run weights packed for an old shape.
    conv.reset();
    const Tensor* input = context.Input(node, 0);
    const Tensor* filter = context.Input(node, 1);
    const Tensor* bias = node.inputs.size() > 2 ? context.Input(node, 2) : nullptr;
    const Tensor* output = context.Output(node, 0);
    if (!IsStaticFloat4D(input) || !IsStaticFloat4D(filter) || !IsStaticFloat4D(output) ||
            !filter->isConstant || filter->data == nullptr) {
        return false;
    }
    // A missing bias is accepted and reaches Pack as null. One that is present needs exactly one
    // value per output channel.
    if (bias != nullptr &&
            (bias->type != ElementType::FLOAT32 || !bias->isConstant || bias->data == nullptr ||
                    bias->NumElements() != output->Dim(3))) {
        return false;
    }
    const WindowOptions window = ReadWindowOptions(node);
    LowChannelConvShape shape;
    shape.batches = input->Dim(0);
    shape.inH = input->Dim(1);
    shape.inW = input->Dim(2);
    shape.inC = input->Dim(3);
    shape.outH = output->Dim(1);
    shape.outW = output->Dim(2);
    shape.outC = output->Dim(3);
    shape.filterH = filter->Dim(1);
    shape.filterW = filter->Dim(2);
    shape.strideH = window.strideH;
    shape.strideW = window.strideW;
    shape.dilationH = window.dilationH;
    shape.dilationW = window.dilationW;
    shape.depthwise = depthwise;
    // A depthwise filter is 1 x H x W x outC and must have one output per input channel; a regular
    // one is outC x H x W x inC. A grouped convolution, say 8 input channels with a filter depth
    // of 4, therefore returns false.
    if (output->Dim(0) != shape.batches ||
            (depthwise ? filter->Dim(0) != 1 || filter->Dim(3) != shape.outC ||
                                    shape.inC != shape.outC
                       : filter->Dim(0) != shape.outC || filter->Dim(3) != shape.inC)) {
        return false;
    }
    // A folded PAD widened the input the convolution's own padding is computed from.
    shape.padTop = SplitPadding(shape.inH + folded.top + folded.bottom, shape.outH, shape.filterH,
                           shape.strideH, shape.dilationH)
                           .before +
            folded.top;
    // With inW = 224 and a folded 1 on each side, the split sees 226. If it puts 0 before, padLeft
    // is 0 + 1 = 1, counted from the unpadded input that Run reads.
    shape.padLeft = SplitPadding(shape.inW + folded.left + folded.right, shape.outW, shape.filterW,
                            shape.strideW, shape.dilationW)
                            .before +
            folded.left;
    const std::optional<ClampRange> clamp = ClampOfActivation(window.activation);
    const std::optional<ClampRange> add = ClampOfActivation(addActivation);
    // Both activations must be clamps, even when no residual is fused.
    if (!clamp || !add || !LowChannelConv::Pays(shape)) return false;
    conv = LowChannelConv::Pack(shape,
            {filter->Data<float>(), static_cast<size_t>(filter->NumElements())},
            bias != nullptr ? bias->Data<float>() : nullptr);
    if (!conv) return false;
    convClamp = *clamp;
    addClamp = *add;
    // Releasing comes after Pack has succeeded, because every false return must leave the weights
    // and bias readable for the library's own build.
    context.ReleaseConstantInput(node, 1);
    if (bias != nullptr) context.ReleaseConstantInput(node, 2);
    context.AddPackedBytes(conv->PackedBytes());
    return true;
}

// Call this only after Build returned true: `conv` is dereferenced without a check.
Status LowChannelConvPath::Run(
        KernelContext& context, const Node& node, const float* residual) const {
    conv->Run(context.Input(node, 0)->Data<float>(), context.Output(node, 0)->Data<float>(),
            residual, convClamp, addClamp, context.ThreadPool(), context.ThreadCount());
    return Status::Ok();
}

}  // namespace engine::tflite::fast
