// BATCH_TO_SPACE_ND: the inverse of SPACE_TO_BATCH_ND; batch k·N + n holds block position
// (k / bw, k % bw), the result is cropped. 3-D inputs are [N,H,C]. Run-time block or crops make
// the output dynamic.

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/kernels/space_batch_common.h"

namespace engine::tflite {
namespace {

// Output batches: the input's, divided over the block positions.
int64_t OutBatches(const SpaceBatchGeometry& g) {
    return g.n / (g.bh * g.bw);
}

Status Plan(
        KernelContext& context, const Node& node, std::string_view verb, SpaceBatchGeometry& g) {
    RETURN_IF_ERROR(ReadSpaceBatchParams(context, node, verb, "crops", g));
    const Tensor& in = *context.Input(node, 0);
    const int spatial = in.Rank() - 2;
    const int64_t bottom = g.bottom, right = g.right;
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    if (g.bh < 1 || g.bw < 1 || g.bh > 65536 || g.bw > 65536 || g.n % (g.bh * g.bw) != 0 ||
            g.top < 0 || g.left < 0 || bottom < 0 || right < 0 || g.top > limit || g.left > limit ||
            bottom > limit || right > limit || g.h * g.bh - g.top - bottom < 0 ||
            g.w * g.bw - g.left - right < 0 || g.h * g.bh > (int64_t{1} << 31) - 1 ||
            g.w * g.bw > (int64_t{1} << 31) - 1) {
        return NodeError(node, verb, "block and crops do not fit the input " + in.shape.ToString());
    }
    g.outH = g.h * g.bh - g.top - bottom;
    g.outW = g.w * g.bw - g.left - right;
    g.outShape = in.shape;
    g.outShape[0] = static_cast<int32_t>(OutBatches(g));
    g.outShape[1] = static_cast<int32_t>(g.outH);
    if (spatial == 2) g.outShape[2] = static_cast<int32_t>(g.outW);
    return Status::Ok();
}

Status Eval(KernelContext& context, const Node& node) {
    SpaceBatchGeometry g;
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
    if (OutBatches(g) == 0 || g.c == 0) return Status::Ok();
    for (int64_t sh = 0; sh < g.bh; ++sh) {
        // Input rows y whose target row y·bh + sh - top lies inside the output.
        const int64_t y0 = std::max<int64_t>(0, CeilDiv(g.top - sh, g.bh));
        const int64_t y1 = std::min(g.h, CeilDiv(g.outH + g.top - sh, g.bh));
        for (int64_t sw = 0; sw < g.bw; ++sw) {
            const int64_t x0 = std::max<int64_t>(0, CeilDiv(g.left - sw, g.bw));
            const int64_t x1 = std::min(g.w, CeilDiv(g.outW + g.left - sw, g.bw));
            if (y1 <= y0 || x1 <= x0) continue;
            const int64_t ib = (sh * g.bw + sw) * OutBatches(g);
            misc::BlockCopy copy;
            copy.AddDim(OutBatches(g), g.h * g.w * g.c, g.outH * g.outW * g.c);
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

const KernelRegistration* Register_BatchToSpaceNd() {
    static const KernelRegistration registration{
            "BATCH_TO_SPACE_ND", nullptr, nullptr, PrepareSpaceBatch<Plan>, Eval};
    return &registration;
}

}  // namespace engine::tflite
