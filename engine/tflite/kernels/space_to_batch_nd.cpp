// SPACE_TO_BATCH_ND: pads H and W, then moves each (bh × bw) block position into its own batch:
// out[(sh·bw + sw)·N + n, y, x, c] = padded[n, y·bh + sh, x·bw + sw, c]. 3-D inputs are
// [N,H,C].
// Run-time block or paddings make the output dynamic.

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/kernels/space_batch_common.h"

namespace engine::tflite {
namespace {

Status Plan(
        KernelContext& context, const Node& node, std::string_view verb, SpaceBatchGeometry& g) {
    RETURN_IF_ERROR(ReadSpaceBatchParams(context, node, verb, "paddings", g));
    const Tensor& in = *context.Input(node, 0);
    const int spatial = in.Rank() - 2;
    const int64_t bottom = g.bottom, right = g.right;
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    if (g.bh < 1 || g.bw < 1 || g.bh > 65536 || g.bw > 65536 || g.top < 0 || g.left < 0 ||
            bottom < 0 || right < 0 || g.top > limit || g.left > limit || bottom > limit ||
            right > limit) {
        return NodeError(
                node, verb, "block and paddings do not fit the input " + in.shape.ToString());
    }
    const int64_t paddedH = g.h + g.top + bottom, paddedW = g.w + g.left + right;
    if (g.bh < 1 || g.bw < 1 || g.top < 0 || g.left < 0 || bottom < 0 || right < 0 ||
            paddedH % g.bh != 0 || paddedW % g.bw != 0 ||
            g.bh * g.bw * g.n > (int64_t{1} << 31) - 1 || paddedH > (int64_t{1} << 31) - 1 ||
            paddedW > (int64_t{1} << 31) - 1) {
        return NodeError(
                node, verb, "block and paddings do not fit the input " + in.shape.ToString());
    }
    g.outH = paddedH / g.bh;
    g.outW = paddedW / g.bw;
    g.outShape = in.shape;
    g.outShape[0] = static_cast<int32_t>(g.n * g.bh * g.bw);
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
    uint8_t pad[8] = {};
    if (out.IsQuantized() && elem == 1) pad[0] = static_cast<uint8_t>(out.quantization.ZeroPoint());
    misc::FillElements(out.data, out.NumElements(), pad, elem);
    const auto* src = static_cast<const uint8_t*>(in.data);
    auto* dst = static_cast<uint8_t*>(out.data);
    const int64_t e = static_cast<int64_t>(elem);
    for (int64_t sh = 0; sh < g.bh; ++sh) {
        // Output rows y whose source row y·bh + sh - top lies inside the input.
        const int64_t y0 = std::max<int64_t>(0, CeilDiv(g.top - sh, g.bh));
        const int64_t y1 = std::min(g.outH, CeilDiv(g.h + g.top - sh, g.bh));
        for (int64_t sw = 0; sw < g.bw; ++sw) {
            const int64_t x0 = std::max<int64_t>(0, CeilDiv(g.left - sw, g.bw));
            const int64_t x1 = std::min(g.outW, CeilDiv(g.w + g.left - sw, g.bw));
            if (y1 <= y0 || x1 <= x0 || g.n == 0 || g.c == 0) continue;
            const int64_t ob = (sh * g.bw + sw) * g.n;
            misc::BlockCopy copy;
            copy.AddDim(g.n, g.h * g.w * g.c, g.outH * g.outW * g.c);
            copy.AddDim(y1 - y0, g.bh * g.w * g.c, g.outW * g.c);
            copy.AddDim(x1 - x0, g.bw * g.c, g.c);
            copy.AddDim(g.c, 1, 1);
            const int64_t srcOffset =
                    ((y0 * g.bh + sh - g.top) * g.w + (x0 * g.bw + sw - g.left)) * g.c;
            const int64_t dstOffset = ((ob * g.outH + y0) * g.outW + x0) * g.c;
            copy.Run(src + srcOffset * e, dst + dstOffset * e, elem);
        }
    }
    return Status::Ok();
}

}  // namespace

const KernelRegistration* Register_SpaceToBatchNd() {
    static const KernelRegistration registration{
            "SPACE_TO_BATCH_ND", nullptr, nullptr, PrepareSpaceBatch<Plan>, Eval};
    return &registration;
}

}  // namespace engine::tflite
