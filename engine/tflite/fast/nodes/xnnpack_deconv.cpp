// The custom "Convolution2DTransposeBias" on XNNPACK: a float transposed convolution with bias,
// weights [out, h, w, in] packed once at prepare, activations in NHWC.

#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/fast/nodes/xnnpack_common.h"

namespace engine::tflite::fast {
namespace {

// Runs a float transposed convolution through a single XNNPACK operator that lives from one
// prepare to the next. Build checks the operands, derives the padding from the shapes and creates
// the operator, falling back where a check or the creation fails. Run then binds the current
// tensor data and executes. It relies on a Build that returned RUNS_FAST, which leaves op set and
// the batch count and input size stored.
struct XnnDeconv : FastNodeBase {
    xnnpack::OperatorPtr op;
    int64_t batches = 0, inH = 0, inW = 0;

    // Found by name, since custom operators share the one builtin code CUSTOM.
    static const KernelRegistration* ReferenceKernel() {
        return OpResolver::BuiltinOps().FindCustom("Convolution2DTransposeBias");
    }

    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        // Frees the operator of an earlier prepare first, so op stays empty if this Build falls
        // back.
        op.reset();
        const Tensor* input = context.Input(node, 0);
        const Tensor* filter = context.Input(node, 1);
        const Tensor* bias = context.Input(node, 2);
        const Tensor* output = context.Output(node, 0);
        // The reference prepare accepted the 12-byte options and the shapes.
        if (!xnnpack::Initialize() || input == nullptr || output == nullptr ||
                input->type != ElementType::FLOAT32 || output->type != ElementType::FLOAT32 ||
                !IsFloatConstant(filter) || !IsFloatConstant(bias) || input->isDynamic ||
                output->isDynamic || node.customOptions.size() < 12) {
            return FallBack(
                    "operands are not static float32 tensors with constant weights and bias");
        }
        // The width stride sits at byte 4 and the height stride at byte 8, four bytes each, hence
        // the check for at least 12 bytes above.
        const int64_t strideW = ReadOptionsInt32(node.customOptions, 4);
        const int64_t strideH = ReadOptionsInt32(node.customOptions, 8);
        batches = input->Dim(0);
        inH = input->Dim(1);
        inW = input->Dim(2);
        const int64_t inC = input->Dim(3), outH = output->Dim(1), outW = output->Dim(2),
                      outC = output->Dim(3), filterH = filter->Dim(1), filterW = filter->Dim(2);
        if (strideW < 1 || strideH < 1 || bias->NumElements() != outC ||
                batches * outH * outW * outC == 0 || inH * inW * inC == 0) {
            return FallBack("bad strides, bias size or an empty output");
        }
        // Total padding as the reference computes it: what the full output exceeds the kept one.
        const int64_t padH = strideH * (inH - 1) + filterH - outH;
        // With stride 2, input width 8 and filter width 3 the full width is 2 * 7 + 3 = 17; an
        // output width of 16 leaves a padding of 1.
        const int64_t padW = strideW * (inW - 1) + filterW - outW;
        if (padH < 0 || padW < 0) {
            return FallBack("the output is larger than the full transposed convolution");
        }
        xnn_operator_t created = nullptr;
        // XNNPACK takes the padding as top, right, bottom, left. An odd total puts the extra pixel
        // at the bottom and right: 1 splits into 0 on the left and 1 on the right. The infinite
        // bounds mean that the output is not clamped.
        if (xnn_create_deconvolution2d_nhwc_f32(static_cast<uint32_t>(padH / 2),
                    static_cast<uint32_t>(padW - padW / 2), static_cast<uint32_t>(padH - padH / 2),
                    static_cast<uint32_t>(padW / 2), static_cast<uint32_t>(filterH),
                    static_cast<uint32_t>(filterW), static_cast<uint32_t>(strideH),
                    static_cast<uint32_t>(strideW), 1, 1, 1, static_cast<size_t>(inC),
                    static_cast<size_t>(outC), static_cast<size_t>(inC), static_cast<size_t>(outC),
                    filter->Data<float>(), bias->Data<float>(),
                    -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                    0, &created) != xnn_status_success) {
            return FallBack("XNNPACK failed to create the transposed convolution");
        }
        op.reset(created);
        // The operator holds its own packed copy of the weights and the bias.
        context.ReleaseConstantInput(node, 1);
        context.ReleaseConstantInput(node, 2);
        // Counts the sizes of the two source tensors, not a size measured from the operator.
        context.AddPackedBytes(filter->bytes + bias->bytes);
        return RUNS_FAST;
    }

    Status Run(KernelContext& context, const Node& node) {
        pthreadpool_t pool = xnnpack::PoolFor(context.ThreadCount());
        // Setup is repeated at each run to pass the current data pointers, and the operator runs
        // only if setup succeeded. Both calls get the same pool. The two zeros add no extra output
        // rows or columns, as the padding already yields the exact output size.
        if (xnn_setup_deconvolution2d_nhwc_f32(op.get(), static_cast<size_t>(batches),
                    static_cast<size_t>(inH), static_cast<size_t>(inW), 0, 0,
                    context.Input(node, 0)->Data<float>(), context.Output(node, 0)->Data<float>(),
                    pool) != xnn_status_success ||
                xnn_run_operator(op.get(), pool) != xnn_status_success) {
            return NodeError(node, "evaluate", "XNNPACK transposed convolution failed",
                    StatusCode::INTERNAL);
        }
        return Status::Ok();
    }
};

}  // namespace

const KernelRegistration* XnnpackTransposeConvBias() {
    return FastNodeRegistration<XnnDeconv, BuiltinOperator::CUSTOM>::Get(
            "Convolution2DTransposeBias");
}

}  // namespace engine::tflite::fast
