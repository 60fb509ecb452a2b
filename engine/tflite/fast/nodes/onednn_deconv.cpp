// The custom "Convolution2DTransposeBias" on oneDNN: a float transposed convolution with bias,
// weights [out, h, w, in] reordered once, activations in NHWC.

#include <cstdint>
#include <cstring>

#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/fast/nodes/onednn_common.h"

namespace engine::tflite::fast {
namespace {

using dnnl::memory;
using Tag = memory::format_tag;
using DataType = memory::data_type;

// Computes a transposed convolution with bias through a single oneDNN primitive. Build checks the
// tensors, reads the strides from the raw custom options, derives the padding from the input and
// output sizes, and binds the primitive with its weights and bias. Run only executes what Build
// bound, so it depends on a Build that succeeded; unsuitable operands and oneDNN exceptions end in
// a fallback instead.
struct OnednnDeconv : FastNodeBase {
    onednn::WeightedPrimitive primitive;

    // A custom operator is identified by its name, so its reference kernel is looked up by that
    // string.
    static const KernelRegistration* ReferenceKernel() {
        return OpResolver::BuiltinOps().FindCustom("Convolution2DTransposeBias");
    }

    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        const Tensor* input = context.Input(node, 0);
        const Tensor* filter = context.Input(node, 1);
        const Tensor* biasTensor = context.Input(node, 2);
        const Tensor* output = context.Output(node, 0);
        // The reference prepare accepted the 12-byte options and the shapes.
        if (input == nullptr || output == nullptr || input->type != ElementType::FLOAT32 ||
                output->type != ElementType::FLOAT32 || !IsFloatConstant(filter) ||
                !IsFloatConstant(biasTensor) || input->isDynamic || output->isDynamic ||
                node.customOptions.size() < 12) {
            return FallBack(
                    "operands are not static float32 tensors with constant weights and bias");
        }
        // The strides are 32-bit integers at byte offsets 4 and 8, width first. The size check
        // above covers the second read, which ends at byte 12.
        const int64_t strideW = ReadOptionsInt32(node.customOptions, 4);
        const int64_t strideH = ReadOptionsInt32(node.customOptions, 8);
        const int64_t batches = input->Dim(0), inH = input->Dim(1), inW = input->Dim(2),
                      inC = input->Dim(3);
        const int64_t outH = output->Dim(1), outW = output->Dim(2), outC = output->Dim(3);
        const int64_t filterH = filter->Dim(1), filterW = filter->Dim(2);
        if (biasTensor->NumElements() != outC || batches * outH * outW * outC == 0) {
            return FallBack(
                    "the bias size differs from the output channels, or the output is empty");
        }
        // Total padding as the reference computes it: what the full output exceeds the kept one.
        const int64_t padH = strideH * (inH - 1) + filterH - outH;
        // An input width of 16 at stride 2 with a filter of 3 spans 2 * 15 + 3 = 33 columns;
        // keeping 32 leaves a total padding of 1.
        const int64_t padW = strideW * (inW - 1) + filterW - outW;
        // Padding can only trim the full result, so a larger output has no valid description.
        if (padH < 0 || padW < 0) {
            return FallBack("the output is larger than the full transposed convolution");
        }
        onednn::UseThreads(context.ThreadCount());
        try {
            const dnnl::engine& engine = onednn::CpuEngine();
            const memory::desc src({batches, inC, inH, inW}, DataType::f32, Tag::nhwc);
            const memory::desc dst({batches, outC, outH, outW}, DataType::f32, Tag::nhwc);
            const memory::desc modelWeights(
                    {outC, inC, filterH, filterW}, DataType::f32, Tag::ohwi);
            const memory::desc anyWeights({outC, inC, filterH, filterW}, DataType::f32, Tag::any);
            const memory::desc biasDesc({outC}, DataType::f32, Tag::x);
            // The dilation {0, 0} means a dense filter in oneDNN's counting. An odd total puts the
            // extra pixel at the end of the axis: 1 splits into 0 and 1, and 3 into 1 and 2.
            const dnnl::deconvolution_forward::desc desc(dnnl::prop_kind::forward_inference,
                    dnnl::algorithm::deconvolution_direct, src, anyWeights, biasDesc, dst,
                    {strideH, strideW}, {0, 0}, {padH / 2, padW / 2},
                    {padH - padH / 2, padW - padW / 2});
            const dnnl::deconvolution_forward::primitive_desc pd(
                    desc, onednn::UserScratchpadAttr(), engine);
            // Hands over the weights in the model's ohwi order together with `pd`, whose own
            // layout was left open by the `any` tag.
            RETURN_IF_ERROR(primitive.Bind(context, node, pd, dnnl::deconvolution_forward(pd),
                    modelWeights, filter->data, biasDesc, biasTensor->data));
        } catch (const dnnl::error&) {
            return FallBack("oneDNN failed to create the transposed convolution");
        }
        return RUNS_FAST;
    }

    Status Run(KernelContext& context, const Node& node) { return primitive.Run(context, node); }
};

}  // namespace

const KernelRegistration* OnednnTransposeConvBias() {
    return FastNodeRegistration<OnednnDeconv, BuiltinOperator::CUSTOM>::Get(
            "Convolution2DTransposeBias");
}

}  // namespace engine::tflite::fast
