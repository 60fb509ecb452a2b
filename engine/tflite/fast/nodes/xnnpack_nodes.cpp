// CONV_2D, DEPTHWISE_CONV_2D and FULLY_CONNECTED on XNNPACK: operators created (weights packed)
// at prepare, pointers set up and run at every invoke on a thread pool of the calling thread.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>

#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/fast/nodes/sparse_conv_path.h"
#include "engine/tflite/fast/nodes/xnnpack_common.h"
#include "engine/tflite/kernels/padding.h"
#include "engine/tflite/kernels/window_options.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite::fast {
namespace {

using xnnpack::ActivationRange;
using xnnpack::OperatorPtr;
using xnnpack::PoolFor;

// XNNPACK packs the filter and the bias into the operator at creation and never reads the
// tensors again. The packed size is not exposed; it is the filter and bias bytes plus padding
// of the channels to the kernel's tile.
void ReleasePackedInputs(
        KernelContext& context, const Node& node, const Tensor* filter, const Tensor* bias) {
    // Both Build methods call this only after the operator is created, so a node that falls back
    // on an earlier check has not given up its constants. Input 1 is the filter and input 2 the
    // optional bias.
    context.ReleaseConstantInput(node, 1);
    size_t bytes = filter->bytes;
    if (bias != nullptr) {
        context.ReleaseConstantInput(node, 2);
        bytes += bias->bytes;
    }
    context.AddPackedBytes(bytes);
}

// One body serves both convolutions, and DEPTHWISE changes how the filter's dimensions map to
// groups. A successful Build leaves either an active sparse path or a created operator, and Run
// picks between them.
template <bool DEPTHWISE>
struct XnnConv : FastNodeBase {
    OperatorPtr op;
    // Input extents recorded by Build, because Run has to pass them to XNNPACK's setup each time.
    // They are valid as long as the input keeps the shape it had at Build, which is why dynamic
    // tensors are refused.
    int64_t batches = 0, inH = 0, inW = 0;
    // Active when the weights are mostly zero: the node runs the sparse kernel instead.
    SparseConvPath sparse;

    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        // Drops the operator of an earlier Build first, so a fallback below leaves none behind.
        op.reset();
        const Tensor* input = context.Input(node, 0);
        const Tensor* filter = context.Input(node, 1);
        const Tensor* bias = context.Input(node, 2);
        const Tensor* output = context.Output(node, 0);
        // The order matters: the null tests on input and output come before their fields are read,
        // and the ranks are settled before Dim(0) to Dim(3) are used below.
        if (!xnnpack::Initialize() || input == nullptr || output == nullptr ||
                input->type != ElementType::FLOAT32 || output->type != ElementType::FLOAT32 ||
                input->Rank() != 4 || output->Rank() != 4 || !IsFloatConstant(filter) ||
                filter->Rank() != 4 || input->isDynamic || output->isDynamic) {
            return FallBack("operands are not static 4-D float32 tensors with constant weights");
        }
        if (bias != nullptr && !IsFloatConstant(bias)) {
            return FallBack("the bias is not a float32 constant");
        }
        batches = input->Dim(0);
        inH = input->Dim(1);
        inW = input->Dim(2);
        const int64_t inC = input->Dim(3), outH = output->Dim(1), outW = output->Dim(2),
                      outC = output->Dim(3);
        const WindowOptions window = ReadWindowOptions(node);
        const int64_t strideW = window.strideW, strideH = window.strideH;
        const int64_t dilationW = window.dilationW, dilationH = window.dilationH;
        const int activation = window.activation;
        uint32_t groups = 1;
        size_t groupIn = 0, groupOut = 0;
        uint32_t flags = 0;
        if constexpr (DEPTHWISE) {
            // The depthwise filter is laid out 1 x height x width x outC. With inC 8 and outC 16
            // this gives 8 groups of 1 input and 2 output channels. The test for inC == 0 must
            // stay ahead of the remainder, which would divide by zero.
            if (filter->Dim(0) != 1 || filter->Dim(3) != outC || inC == 0 || outC % inC != 0) {
                return FallBack(
                        "the depthwise filter does not match the input and output channels");
            }
            groups = static_cast<uint32_t>(inC);
            groupIn = 1;
            groupOut = static_cast<size_t>(outC / inC);
            // Tells XNNPACK that the filter has its channels last in the depthwise layout; without
            // it the same bytes would be read as an ordinary grouped filter.
            flags = XNN_FLAG_DEPTHWISE_CONVOLUTION;
        } else {
            // The regular filter is outC x height x width x inC. A last dimension smaller than the
            // input's channels means grouping, and this path builds a single group only.
            if (filter->Dim(0) != outC || filter->Dim(3) != inC) {
                return FallBack("grouped convolution");
            }
            groupIn = static_cast<size_t>(inC);
            groupOut = static_cast<size_t>(outC);
        }
        // XNNPACK receives the bias as a bare pointer and reads one value per output channel, so
        // the length has to be checked here.
        if (bias != nullptr && bias->NumElements() != outC) {
            return FallBack("the bias size differs from the output channels");
        }
        if (batches * outH * outW * outC == 0 || inH * inW * inC == 0) {
            return FallBack("empty input or output");
        }
        // The activation is run as the operator's output clamp to lo..hi, so one that cannot be
        // written as such a range falls back.
        float lo = 0.0f, hi = 0.0f;
        if (!ActivationRange(activation, lo, hi)) {
            return FallBack("the fused activation has no clamp");
        }
        if constexpr (!DEPTHWISE) {
            // Tried after the shape checks and before XNNPACK packs anything. When it succeeds, op
            // stays null and ReleasePackedInputs is not called. An error is returned to the caller
            // as such and does not become a fallback.
            ASSIGN_OR_RETURN(bool sparseBuilt, sparse.Build(context, node, activation, 0, false));
            if (sparseBuilt) return RUNS_FAST;
        }
        // The padding is worked out from the actual input and output sizes, then passed as
        // explicit amounts per side: before is top or left, after is bottom or right.
        const AxisPadding padH = SplitPadding(inH, outH, filter->Dim(1), strideH, dilationH);
        const AxisPadding padW = SplitPadding(inW, outW, filter->Dim(2), strideW, dilationW);
        const auto top = static_cast<uint32_t>(padH.before);
        const auto bottom = static_cast<uint32_t>(padH.after);
        const auto left = static_cast<uint32_t>(padW.before);
        const auto right = static_cast<uint32_t>(padW.after);
        xnn_operator_t created = nullptr;
        // XNNPACK takes the padding clockwise from the top, and height before width elsewhere.
        // Passing inC and outC again as the pixel strides says that the pixels lie next to each
        // other with no gap.
        if (xnn_create_convolution2d_nhwc_f32(top, right, bottom, left,
                    static_cast<uint32_t>(filter->Dim(1)), static_cast<uint32_t>(filter->Dim(2)),
                    static_cast<uint32_t>(strideH), static_cast<uint32_t>(strideW),
                    static_cast<uint32_t>(dilationH), static_cast<uint32_t>(dilationW), groups,
                    groupIn, groupOut, static_cast<size_t>(inC), static_cast<size_t>(outC),
                    filter->Data<float>(), bias != nullptr ? bias->Data<float>() : nullptr, lo, hi,
                    flags, &created) != xnn_status_success) {
            return FallBack("XNNPACK failed to create the convolution");
        }
        // op takes ownership before the inputs are released. Releasing has to come after creation,
        // which still reads the filter and bias data.
        op.reset(created);
        ReleasePackedInputs(context, node, filter, bias);
        return RUNS_FAST;
    }

