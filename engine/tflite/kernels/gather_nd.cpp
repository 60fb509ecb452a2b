// GATHER_ND: slices of `params` addressed by the K-tuples in the last dimension of `indices`;
// an index out of range is an error.

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/index_values.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"

namespace engine::tflite {
namespace {

// Prepare takes K from the last dimension of indices and splits params into K addressed dimensions
// and a trailing slice. The output shape is that of indices without its last dimension, followed
// by the slice dimensions. Run turns each tuple into an element offset through row-major strides
// and copies one slice to the output slot with the tuple's number. Index values are checked there,
// not in Prepare.
struct OpData {
    int tupleSize = 0;   // K
    int64_t tuples = 0;  // indices elements / K
    int64_t slice = 1;   // product of params dims [K, rank)
};

Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireGatherOperands(context, node));
    auto& d = misc::GetOpData<OpData>(node);
    const Tensor& params = *context.Input(node, 0);
    const Tensor& indices = *context.Input(node, 1);
    if (indices.Rank() < 1 || params.Rank() < 1) {
        return NodeError(node, "prepare", "params and indices need at least one dimension");
    }
    d.tupleSize = indices.Dim(-1);
    // K equal to the rank is allowed: no slice dimensions remain, slice stays 1 and each tuple
    // picks a single element.
    if (d.tupleSize > params.Rank()) {
        return NodeError(node, "prepare",
                "index tuples of " + std::to_string(d.tupleSize) +
                        " entries exceed the rank of params " + params.shape.ToString());
    }
    Shape out;
    // Params [4, 5, 6] with indices [7, 2] give K = 2, output [7, 6], slice 6 and 7 tuples.
    for (int i = 0; i + 1 < indices.Rank(); ++i) out.PushBack(indices.shape[i]);
    if (out.Rank() + params.Rank() - d.tupleSize > Shape::MAX_RANK) {
        return NodeError(node, "prepare", "the output has too many dimensions");
    }
    d.slice = 1;
    for (int i = d.tupleSize; i < params.Rank(); ++i) {
        out.PushBack(params.shape[i]);
        d.slice *= params.shape[i];
    }
    // With K = 0 indices has no elements to count, so the tuples come from the output: indices [3,
    // 0] and params [2, 4] give 24 / 8 = 3, each copying all of params. The max avoids dividing by
    // zero when the slice is empty.
    d.tuples = d.tupleSize == 0 ? out.NumElements() / std::max<int64_t>(d.slice, 1)
                                : indices.NumElements() / d.tupleSize;
    return misc::ResizeNodeOutput(context, node, 0, out);
}

template <typename TIndex>
Status Run(const Node& node, const OpData& d, const Tensor& params, const Tensor& indices,
        Tensor& out) {
    const size_t elem = ElementSize(params.type);
    const size_t sliceBytes = static_cast<size_t>(d.slice) * elem;
    int64_t strides[Shape::MAX_RANK];
    // Strides count elements, not bytes: for [4, 5, 6] they are 30, 6 and 1, so the tuple (2, 3)
    // starts at element 78.
    misc::RowMajorStrides(params.shape.Dims(), strides);
    const auto* src = static_cast<const uint8_t*>(params.data);
    auto* dst = static_cast<uint8_t*>(out.data);
    const TIndex* idx = indices.Data<TIndex>();
    for (int64_t t = 0; t < d.tuples; ++t) {
        int64_t offset = 0;
        for (int k = 0; k < d.tupleSize; ++k) {
            const int64_t v = static_cast<int64_t>(idx[t * d.tupleSize + k]);
            // Each coordinate is checked by itself, because a bad one can still give an offset
            // inside the buffer: in [4, 5, 6], (0, 7) would land on 42, the place of (1, 2).
            if (v < 0 || v >= params.shape[k]) {
                return NodeError(node, "eval",
                        "index " + std::to_string(v) + " is out of range for dimension " +
                                std::to_string(k) + " of " + params.shape.ToString(),
                        StatusCode::OUT_OF_RANGE);
            }
            offset += v * strides[k];
        }
        if (sliceBytes > 0) {
            std::memcpy(dst + t * static_cast<int64_t>(sliceBytes),
                    src + offset * static_cast<int64_t>(elem), sliceBytes);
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

ENGINE_TFLITE_REGISTRATION(GatherNd, "GATHER_ND")

}  // namespace engine::tflite
