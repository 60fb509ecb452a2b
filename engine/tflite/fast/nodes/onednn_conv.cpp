// CONV_2D and DEPTHWISE_CONV_2D on oneDNN: float32 activations in NHWC, weights reordered
// once into the primitive's blocked layout, bias and the fused activation as post-ops.

#include <algorithm>
#include <cstdint>

#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/fast/nodes/onednn_common.h"

namespace engine::tflite::fast {
namespace {

using dnnl::memory;
using Dims = memory::dims;
using Tag = memory::format_tag;
using DataType = memory::data_type;

struct ConvGeometry {
    int64_t batches = 0, inH = 0, inW = 0, inC = 0, outH = 0, outW = 0, outC = 0;
    int64_t filterH = 0, filterW = 0;
    int64_t strideH = 1, strideW = 1, dilationH = 1, dilationW = 1;
    int activation = 0;
};

// Padding before and after along one axis so that oneDNN's output size equals the model's.
void AxisPadding(int64_t in, int64_t out, int64_t filter, int64_t stride, int64_t dilation,
        int64_t& before, int64_t& after) {
    const int64_t effective = (filter - 1) * dilation + 1;
    const int64_t total = std::max<int64_t>(0, (out - 1) * stride + effective - in);
    before = total / 2;
    after = std::max<int64_t>(0, (out - 1) * stride + effective - in - before);
}

bool IsFloatConstant(const Tensor* t) {
    return t != nullptr && t->type == ElementType::FLOAT32 && t->isConstant && t->data != nullptr &&
            t->sparsity == nullptr;
}

template <bool DEPTHWISE>
struct OnednnConv : FastNodeBase {
    onednn::BoundPrimitive bound;
    memory weights;
    memory bias;

