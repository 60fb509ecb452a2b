// DEPTH_TO_SPACE: [N,H,W,C·b²] -> [N,H·b,W·b,C]; channel block (by·b + bx)·C + c moves to
// pixel (y·b + by, x·b + bx).

#include <cstdint>
#include <string>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

// Reshuffles a 4-D tensor so that blocks of channels become blocks of pixels, with no arithmetic
// on the values. Prepare validates the block size against the input shape and sizes the output;
// Eval then reads the channel count back from that output shape, so it depends on Prepare having
// run. The move itself is described to BlockCopy as six nested dimensions, each with an input and
// an output stride.
Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 1, 1));
    const Tensor& in = *context.Input(node, 0);
    RETURN_IF_ERROR(misc::RequireMovableTypes(node, in, *context.Output(node, 0)));
    const int64_t b = OrDefaults(OptionsOf(node).AsDEPTH_TO_SPACE()).blockSize;
    if (in.Rank() != 4)
        return NodeError(node, "prepare", "input must be 4-D, is " + in.shape.ToString());
    // The order matters: b < 1 is tested first, so the modulo never divides by zero, and the cap
    // of 65536 keeps b * b within int64. The last two tests protect the int32 casts below.
    if (b < 1 || b > 65536 || in.shape[3] % (b * b) != 0 ||
            static_cast<int64_t>(in.shape[1]) * b > std::numeric_limits<int32_t>::max() ||
            static_cast<int64_t>(in.shape[2]) * b > std::numeric_limits<int32_t>::max()) {
        return NodeError(node, "prepare",
                "block size " + std::to_string(b) + " does not fit the input " +
                        in.shape.ToString());
    }
    // With b = 2, [1,2,2,12] becomes [1,4,4,3].
    const Shape out{in.shape[0], static_cast<int32_t>(in.shape[1] * b),
            static_cast<int32_t>(in.shape[2] * b), static_cast<int32_t>(in.shape[3] / (b * b))};
    return misc::ResizeNodeOutput(context, node, 0, out);
}

Status Eval(KernelContext& context, const Node& node) {
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    const int64_t b = OrDefaults(OptionsOf(node).AsDEPTH_TO_SPACE()).blockSize;
    const int64_t n = in.shape[0], h = in.shape[1], w = in.shape[2], c = out.shape[3];
    // Input viewed as [N, H, W, by, bx, C], output as [N, H, by, W, bx, C].
    misc::BlockCopy copy;
    copy.AddDim(n, h * w * b * b * c, h * b * w * b * c);
    copy.AddDim(h, w * b * b * c, b * w * b * c);
    // The by and W steps trade places between the two layouts. With w = 2, b = 2, c = 3, one by
    // step is 6 elements in the input but 12, a full pixel row, in the output.
    copy.AddDim(b, b * c, w * b * c);
    copy.AddDim(w, b * b * c, b * c);
    copy.AddDim(b, c, c);
    copy.AddDim(c, 1, 1);
    copy.Run(in.data, out.data, ElementSize(in.type));
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(DepthToSpace, "DEPTH_TO_SPACE")

}  // namespace engine::tflite
