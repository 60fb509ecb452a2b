// Sparse CONV_2D path of the fast convolution nodes.

#include "engine/tflite/fast/nodes/sparse_conv_path.h"
#include "engine/tflite/kernels/window_options.h"

namespace engine::tflite::fast {

// Tries to turn a float 1 x 1 convolution into a packed sparse one that runs in place of the
// library. Build turns away nodes whose types, shapes, strides or activations do not fit, packs
// the weights, reserves scratch and last gives up the original tensors. Run needs a Build that
// returned true, since it dereferences conv and fetches the scratch by its stored id.
Expected<bool> SparseConvPath::Build(
        KernelContext& context, const Node& node, int activation, int addActivation, bool padded) {
    // Drops the result of an earlier prepare, so active() is false after the early returns below.
    conv.reset();
    scratchId = -1;
    const Tensor* input = context.Input(node, 0);
    const Tensor* filter = context.Input(node, 1);
    const Tensor* bias = context.Input(node, 2);
    const Tensor* output = context.Output(node, 0);
    if (padded || input == nullptr || filter == nullptr || output == nullptr ||
            input->type != ElementType::FLOAT32 || filter->type != ElementType::FLOAT32 ||
            output->type != ElementType::FLOAT32 || !filter->isConstant ||
            filter->data == nullptr || filter->sparsity != nullptr || input->Rank() != 4 ||
            filter->Rank() != 4 || output->Rank() != 4 || input->isDynamic || output->isDynamic) {
        return false;
    }
    const WindowOptions window = ReadWindowOptions(node);
    if (window.strideW != 1 || window.strideH != 1) return false;
    const int64_t inC = input->Dim(3), outC = output->Dim(3);
    if (filter->Dim(1) != 1 || filter->Dim(2) != 1 || filter->Dim(0) != outC ||
            filter->Dim(3) != inC || input->Dim(0) != output->Dim(0) ||
            input->Dim(1) != output->Dim(1) || input->Dim(2) != output->Dim(2)) {
        return false;
    }
    if (bias != nullptr &&
            (bias->type != ElementType::FLOAT32 || !bias->isConstant || bias->data == nullptr ||
                    bias->NumElements() != outC)) {
        return false;
    }
    const std::optional<ClampRange> clamp = ClampOfActivation(activation);
    const std::optional<ClampRange> add = ClampOfActivation(addActivation);
    if (!clamp || !add) return false;
    conv = SparsePointwiseConv::Pack({filter->Data<float>(), static_cast<size_t>(outC * inC)},
            bias != nullptr ? bias->Data<float>() : nullptr, outC, inC);
    if (!conv) return false;
    convClamp = *clamp;
    addClamp = *add;
    Expected<int> id = context.RequestScratch(conv->ScratchBytes(context.ThreadCount()));
    // Run cannot work without scratch, so the packed weights are dropped and the error goes up;
    // returning false would instead mean that the library runs the node.
    if (!id.ok()) {
        conv.reset();
        return id.status();
    }
    scratchId = *id;
    // Comes after the last step that can fail. Pack has read both tensors by now, and a return of
    // false leaves them in place for the library.
    context.ReleaseConstantInput(node, 1);
    if (bias != nullptr) context.ReleaseConstantInput(node, 2);
    context.AddPackedBytes(conv->PackedBytes());
    return true;
}

Status SparseConvPath::Run(KernelContext& context, const Node& node, const float* residual) const {
    void* scratch = context.GetScratch(scratchId);
    if (scratch == nullptr) return NodeError(node, "evaluate", "scratch is missing");
    const Tensor* input = context.Input(node, 0);
    Tensor* output = context.Output(node, 0);
    // The pixel count spans batches, rows and columns: a 1 x 16 x 16 x 32 input gives 8192 / 32 =
    // 256.
    conv->Run(input->Data<float>(), output->Data<float>(), residual,
            input->NumElements() / conv->InChannels(), convClamp, addClamp, context.ThreadPool(),
            context.ThreadCount(), scratch);
    return Status::Ok();
}

}  // namespace engine::tflite::fast
