// BATCH_TO_SPACE_ND: the inverse of SPACE_TO_BATCH_ND; batch k·N + n holds block position
// (k / bw, k % bw), the result is cropped. 3-D inputs are [N,H,C]. Run-time block or crops make
// the output dynamic.

#include <cstdint>
#include <string_view>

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
    if (g.n % (g.bh * g.bw) != 0 || g.h * g.bh - g.top - g.bottom < 0 ||
            g.w * g.bw - g.left - g.right < 0 || g.h * g.bh > (int64_t{1} << 31) - 1 ||
            g.w * g.bw > (int64_t{1} << 31) - 1) {
        return BlockMisfit(node, verb, "crops", in);
    }
    g.outH = g.h * g.bh - g.top - g.bottom;
    g.outW = g.w * g.bw - g.left - g.right;
    g.outShape = SpaceBatchOutShape(in.shape, OutBatches(g), g);
    return Status::Ok();
}

Status Eval(KernelContext& context, const Node& node) {
    SpaceBatchGeometry g;
    RETURN_IF_ERROR(PlanSpaceBatchAtEval<Plan>(context, node, g));
    const BlockSides sides{OutBatches(g), g.outH, g.outW, g.h, g.w};
    MoveBlocks(g, sides, BlockDirection::BATCH_TO_SPACE, *context.Input(node, 0),
            *context.Output(node, 0));
    return Status::Ok();
}

}  // namespace

const KernelRegistration* Register_BatchToSpaceNd() {
    static const KernelRegistration registration{
            "BATCH_TO_SPACE_ND", nullptr, nullptr, PrepareSpaceBatch<Plan>, Eval};
    return &registration;
}

}  // namespace engine::tflite