    Expected<bool> Build(KernelContext& context, const Node& node) {
        const Tensor* input = context.Input(node, 0);
        const Tensor* filter = context.Input(node, 1);
        const Tensor* biasTensor = context.Input(node, 2);
        const Tensor* output = context.Output(node, 0);
        if (input == nullptr || output == nullptr || input->type != ElementType::FLOAT32 ||
                output->type != ElementType::FLOAT32 || input->Rank() != 4 ||
                output->Rank() != 4 || !IsFloatConstant(filter) || filter->Rank() != 4 ||
                input->isDynamic || output->isDynamic) {
            return false;
        }
        if (biasTensor != nullptr && !IsFloatConstant(biasTensor)) return false;
        ConvGeometry g;
        g.batches = input->Dim(0);
        g.inH = input->Dim(1);
        g.inW = input->Dim(2);
        g.inC = input->Dim(3);
        g.outH = output->Dim(1);
        g.outW = output->Dim(2);
        g.outC = output->Dim(3);
        g.filterH = filter->Dim(1);
        g.filterW = filter->Dim(2);
        g.strideW = node.options.GetInt(1, 1);
        g.strideH = node.options.GetInt(2, 1);
        if constexpr (DEPTHWISE) {
            g.dilationW = node.options.GetInt(5, 1);
            g.dilationH = node.options.GetInt(6, 1);
            g.activation = node.options.GetEnum(4, 0);
            if (filter->Dim(0) != 1 || filter->Dim(3) != g.outC || g.inC == 0 ||
                    g.outC % g.inC != 0) {
                return false;
            }
        } else {
            g.dilationW = node.options.GetInt(4, 1);
            g.dilationH = node.options.GetInt(5, 1);
            g.activation = node.options.GetEnum(3, 0);
            // Grouped convolutions (filter depth below the input depth) stay on the reference.
            if (filter->Dim(0) != g.outC || filter->Dim(3) != g.inC) return false;
        }
        if (biasTensor != nullptr && biasTensor->NumElements() != g.outC) return false;
        if (g.batches * g.outH * g.outW * g.outC == 0 || g.inH * g.inW * g.inC == 0) return false;

        int64_t padTop = 0, padBottom = 0, padLeft = 0, padRight = 0;
        AxisPadding(g.inH, g.outH, g.filterH, g.strideH, g.dilationH, padTop, padBottom);
        AxisPadding(g.inW, g.outW, g.filterW, g.strideW, g.dilationW, padLeft, padRight);

        // Primitives split their work for the thread count in force when they are created.
        onednn::UseThreads(context.ThreadCount());
        try {
            const dnnl::engine& engine = onednn::CpuEngine();
            const memory::desc src({g.batches, g.inC, g.inH, g.inW}, DataType::f32, Tag::nhwc);
            const memory::desc dst({g.batches, g.outC, g.outH, g.outW}, DataType::f32, Tag::nhwc);
            memory::desc modelWeights;
            memory::desc anyWeights;
            if constexpr (DEPTHWISE) {
                // Model layout [1, H, W, C * M]: group c, output m of the group at c * M + m.
                const int64_t m = g.outC / g.inC;
                const Dims dims{g.inC, m, 1, g.filterH, g.filterW};
                const Dims strides{m, 1, 1, g.filterW * g.outC, g.outC};
                modelWeights = memory::desc(dims, DataType::f32, strides);
                anyWeights = memory::desc(dims, DataType::f32, Tag::any);
            } else {
                const Dims dims{g.outC, g.inC, g.filterH, g.filterW};
                modelWeights = memory::desc(dims, DataType::f32, Tag::ohwi);
                anyWeights = memory::desc(dims, DataType::f32, Tag::any);
            }
            const memory::desc biasDesc({g.outC}, DataType::f32, Tag::x);
            const Dims strides{g.strideH, g.strideW};
            const Dims dilations{g.dilationH - 1, g.dilationW - 1};
            const Dims padL{padTop, padLeft};
            const Dims padR{padBottom, padRight};
            const dnnl::convolution_forward::desc desc = biasTensor != nullptr
                    ? dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                              dnnl::algorithm::convolution_direct, src, anyWeights, biasDesc, dst,
                              strides, dilations, padL, padR)
                    : dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                              dnnl::algorithm::convolution_direct, src, anyWeights, dst, strides,
                              dilations, padL, padR);
            dnnl::post_ops ops;
            if (!onednn::AppendActivation(ops, g.activation)) return false;
            dnnl::primitive_attr attr;
            attr.set_post_ops(ops);
            attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
            const dnnl::convolution_forward::primitive_desc pd(desc, attr, engine);

            weights = onednn::ReorderWeights(modelWeights, filter->data, pd.weights_desc());
            bound = {};
            bound.primitive = dnnl::convolution_forward(pd);
            bound.stream = dnnl::stream(engine);
            bound.args[DNNL_ARG_SRC] = memory(pd.src_desc(), engine, DNNL_MEMORY_NONE);
            bound.args[DNNL_ARG_DST] = memory(pd.dst_desc(), engine, DNNL_MEMORY_NONE);
            bound.args[DNNL_ARG_WEIGHTS] = weights;
            if (biasTensor != nullptr) {
                bias = memory(biasDesc, engine, const_cast<void*>(biasTensor->data));
                bound.args[DNNL_ARG_BIAS] = bias;
            }
            RETURN_IF_ERROR(onednn::ReserveScratchpad(context, pd.scratchpad_desc(), bound));
        } catch (const dnnl::error&) {
            return false;
        }
        return true;
    }

    Status Run(KernelContext& context, const Node& node) {
        bound.Bind(DNNL_ARG_SRC, context.Input(node, 0)->data);
        bound.Bind(DNNL_ARG_DST, context.Output(node, 0)->data);
        return bound.Run(context, node);
    }
};

}  // namespace

const KernelRegistration* OnednnConv2D() {
    return FastNodeRegistration<OnednnConv<false>, BuiltinOperator::CONV_2D>::Get("CONV_2D");
}

const KernelRegistration* OnednnDepthwiseConv2D() {
    return FastNodeRegistration<OnednnConv<true>, BuiltinOperator::DEPTHWISE_CONV_2D>::Get(
            "DEPTHWISE_CONV_2D");
}

}  // namespace engine::tflite::fast