    Status Run(KernelContext& context, const Node& node) {
        // Must come first: with the sparse path active there is no XNNPACK operator to set up.
        if (sparse.active()) return sparse.Run(context, node, nullptr);
        // Looked up on every run, since the pool depends on the calling thread and on the
        // context's thread count.
        pthreadpool_t pool = PoolFor(context.ThreadCount());
        if (xnn_setup_convolution2d_nhwc_f32(op.get(), static_cast<size_t>(batches),
                    static_cast<size_t>(inH), static_cast<size_t>(inW),
                    context.Input(node, 0)->Data<float>(), context.Output(node, 0)->Data<float>(),
                    pool) != xnn_status_success ||
                xnn_run_operator(op.get(), pool) != xnn_status_success) {
            return NodeError(node, "evaluate", "XNNPACK convolution failed", StatusCode::INTERNAL);
        }
        return Status::Ok();
    }
};

// Treats the input as a matrix of rows x depth whatever its rank, since only its element count is
// checked. Build fixes the row count and Run passes it to the setup as the batch size.
struct XnnFcNode : FastNodeBase {
    OperatorPtr op;
    size_t rows = 0;

    Expected<BuildOutcome> Build(KernelContext& context, const Node& node) {
        const fb::FullyConnectedOptionsT& options = OrDefaults(OptionsOf(node).AsFULLY_CONNECTED());
        op.reset();
        const Tensor* input = context.Input(node, 0);
        const Tensor* filter = context.Input(node, 1);
        const Tensor* bias = context.Input(node, 2);
        const Tensor* output = context.Output(node, 0);
        if (!xnnpack::Initialize() || input == nullptr || output == nullptr ||
                input->type != ElementType::FLOAT32 || output->type != ElementType::FLOAT32 ||
                !IsFloatConstant(filter) || filter->Rank() != 2 || input->isDynamic ||
                output->isDynamic || options.weightsFormat != 0) {
            return FallBack("not static float32 tensors with constant 2-D default-format weights");
        }
        if (bias != nullptr && !IsFloatConstant(bias)) {
            return FallBack("the bias is not a float32 constant");
        }
        const int64_t units = filter->Dim(0), depth = filter->Dim(1);
        // Zero depth is ruled out before the remainder is taken. An input of 2 x 3 x 4 with depth
        // 12 has 24 elements and gives 2 rows; with 5 units the output must then hold 10 elements.
        if (units == 0 || depth == 0 || input->NumElements() % depth != 0) {
            return FallBack("the input size is not a multiple of the weights' depth");
        }
        rows = static_cast<size_t>(input->NumElements() / depth);
        // Run writes rows times units floats through a bare pointer, so this equality keeps it
        // within the output tensor.
        if (rows == 0 || output->NumElements() != static_cast<int64_t>(rows) * units) {
            return FallBack("the output size differs from rows times units");
        }
        if (bias != nullptr && bias->NumElements() != units) {
            return FallBack("the bias size differs from the units");
        }
        float lo = 0.0f, hi = 0.0f;
        if (!ActivationRange(options.fusedActivationFunction, lo, hi)) {
            return FallBack("the fused activation has no clamp");
        }
        xnn_operator_t created = nullptr;
        // The strides equal the channel counts, so rows are contiguous. The zero flags leave the
        // weights in their default order of units x depth, which matches the filter's dimensions.
        if (xnn_create_fully_connected_nc_f32(static_cast<size_t>(depth),
                    static_cast<size_t>(units), static_cast<size_t>(depth),
                    static_cast<size_t>(units), filter->Data<float>(),
                    bias != nullptr ? bias->Data<float>() : nullptr, lo, hi, 0,
                    &created) != xnn_status_success) {
            return FallBack("XNNPACK failed to create the fully connected operator");
        }
        op.reset(created);
        ReleasePackedInputs(context, node, filter, bias);
        return RUNS_FAST;
    }

