// FULLY_CONNECTED on oneDNN: float32 rows times constant weights as an inner product, weights
// reordered once, bias and the fused activation fused into the primitive.

#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/fast/nodes/onednn_common.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite::fast {
namespace {

using dnnl::memory;
using Tag = memory::format_tag;
using DataType = memory::data_type;

struct OnednnFcNode : FastNodeBase {
    onednn::WeightedPrimitive primitive;

    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        const fb::FullyConnectedOptionsT& options = OrDefaults(OptionsOf(node).AsFULLY_CONNECTED());
        const Tensor* input = context.Input(node, 0);
        const Tensor* filter = context.Input(node, 1);
        const Tensor* biasTensor = context.Input(node, 2);
        const Tensor* output = context.Output(node, 0);
        if (input == nullptr || output == nullptr || input->type != ElementType::FLOAT32 ||
                output->type != ElementType::FLOAT32 || !IsFloatConstant(filter) ||
                filter->Rank() != 2 || input->isDynamic || output->isDynamic ||
                options.weightsFormat != 0) {
            return FallBack("not static float32 tensors with constant 2-D default-format weights");
        }
        if (biasTensor != nullptr && !IsFloatConstant(biasTensor)) {
            return FallBack("the bias is not a float32 constant");
        }
        const int64_t units = filter->Dim(0);
        const int64_t depth = filter->Dim(1);
        if (units == 0 || depth == 0 || input->NumElements() % depth != 0) {
            return FallBack("the input size is not a multiple of the weights' depth");
        }
        const int64_t rows = input->NumElements() / depth;
        if (rows == 0 || output->NumElements() != rows * units) {
            return FallBack("the output size differs from rows times units");
        }
        if (biasTensor != nullptr && biasTensor->NumElements() != units) {
            return FallBack("the bias size differs from the units");
        }
        // Primitives split their work for the thread count in force when they are created.
        onednn::UseThreads(context.ThreadCount());
        try {
            const dnnl::engine& engine = onednn::CpuEngine();
            const memory::desc src({rows, depth}, DataType::f32, Tag::nc);
            const memory::desc dst({rows, units}, DataType::f32, Tag::nc);
            const memory::desc modelWeights({units, depth}, DataType::f32, Tag::oi);
            const memory::desc anyWeights({units, depth}, DataType::f32, Tag::any);
            const memory::desc biasDesc({units}, DataType::f32, Tag::x);
            const dnnl::inner_product_forward::desc desc = biasTensor != nullptr
                    ? dnnl::inner_product_forward::desc(
                              dnnl::prop_kind::forward_inference, src, anyWeights, biasDesc, dst)
                    : dnnl::inner_product_forward::desc(
                              dnnl::prop_kind::forward_inference, src, anyWeights, dst);
            dnnl::post_ops ops;
            if (!onednn::AppendActivation(ops, options.fusedActivationFunction)) {
                return FallBack("the fused activation has no oneDNN post-op");
            }
            const dnnl::inner_product_forward::primitive_desc pd(
                    desc, onednn::UserScratchpadAttr(ops), engine);
            RETURN_IF_ERROR(primitive.Bind(context, node, pd, dnnl::inner_product_forward(pd),
                    modelWeights, filter->data, biasDesc,
                    biasTensor != nullptr ? biasTensor->data : nullptr));
        } catch (const dnnl::error&) {
            return FallBack("oneDNN failed to create the inner product");
        }
        return RUNS_FAST;
    }

    Status Run(KernelContext& context, const Node& node) { return primitive.Run(context, node); }
};

}  // namespace

const KernelRegistration* OnednnFullyConnected() {
    return FastNodeRegistration<OnednnFcNode, BuiltinOperator::FULLY_CONNECTED>::Get(
            "FULLY_CONNECTED");
}

}  // namespace engine::tflite::fast
