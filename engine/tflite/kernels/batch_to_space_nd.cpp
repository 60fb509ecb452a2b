// BATCH_TO_SPACE_ND: the inverse of SPACE_TO_BATCH_ND; batch k·N + n holds block position
// (k / bw, k % bw), the result is cropped. 3-D inputs are [N,H,C]. Run-time block or crops make
// the output dynamic.

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/index_values.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"

namespace engine::tflite {
namespace {

struct Geometry {
    int64_t n = 0, h = 0, w = 0, c = 0;  // input viewed as 4-D
    int64_t bh = 1, bw = 1, top = 0, left = 0;
    int64_t outN = 0, outH = 0, outW = 0;
    Shape outShape;
};

int64_t CeilDiv(int64_t a, int64_t b) {
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

Status Plan(KernelContext& context, const Node& node, std::string_view verb, Geometry& g) {
    const Tensor& in = *context.Input(node, 0);
    if (in.Rank() != 3 && in.Rank() != 4) {
        return NodeError(node, verb, "input must be 3-D or 4-D, is " + in.shape.ToString());
    }
    const int spatial = in.Rank() - 2;
    misc::IndexValues block, crops;
    RETURN_IF_ERROR(
            misc::ReadIndexValues(node, context.Input(node, 1), "block_shape", block, verb));
    RETURN_IF_ERROR(misc::ReadIndexValues(node, context.Input(node, 2), "crops", crops, verb));
    if (block.size != spatial || crops.size != 2 * spatial) {
        return NodeError(node, verb,
                "block_shape and crops must cover the " + std::to_string(spatial) +
                        " spatial dimensions");
    }
    g.n = in.shape[0];
    g.h = in.shape[1];
    g.w = spatial == 2 ? in.shape[2] : 1;
    g.c = in.shape[in.Rank() - 1];
    g.bh = block[0];
    g.bw = spatial == 2 ? block[1] : 1;
    g.top = crops[0];
    g.left = spatial == 2 ? crops[2] : 0;
    const int64_t bottom = crops[1], right = spatial == 2 ? crops[3] : 0;
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    if (g.bh < 1 || g.bw < 1 || g.bh > 65536 || g.bw > 65536 || g.n % (g.bh * g.bw) != 0 ||
            g.top < 0 || g.left < 0 || bottom < 0 || right < 0 || g.top > limit || g.left > limit ||
            bottom > limit || right > limit || g.h * g.bh - g.top - bottom < 0 ||
            g.w * g.bw - g.left - right < 0 || g.h * g.bh > (int64_t{1} << 31) - 1 ||
            g.w * g.bw > (int64_t{1} << 31) - 1) {
        return NodeError(node, verb, "block and crops do not fit the input " + in.shape.ToString());
    }
    g.outN = g.n / (g.bh * g.bw);
    g.outH = g.h * g.bh - g.top - bottom;
    g.outW = g.w * g.bw - g.left - right;
    g.outShape = in.shape;
    g.outShape[0] = static_cast<int32_t>(g.outN);
    g.outShape[1] = static_cast<int32_t>(g.outH);
    if (spatial == 2) g.outShape[2] = static_cast<int32_t>(g.outW);
    return Status::Ok();
}

Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 3, 1));
    RETURN_IF_ERROR(
            misc::RequireMovableTypes(node, *context.Input(node, 0), *context.Output(node, 0)));
    if (!context.Input(node, 1)->isConstant || !context.Input(node, 2)->isConstant) {
        return context.MarkOutputDynamic(node.outputs[0]);
    }
    Geometry g;
    RETURN_IF_ERROR(Plan(context, node, "prepare", g));
    return misc::ResizeNodeOutput(context, node, 0, g.outShape);
}

Status Eval(KernelContext& context, const Node& node) {
    Geometry g;
    RETURN_IF_ERROR(Plan(context, node, "eval", g));
    if (context.Output(node, 0)->isDynamic) {
        RETURN_IF_ERROR(misc::ResizeNodeOutput(context, node, 0, g.outShape));
    }
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    const size_t elem = ElementSize(in.type);
    const auto* src = static_cast<const uint8_t*>(in.data);
    auto* dst = static_cast<uint8_t*>(out.data);
    const int64_t e = static_cast<int64_t>(elem);
    if (g.outN == 0 || g.c == 0) return Status::Ok();
    for (int64_t sh = 0; sh < g.bh; ++sh) {
        // Input rows y whose target row y·bh + sh - top lies inside the output.
        const int64_t y0 = std::max<int64_t>(0, CeilDiv(g.top - sh, g.bh));
        const int64_t y1 = std::min(g.h, CeilDiv(g.outH + g.top - sh, g.bh));
        for (int64_t sw = 0; sw < g.bw; ++sw) {
            const int64_t x0 = std::max<int64_t>(0, CeilDiv(g.left - sw, g.bw));
            const int64_t x1 = std::min(g.w, CeilDiv(g.outW + g.left - sw, g.bw));
            if (y1 <= y0 || x1 <= x0) continue;
            const int64_t ib = (sh * g.bw + sw) * g.outN;
            misc::BlockCopy copy;
            copy.AddDim(g.outN, g.h * g.w * g.c, g.outH * g.outW * g.c);
            copy.AddDim(y1 - y0, g.w * g.c, g.bh * g.outW * g.c);
            copy.AddDim(x1 - x0, g.c, g.bw * g.c);
            copy.AddDim(g.c, 1, 1);
            const int64_t srcOffset = ((ib * g.h + y0) * g.w + x0) * g.c;
            const int64_t dstOffset =
                    ((y0 * g.bh + sh - g.top) * g.outW + (x0 * g.bw + sw - g.left)) * g.c;
            copy.Run(src + srcOffset * e, dst + dstOffset * e, elem);
        }
    }
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(BatchToSpaceNd, "BATCH_TO_SPACE_ND")

}  // namespace engine::tflite
