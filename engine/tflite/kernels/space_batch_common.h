// What SPACE_TO_BATCH_ND and BATCH_TO_SPACE_ND share: the input viewed as 4-D, the block shape
// and the (before, after) counts of the spatial edges (paddings, or crops), read alike.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/index_values.h"
#include "engine/tflite/kernels/node_checks.h"

namespace engine::tflite {

struct SpaceBatchGeometry {
    int64_t n = 0, h = 0, w = 0, c = 0;  // input viewed as 4-D ([N,H,C] has w = 1)
    int64_t bh = 1, bw = 1, top = 0, left = 0, bottom = 0, right = 0;
    int64_t outH = 0, outW = 0;
    Shape outShape;
};

/// "block and <edges> do not fit the input <shape>".
inline Status BlockMisfit(
        const Node& node, std::string_view verb, const char* edgesName, const Tensor& in) {
    return NodeError(node, verb,
            std::string("block and ") + edgesName + " do not fit the input " + in.shape.ToString());
}

/// Reads the input's dimensions, input 1 (block_shape) and input 2 (`edgesName`: paddings or
/// crops) into `g`, with the block and edges in range (block sizes in [1, 65536], edges in
/// [0, 2^31)); the caller checks that they fit the input.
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
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    if (g.bh < 1 || g.bw < 1 || g.bh > 65536 || g.bw > 65536 || g.top < 0 || g.left < 0 ||
            g.bottom < 0 || g.right < 0 || g.top > limit || g.left > limit || g.bottom > limit ||
            g.right > limit) {
        return BlockMisfit(node, verb, edgesName, in);
    }
    return Status::Ok();
}

/// The output of both: the input's shape with `batches` batches and the spatial size of `g`.
inline Shape SpaceBatchOutShape(const Shape& in, int64_t batches, const SpaceBatchGeometry& g) {
    Shape out = in;
    out[0] = static_cast<int32_t>(batches);
    out[1] = static_cast<int32_t>(g.outH);
    if (in.Rank() == 4) out[2] = static_cast<int32_t>(g.outW);
    return out;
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

/// Eval of both starts here: the parameters checked again (they may be computed at run time)
/// and a dynamic output sized.
template <Status (*Plan)(KernelContext&, const Node&, std::string_view, SpaceBatchGeometry&)>
Status PlanSpaceBatchAtEval(KernelContext& context, const Node& node, SpaceBatchGeometry& g) {
    RETURN_IF_ERROR(Plan(context, node, "eval", g));
    return misc::ResizeOutputIfDynamic(context, node, 0, g.outShape);
}

/// Division rounding towards +infinity (b > 0).
inline int64_t CeilDiv(int64_t a, int64_t b) {
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

/// Which way MoveBlocks copies.
enum class BlockDirection : uint8_t {
    SPACE_TO_BATCH,  // from the spatial tensor into the batched one
    BATCH_TO_SPACE,  // from the batched tensor into the spatial one
};

/// The sizes of the two tensors MoveBlocks copies between: the spatial one [n, spaceH, spaceW, c]
/// and the batched one [bh·bw·n, batchH, batchW, c].
struct BlockSides {
    int64_t n = 0;
    int64_t spaceH = 0, spaceW = 0;
    int64_t batchH = 0, batchW = 0;
};

/// The copy both kernels make, one way or the other: row y, column x of the batches of block
/// position (sh, sw) is spatial row y·bh + sh − top, column x·bw + sw − left. Spatial pixels
/// outside the spatial tensor (padding, crops) are not copied.
inline void MoveBlocks(const SpaceBatchGeometry& g, const BlockSides& sides,
        BlockDirection direction, const Tensor& in, Tensor& out) {
    const size_t elem = ElementSize(in.type);
    const int64_t e = static_cast<int64_t>(elem);
    const int64_t c = g.c;
    if (sides.n == 0 || c == 0) return;
    const bool toBatch = direction == BlockDirection::SPACE_TO_BATCH;
    const auto* src = static_cast<const uint8_t*>(in.data);
    auto* dst = static_cast<uint8_t*>(out.data);
    for (int64_t sh = 0; sh < g.bh; ++sh) {
        // Batch rows y whose spatial row y·bh + sh − top lies inside the spatial tensor.
        const int64_t y0 = std::max<int64_t>(0, CeilDiv(g.top - sh, g.bh));
        const int64_t y1 = std::min(sides.batchH, CeilDiv(sides.spaceH + g.top - sh, g.bh));
        for (int64_t sw = 0; sw < g.bw; ++sw) {
            const int64_t x0 = std::max<int64_t>(0, CeilDiv(g.left - sw, g.bw));
            const int64_t x1 = std::min(sides.batchW, CeilDiv(sides.spaceW + g.left - sw, g.bw));
            if (y1 <= y0 || x1 <= x0) continue;
            // Strides and first element on each side, in elements.
            const int64_t spaceBatch = sides.spaceH * sides.spaceW * c;
            const int64_t batchBatch = sides.batchH * sides.batchW * c;
            const int64_t spaceRow = g.bh * sides.spaceW * c, batchRow = sides.batchW * c;
            const int64_t spaceColumn = g.bw * c, batchColumn = c;
            const int64_t batch0 = (sh * g.bw + sw) * sides.n;
            const int64_t spaceAt =
                    ((y0 * g.bh + sh - g.top) * sides.spaceW + (x0 * g.bw + sw - g.left)) * c;
            const int64_t batchAt = ((batch0 * sides.batchH + y0) * sides.batchW + x0) * c;
            misc::BlockCopy copy;
            if (toBatch) {
                copy.AddDim(sides.n, spaceBatch, batchBatch);
                copy.AddDim(y1 - y0, spaceRow, batchRow);
                copy.AddDim(x1 - x0, spaceColumn, batchColumn);
                copy.AddDim(c, 1, 1);
                copy.Run(src + spaceAt * e, dst + batchAt * e, elem);
            } else {
                copy.AddDim(sides.n, batchBatch, spaceBatch);
                copy.AddDim(y1 - y0, batchRow, spaceRow);
                copy.AddDim(x1 - x0, batchColumn, spaceColumn);
                copy.AddDim(c, 1, 1);
                copy.Run(src + batchAt * e, dst + spaceAt * e, elem);
            }
        }
    }
}

}  // namespace engine::tflite