    Status Run(KernelContext& context, const Node& node) {
        pthreadpool_t pool = PoolFor(context.ThreadCount());
        // The setup binds this invoke's data pointers, and the operator runs only if that
        // succeeded. Both calls get the same pool.
        if (xnn_setup_fully_connected_nc_f32(op.get(), rows, context.Input(node, 0)->Data<float>(),
                    context.Output(node, 0)->Data<float>(), pool) != xnn_status_success ||
                xnn_run_operator(op.get(), pool) != xnn_status_success) {
            return NodeError(
                    node, "evaluate", "XNNPACK fully connected failed", StatusCode::INTERNAL);
        }
        return Status::Ok();
    }
};

}  // namespace

const KernelRegistration* XnnpackConv2D() {
    return FastNodeRegistration<XnnConv<false>, BuiltinOperator::CONV_2D>::Get("CONV_2D");
}

// The template argument and the builtin operator must agree, because the argument decides how the
// filter's dimensions are read.
const KernelRegistration* XnnpackDepthwiseConv2D() {
    return FastNodeRegistration<XnnConv<true>, BuiltinOperator::DEPTHWISE_CONV_2D>::Get(
            "DEPTHWISE_CONV_2D");
}

const KernelRegistration* XnnpackFullyConnected() {
    return FastNodeRegistration<XnnFcNode, BuiltinOperator::FULLY_CONNECTED>::Get(
            "FULLY_CONNECTED");
}

}  // namespace engine::tflite::fast
