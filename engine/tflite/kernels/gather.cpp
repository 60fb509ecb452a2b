// GATHER: slices of `params` along `axis` picked by integer indices, with optional leading
// batch dimensions; an index out of range is an error.

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/tflite/kernels/index_values.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

// Prepare reduces the shapes around the axis to a few products, and Run uses them to copy one
// contiguous slice of params per index. For each batch and outer position it reads that batch's
// indices again, while dst simply moves forward through the output. Data is moved as bytes, so the
// params type matters only through its element size. Prepare checks shapes, whereas index values
// are checked in Run as they are read.
struct OpData {
    int64_t batches = 1;   // product of params dims [0, batchDims)
    int64_t outer = 1;     // product of params dims [batchDims, axis)
    int64_t axisSize = 0;  // params dim `axis`
    int64_t inner = 1;     // product of params dims after the axis
    int64_t indicesPerBatch = 1;
};

Status Prepare(KernelContext& context, const Node& node) {
    const fb::GatherOptionsT& options = OrDefaults(OptionsOf(node).AsGATHER());
    RETURN_IF_ERROR(misc::RequireGatherOperands(context, node));
    auto& d = misc::GetOpData<OpData>(node);
    const Tensor& params = *context.Input(node, 0);
    const Tensor& indices = *context.Input(node, 1);
    int axis = 0;
    RETURN_IF_ERROR(misc::NormalizeAxis(node, options.axis, params.Rank(), axis));
    int batchDims = options.batchDims;
    // A negative value counts from the rank of indices, not of params: -1 with rank 3 indices
    // means 2.
    if (batchDims < 0) batchDims += indices.Rank();
    if (batchDims < 0 || batchDims > axis || batchDims > indices.Rank()) {
        return NodeError(node, "prepare",
                "batch_dims " + std::to_string(batchDims) +
                        " must lie in [0, min(axis, rank(indices))]");
    }
    Shape out;
    // The loops below multiply into these fields, so they must restart at 1 each time Prepare
    // runs.
    d.batches = d.outer = d.inner = d.indicesPerBatch = 1;
    for (int i = 0; i < batchDims; ++i) {
        if (params.shape[i] != indices.shape[i]) {
            return NodeError(node, "prepare",
                    "batch dimensions of params " + params.shape.ToString() + " and indices " +
                            indices.shape.ToString() + " differ");
        }
        d.batches *= params.shape[i];
    }
    // The output keeps every dimension before the axis, but outer leaves out the batch ones.
    // Params [2, 3, 4, 5] with indices [2, 7], axis 2 and batchDims 1 give output [2, 3, 7, 5],
    // batches 2, outer 3, axisSize 4, inner 5 and indicesPerBatch 7.
    for (int i = 0; i < axis; ++i) out.PushBack(params.shape[i]);
    for (int i = batchDims; i < axis; ++i) d.outer *= params.shape[i];
    // The final rank is tested before the remaining dimensions are pushed, so out never grows past
    // MAX_RANK.
    if (out.Rank() + (indices.Rank() - batchDims) + (params.Rank() - axis - 1) > Shape::MAX_RANK) {
        return NodeError(node, "prepare", "the output has too many dimensions");
    }
    for (int i = batchDims; i < indices.Rank(); ++i) {
        out.PushBack(indices.shape[i]);
        d.indicesPerBatch *= indices.shape[i];
    }
    for (int i = axis + 1; i < params.Rank(); ++i) {
        out.PushBack(params.shape[i]);
        d.inner *= params.shape[i];
    }
    d.axisSize = params.shape[axis];
    return misc::ResizeNodeOutput(context, node, 0, out);
}

template <typename TIndex>
Status Run(const Node& node, const OpData& d, const Tensor& params, const Tensor& indices,
        Tensor& out) {
    const size_t elem = ElementSize(params.type);
    const size_t slice = static_cast<size_t>(d.inner) * elem;
    const auto* src = static_cast<const uint8_t*>(params.data);
    auto* dst = static_cast<uint8_t*>(out.data);
    const TIndex* idx = indices.Data<TIndex>();
    for (int64_t b = 0; b < d.batches; ++b) {
        for (int64_t o = 0; o < d.outer; ++o) {
            // Skips the whole axis blocks already handled: in the example from Prepare, b = 1 and
            // o = 2 start at element (1 * 3 + 2) * 4 * 5 = 100.
            const uint8_t* base =
                    src + ((b * d.outer + o) * d.axisSize) * static_cast<int64_t>(slice);
            for (int64_t j = 0; j < d.indicesPerBatch; ++j) {
                const int64_t k = static_cast<int64_t>(idx[b * d.indicesPerBatch + j]);
                // Negative indices are rejected, not wrapped. Slices copied before the bad index
                // stay in the output.
                if (k < 0 || k >= d.axisSize) {
                    return NodeError(node, "eval",
                            "index " + std::to_string(k) + " is out of range [0, " +
                                    std::to_string(d.axisSize) + ")",
                            StatusCode::OUT_OF_RANGE);
                }
                // An empty slice still has its indices checked, but memcpy is skipped because it
                // requires valid pointers even for zero bytes.
                if (slice > 0) std::memcpy(dst, base + k * static_cast<int64_t>(slice), slice);
                dst += slice;
            }
        }
    }
    return Status::Ok();
}

Status Eval(KernelContext& context, const Node& node) {
    const auto& d = misc::GetOpData<OpData>(node);
    const Tensor& params = *context.Input(node, 0);
    const Tensor& indices = *context.Input(node, 1);
    Tensor& out = *context.Output(node, 0);
    return misc::DispatchIndexType(node, indices.type, "eval",
            [&](auto index) { return Run<decltype(index)>(node, d, params, indices, out); });
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(Gather, "GATHER")

}  // namespace engine::tflite
