// FULLY_CONNECTED on oneDNN: float32 rows times constant weights as an inner product (or, where
// the library's inner product would allocate at every run, as a 1 x 1 convolution), weights
// reordered once, bias and the fused activation fused into the primitive.

#include <cstdint>
#include <cstring>
#include <utility>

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
            const void* biasData = biasTensor != nullptr ? biasTensor->data : nullptr;
            const dnnl::inner_product_forward::primitive_desc pd(
                    desc, onednn::UserScratchpadAttr(ops), engine);
            if (AllocatesPerRun(pd.impl_info_str())) {
                const dnnl::convolution_forward::primitive_desc conv =
                        RowsAsPixels(rows, depth, units, biasData != nullptr, ops);
                if (!AllocatesPerRun(conv.impl_info_str())) {
                    return Bound(context, node, conv, dnnl::convolution_forward(conv), filter->data,
                            biasData);
                }
            }
            return Bound(
                    context, node, pd, dnnl::inner_product_forward(pd), filter->data, biasData);
        } catch (const dnnl::error&) {
            return FallBack("oneDNN failed to create the inner product");
        }
    }

    // The library's sgemm-based kernels (its inner product without AVX-512) allocate their
    // packing buffers at every run, outside the scratchpad.
    static bool AllocatesPerRun(const char* implementation) {
        return std::strstr(implementation, "gemm:jit") != nullptr;
    }

    // The same sums as a 1 x 1 convolution with the rows as a column of pixels: the row-major
    // rows x depth input and rows x units output are NHWC pictures of one pixel width, and the
    // units x depth weights are a filter in OHWI. Throws dnnl::error.
    static dnnl::convolution_forward::primitive_desc RowsAsPixels(
            int64_t rows, int64_t depth, int64_t units, bool hasBias, const dnnl::post_ops& ops) {
        const memory::desc src({1, depth, rows, 1}, DataType::f32, Tag::nhwc);
        const memory::desc dst({1, units, rows, 1}, DataType::f32, Tag::nhwc);
        const memory::desc anyWeights({units, depth, 1, 1}, DataType::f32, Tag::any);
        const memory::desc biasDesc({units}, DataType::f32, Tag::x);
        const memory::dims ones{1, 1}, zeros{0, 0};
        const dnnl::convolution_forward::desc desc = hasBias
                ? dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                          dnnl::algorithm::convolution_direct, src, anyWeights, biasDesc, dst, ones,
                          zeros, zeros, zeros)
                : dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                          dnnl::algorithm::convolution_direct, src, anyWeights, dst, ones, zeros,
                          zeros, zeros);
        return dnnl::convolution_forward::primitive_desc(
                desc, onednn::UserScratchpadAttr(ops), onednn::CpuEngine());
    }

    // Binds the chosen primitive; the model's weights are units x depth rows either way.
    template <typename PrimitiveDesc>
    Expected<BuildOutcome> Bound(KernelContext& context, const Node& node, const PrimitiveDesc& pd,
            dnnl::primitive built, const void* weights, const void* biasData) {
        const memory::desc modelWeights = pd.weights_desc().dims().size() == 4
                ? memory::desc(pd.weights_desc().dims(), DataType::f32, Tag::ohwi)
                : memory::desc(pd.weights_desc().dims(), DataType::f32, Tag::oi);
        const memory::desc biasDesc({pd.weights_desc().dims()[0]}, DataType::f32, Tag::x);
        RETURN_IF_ERROR(primitive.Bind(
                context, node, pd, std::move(built), modelWeights, weights, biasDesc, biasData));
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
