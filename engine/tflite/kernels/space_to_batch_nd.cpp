// SPACE_TO_BATCH_ND: pads H and W, then moves each (bh × bw) block position into its own batch:
// out[(sh·bw + sw)·N + n, y, x, c] = padded[n, y·bh + sh, x·bw + sw, c]. 3-D inputs are
// [N,H,C].
// Run-time block or paddings make the output dynamic.

#include <cstdint>
#include <string_view>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/space_batch_common.h"

namespace engine::tflite {
namespace {

Status Plan(
        KernelContext& context, const Node& node, std::string_view verb, SpaceBatchGeometry& g) {
    RETURN_IF_ERROR(ReadSpaceBatchParams(context, node, verb, "paddings", g));
    const Tensor& in = *context.Input(node, 0);
    const int64_t paddedH = g.h + g.top + g.bottom, paddedW = g.w + g.left + g.right;
    if (paddedH % g.bh != 0 || paddedW % g.bw != 0 || g.bh * g.bw * g.n > (int64_t{1} << 31) - 1 ||
            paddedH > (int64_t{1} << 31) - 1 || paddedW > (int64_t{1} << 31) - 1) {
        return BlockMisfit(node, verb, "paddings", in);
    }
    g.outH = paddedH / g.bh;
    g.outW = paddedW / g.bw;
    g.outShape = SpaceBatchOutShape(in.shape, g.n * g.bh * g.bw, g);
    return Status::Ok();
}

Status Eval(KernelContext& context, const Node& node) {
    SpaceBatchGeometry g;
    RETURN_IF_ERROR(PlanSpaceBatchAtEval<Plan>(context, node, g));
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    // The padding holds zero (the zero point of a quantized 8-bit output).
    const size_t elem = ElementSize(in.type);
    uint8_t pad[8] = {};
    if (out.IsQuantized() && elem == 1) pad[0] = static_cast<uint8_t>(out.quantization.ZeroPoint());
    misc::FillElements(out.data, out.NumElements(), pad, elem);
    const BlockSides sides{g.n, g.h, g.w, g.outH, g.outW};
    MoveBlocks(g, sides, BlockDirection::SPACE_TO_BATCH, in, out);
    return Status::Ok();
}

}  // namespace

const KernelRegistration* Register_SpaceToBatchNd() {
    static const KernelRegistration registration{
            "SPACE_TO_BATCH_ND", nullptr, nullptr, PrepareSpaceBatch<Plan>, Eval};
    return &registration;
}

}  // namespace engine::tflite
