// What SPACE_TO_BATCH_ND and BATCH_TO_SPACE_ND share: the input viewed as 4-D, the block shape
// and the (before, after) counts of the spatial edges (paddings, or crops), read alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/index_values.h"
#include "engine/tflite/kernels/node_checks.h"

namespace engine::tflite {

struct SpaceBatchGeometry {
    int64_t n = 0, h = 0, w = 0, c = 0;  // input viewed as 4-D ([N,H,C] has w = 1)
    int64_t bh = 1, bw = 1, top = 0, left = 0, bottom = 0, right = 0;
    int64_t outH = 0, outW = 0;
    Shape outShape;
};

/// Reads the input's dimensions, input 1 (block_shape) and input 2 (`edgesName`: paddings or
/// crops) into `g`; the caller checks their ranges.
inline Status ReadSpaceBatchParams(KernelContext& context, const Node& node, std::string_view verb,
        const char* edgesName, SpaceBatchGeometry& g) {
    const Tensor& in = *context.Input(node, 0);
    if (in.Rank() != 3 && in.Rank() != 4) {
        return NodeError(node, verb, "input must be 3-D or 4-D, is " + in.shape.ToString());
    }
    const int spatial = in.Rank() - 2;
    misc::IndexValues block, edges;
    RETURN_IF_ERROR(
            misc::ReadIndexValues(node, context.Input(node, 1), "block_shape", block, verb));
    RETURN_IF_ERROR(misc::ReadIndexValues(node, context.Input(node, 2), edgesName, edges, verb));
    if (block.size != spatial || edges.size != 2 * spatial) {
        return NodeError(node, verb,
                std::string("block_shape and ") + edgesName + " must cover the " +
                        std::to_string(spatial) + " spatial dimensions");
    }
    g.n = in.shape[0];
    g.h = in.shape[1];
    g.w = spatial == 2 ? in.shape[2] : 1;
    g.c = in.shape[in.Rank() - 1];
    g.bh = block[0];
    g.bw = spatial == 2 ? block[1] : 1;
    g.top = edges[0];
    g.left = spatial == 2 ? edges[2] : 0;
    g.bottom = edges[1];
    g.right = spatial == 2 ? edges[3] : 0;
    return Status::Ok();
}

/// Prepare of both: shapes now when block and edges are constant, else a dynamic output.
/// `Plan(context, node, verb, g)` checks the parameters and fills g.outShape.
template <Status (*Plan)(KernelContext&, const Node&, std::string_view, SpaceBatchGeometry&)>
Status PrepareSpaceBatch(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 3, 1));
    RETURN_IF_ERROR(
            misc::RequireMovableTypes(node, *context.Input(node, 0), *context.Output(node, 0)));
    if (!context.Input(node, 1)->isConstant || !context.Input(node, 2)->isConstant) {
        return context.MarkOutputDynamic(node.outputs[0]);
    }
    SpaceBatchGeometry g;
    RETURN_IF_ERROR(Plan(context, node, "prepare", g));
    return misc::ResizeNodeOutput(context, node, 0, g.outShape);
}

/// Division rounding towards +infinity (b > 0).
inline int64_t CeilDiv(int64_t a, int64_t b) {
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

}  // namespace engine::tflite
