// Quantized CONV_2D, DEPTHWISE_CONV_2D and FULLY_CONNECTED (uint8 and int8 activations) on
// XNNPACK's 8-bit operators, bit-exact with the reference kernels.
//
// XNNPACK widens the 8-bit operands to 16 bits with their zero points subtracted and sums the
// products exactly in int32, so the accumulators are the reference's. Its output stage
// converts the sum to float, multiplies by one float scale, clamps, rounds to nearest even and
// adds the output zero point: the reference's requantization, provided the scale is the same
// float. XNNPACK derives that scale from the input, weight and output scales itself, so it is
// handed our own per-channel scale as the weight scale with input and output scales of 1, and
// the product it forms is exactly ours.

#include <cstdint>
#include <optional>

#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/fast/nodes/quantized_nodes.h"
#include "engine/tflite/fast/nodes/xnnpack_common.h"
#include "engine/tflite/kernels/mac_quantization.h"

namespace engine::tflite::fast {
namespace {

template <MacKind KIND>
struct XnnQuantizedMac : FastNodeBase {
    static const KernelRegistration* ReferenceKernel() { return ReferenceMacKernel(KIND); }

    XnnpackQuantizedOp op;

    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        op.Reset();
        const std::optional<MacGeometry> geometry = ParseQuantizedMac(context, node, KIND);
        if (!geometry.has_value() || !op.Build(context, node, *geometry, KIND)) {
            return FallBack("not an 8-bit multiply-accumulate XNNPACK runs");
        }
        // XNNPACK packs its own copy of the weights and bias (about their size).
        const Tensor* filter = context.Input(node, 1);
        const Tensor* bias = context.Input(node, 2);
        context.ReleaseConstantInput(node, 1);
        if (bias != nullptr) context.ReleaseConstantInput(node, 2);
        context.AddPackedBytes(filter->bytes + (bias != nullptr ? bias->bytes : 0));
        return RUNS_FAST;
    }
    Status Run(KernelContext& context, const Node& node) { return op.Run(context, node); }
};

}  // namespace

XnnpackQuantizedOp::~XnnpackQuantizedOp() {
    Reset();
}

void XnnpackQuantizedOp::Reset() {
    if (op_ != nullptr) xnn_delete_operator(static_cast<xnn_operator_t>(op_));
    op_ = nullptr;
}

bool XnnpackQuantizedOp::Build(
        KernelContext& context, const Node& node, const MacGeometry& g, MacKind kind) {
    Reset();
    if (!xnnpack::Initialize()) return false;
    u8_ = g.u8;
    batches_ = g.batches;
    inH_ = g.inH;
    inW_ = g.inW;
    const Tensor* filter = context.Input(node, 1);
    const Tensor* bias = context.Input(node, 2);
    const auto* biasData = bias != nullptr ? bias->Data<int32_t>() : nullptr;
    const MacQuantization& q = g.quantization;
    uint32_t groups = 1;
    size_t groupIn = g.inC, groupOut = g.outC;
    uint32_t flags = 0;
    if (kind == MacKind::DEPTHWISE) {
        groups = g.inC;
        groupIn = 1;
        groupOut = g.outC / g.inC;
        flags = XNN_FLAG_DEPTHWISE_CONVOLUTION;
    }
    xnn_operator_t created = nullptr;
    xnn_status status = xnn_status_unsupported_parameter;
    if (u8_) {
        // uint8 weights carry one scale: every channel's scale is the same float.
        status = xnn_create_convolution2d_nhwc_qu8(g.padTop, g.padRight, g.padBottom, g.padLeft,
                g.filterH, g.filterW, g.strideH, g.strideW, g.dilationH, g.dilationW, groups,
                groupIn, groupOut, g.inC, g.outC, static_cast<uint8_t>(-q.inputOffset), 1.0f,
                static_cast<uint8_t>(-q.weightsOffset), q.scales[0], filter->Data<uint8_t>(),
                biasData, static_cast<uint8_t>(q.outputZeroPoint), 1.0f,
                static_cast<uint8_t>(q.range.min), static_cast<uint8_t>(q.range.max), flags,
                &created);
    } else {
        status = xnn_create_convolution2d_nhwc_qc8(g.padTop, g.padRight, g.padBottom, g.padLeft,
                g.filterH, g.filterW, g.strideH, g.strideW, g.dilationH, g.dilationW, groups,
                groupIn, groupOut, g.inC, g.outC, static_cast<int8_t>(-q.inputOffset), 1.0f,
                q.scales.data(), filter->Data<int8_t>(), biasData,
                static_cast<int8_t>(q.outputZeroPoint), 1.0f, static_cast<int8_t>(q.range.min),
                static_cast<int8_t>(q.range.max), flags, &created);
    }
    if (status != xnn_status_success) return false;
    op_ = created;
    return true;
}

Status XnnpackQuantizedOp::Run(KernelContext& context, const Node& node) {
    auto* op = static_cast<xnn_operator_t>(op_);
    pthreadpool_t pool = xnnpack::PoolFor(context.ThreadCount());
    const void* in = context.Input(node, 0)->data;
    void* out = context.Output(node, 0)->data;
    const xnn_status setup = u8_
            ? xnn_setup_convolution2d_nhwc_qu8(op, batches_, inH_, inW_,
                      static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), pool)
            : xnn_setup_convolution2d_nhwc_qc8(op, batches_, inH_, inW_,
                      static_cast<const int8_t*>(in), static_cast<int8_t*>(out), pool);
    if (setup != xnn_status_success || xnn_run_operator(op, pool) != xnn_status_success) {
        return NodeError(
                node, "evaluate", "XNNPACK quantized operator failed", StatusCode::INTERNAL);
    }
    return Status::Ok();
}

const KernelRegistration* XnnpackQuantizedConv2D() {
    return FastNodeRegistration<XnnQuantizedMac<MacKind::CONV>, BuiltinOperator::CONV_2D>::Get(
            "CONV_2D");
}

const KernelRegistration* XnnpackQuantizedDepthwiseConv2D() {
    return FastNodeRegistration<XnnQuantizedMac<MacKind::DEPTHWISE>,
            BuiltinOperator::DEPTHWISE_CONV_2D>::Get("DEPTHWISE_CONV_2D");
}

const KernelRegistration* XnnpackQuantizedFullyConnected() {
    return FastNodeRegistration<XnnQuantizedMac<MacKind::FULLY_CONNECTED>,
            BuiltinOperator::FULLY_CONNECTED>::Get("FULLY_CONNECTED");
}

}  // namespace engine::tflite::fast
