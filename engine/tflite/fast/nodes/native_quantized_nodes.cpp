// Quantized CONV_2D, DEPTHWISE_CONV_2D and FULLY_CONNECTED of the x86 engine: our own AVX2 and
// AVX-512 VNNI kernels (a GEMM for convolutions and fully connected layers, a depthwise kernel for
// one output per channel), XNNPACK's 8-bit operators for what they do not cover (depthwise
// multipliers above one, processors without AVX2), the reference kernel for the rest. Every
// path is bit-exact with the reference kernels. The kernels split their work over the
// interpreter's thread pool, the team the oneDNN primitives run on.

#include <optional>

#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/fast/nodes/quantized_nodes.h"
#include "engine/tflite/fast/quantized_kernels.h"

namespace engine::tflite::fast {
namespace {

// Gathered rows longer than this (huge windows) stay on XNNPACK.
constexpr int64_t MAX_GEMM_DEPTH = 1 << 16;

template <MacKind KIND>
struct NativeQuantizedMac : FastNodeBase {
    static const KernelRegistration* ReferenceKernel() { return ReferenceMacKernel(KIND); }

    enum class Path { GEMM, DEPTHWISE, XNNPACK };
    Path path = Path::XNNPACK;
    qkernels::GemmConv gemm;
    qkernels::DepthwiseConv depthwise;
    XnnpackQuantizedOp xnnpack;
    int scratchId = -1;

    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        xnnpack.Reset();
        gemm = {};
        depthwise = {};
        const std::optional<MacGeometry> parsed = ParseQuantizedMac(context, node, KIND);
        if (!parsed) return FallBack("not an 8-bit multiply-accumulate with constant weights");
        const MacGeometry& g = *parsed;
        const MacQuantization& q = g.quantization;
        const void* weights = context.Input(node, 1)->data;
        const Tensor* biasTensor = context.Input(node, 2);
        const int32_t* bias = biasTensor != nullptr ? biasTensor->Data<int32_t>() : nullptr;
        const int32_t weightZeroPoint = g.u8 ? -q.weightsOffset : 0;
        const int threads = context.ThreadCount();
        if (qkernels::Supported()) {
            if (KIND == MacKind::DEPTHWISE) {
                const int64_t taps = int64_t{g.filterH} * g.filterW;
                if (g.outC == g.inC && taps <= qkernels::MAX_DEPTHWISE_TAPS) {
                    qkernels::DepthwiseConv& d = depthwise;
                    d.u8 = g.u8;
                    d.batches = g.batches, d.inH = g.inH, d.inW = g.inW, d.channels = g.inC;
                    d.outH = g.outH, d.outW = g.outW;
                    d.filterH = g.filterH, d.filterW = g.filterW;
                    d.strideH = g.strideH, d.strideW = g.strideW;
                    d.dilationH = g.dilationH, d.dilationW = g.dilationW;
                    d.padTop = g.padTop, d.padLeft = g.padLeft;
                    d.inputZeroPoint = -q.inputOffset;
                    qkernels::PrepareDepthwiseConv(d, weights, weightZeroPoint, bias, q.scales,
                            q.outputZeroPoint, q.range.min, q.range.max, threads);
                    path = Path::DEPTHWISE;
                    KeepsOwnWeights(context, node,
                            (d.weights.size() + d.tail.size() + d.pairWeights.size()) * 2 +
                                    (d.stage.bias.size() + d.pairStage.bias.size()) * 8);
                    return RUNS_FAST;
                }
            } else if (int64_t{g.filterH} * g.filterW * g.inC <= MAX_GEMM_DEPTH) {
                qkernels::GemmConv& c = gemm;
                c.u8 = g.u8;
                c.batches = g.batches, c.inH = g.inH, c.inW = g.inW, c.inC = g.inC;
                c.outH = g.outH, c.outW = g.outW, c.outC = g.outC;
                c.filterH = g.filterH, c.filterW = g.filterW;
                c.strideH = g.strideH, c.strideW = g.strideW;
                c.dilationH = g.dilationH, c.dilationW = g.dilationW;
                c.padTop = g.padTop, c.padLeft = g.padLeft;
                c.inputZeroPoint = -q.inputOffset;
                qkernels::PrepareGemmConv(c, weights, weightZeroPoint, bias, q.scales,
                        q.outputZeroPoint, q.range.min, q.range.max, threads);
                ASSIGN_OR_RETURN(scratchId, context.RequestScratch(c.ScratchBytes()));
                path = Path::GEMM;
                KeepsOwnWeights(context, node,
                        c.weights.size() * 2 + c.weightBytes.size() + c.stage.bias.size() * 8);
                return RUNS_FAST;
            }
        }
        path = Path::XNNPACK;
        if (!xnnpack.Build(context, node, g, KIND)) {
            return FallBack("XNNPACK does not create the 8-bit operator");
        }
        // XNNPACK packs its own copy (about the weights' and the bias's size).
        const Tensor* filter = context.Input(node, 1);
        KeepsOwnWeights(
                context, node, filter->bytes + (biasTensor != nullptr ? biasTensor->bytes : 0));
        return RUNS_FAST;
    }

    // The node runs on its own copy of the weights and bias: the runtime may drop the ones it
    // derived itself, and counts `bytes` as packed.
    static void KeepsOwnWeights(KernelContext& context, const Node& node, size_t bytes) {
        context.ReleaseConstantInput(node, 1);
        if (context.Input(node, 2) != nullptr) context.ReleaseConstantInput(node, 2);
        context.AddPackedBytes(bytes);
    }

    Status Run(KernelContext& context, const Node& node) {
        const void* input = context.Input(node, 0)->data;
        void* output = context.Output(node, 0)->data;
        switch (path) {
            case Path::GEMM: {
                void* scratch = context.GetScratch(scratchId);
                if (scratch == nullptr)
                    return NodeError(node, "evaluate", "panel scratch is missing");
                qkernels::RunGemmConv(gemm, input, output, scratch, context.ThreadPool());
                return Status::Ok();
            }
            case Path::DEPTHWISE:
                qkernels::RunDepthwiseConv(depthwise, input, output, context.ThreadPool());
                return Status::Ok();
            case Path::XNNPACK:
                return xnnpack.Run(context, node);
        }
        return Status::Ok();
    }
};

}  // namespace

const KernelRegistration* NativeQuantizedConv2D() {
    return FastNodeRegistration<NativeQuantizedMac<MacKind::CONV>, BuiltinOperator::CONV_2D>::Get(
            "CONV_2D");
}

const KernelRegistration* NativeQuantizedDepthwiseConv2D() {
    return FastNodeRegistration<NativeQuantizedMac<MacKind::DEPTHWISE>,
            BuiltinOperator::DEPTHWISE_CONV_2D>::Get("DEPTHWISE_CONV_2D");
}

const KernelRegistration* NativeQuantizedFullyConnected() {
    return FastNodeRegistration<NativeQuantizedMac<MacKind::FULLY_CONNECTED>,
            BuiltinOperator::FULLY_CONNECTED>::Get("FULLY_CONNECTED");
}

}  // namespace engine::tflite::fast
