// TRANSPOSE: permutes dimensions; output dim i is input dim perm[i] (any element type).

#include <cstdint>
#include <string>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/index_values.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"

namespace engine::tflite {
namespace {

// Shared by Prepare and Eval. Reads input 1 into perm, checks it against the rank of input 0 and
// rewrites negative entries in place, so on success perm names each input dimension exactly once
// and callers can index with it directly.
Status ReadPermutation(
        KernelContext& context, const Node& node, std::string_view verb, misc::IndexValues& perm) {
    const Tensor& in = *context.Input(node, 0);
    RETURN_IF_ERROR(misc::ReadIndexValues(node, context.Input(node, 1), "perm", perm, verb));
    if (perm.size != in.Rank()) {
        return NodeError(node, verb,
                "perm has " + std::to_string(perm.size) + " entries for rank " +
                        std::to_string(in.Rank()));
    }
    // The entry count already equals the rank, so rejecting repeats is enough to prove that no
    // dimension is left out. For rank 3, [0,-1,1] becomes [0,2,1], while [0,2,-1] fails because -1
    // also maps to 2.
    bool seen[Shape::MAX_RANK] = {};
    for (int i = 0; i < perm.size; ++i) {
        int64_t p = perm[i] < 0 ? perm[i] + in.Rank() : perm[i];
        // The range tests come first so that seen is never indexed out of bounds.
        if (p < 0 || p >= in.Rank() || seen[p]) {
            return NodeError(node, verb, "perm is not a permutation of the input dimensions");
        }
        seen[p] = true;
        perm.v[i] = p;
    }
    return Status::Ok();
}

Shape PermutedShape(const Shape& in, const misc::IndexValues& perm) {
    Shape out;
    for (int i = 0; i < perm.size; ++i) out.PushBack(in[static_cast<int>(perm[i])]);
    return out;
}

Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 2, 1));
    RETURN_IF_ERROR(
            misc::RequireMovableTypes(node, *context.Input(node, 0), *context.Output(node, 0)));
    // A perm computed at run time has no values yet, so the output shape is left for Eval to
    // settle.
    if (!context.Input(node, 1)->isConstant) return context.MarkOutputDynamic(node.outputs[0]);
    misc::IndexValues perm;
    RETURN_IF_ERROR(ReadPermutation(context, node, "prepare", perm));
    return misc::ResizeNodeOutput(
            context, node, 0, PermutedShape(context.Input(node, 0)->shape, perm));
}

Status Eval(KernelContext& context, const Node& node) {
    const Tensor& in = *context.Input(node, 0);
    misc::IndexValues perm;
    RETURN_IF_ERROR(ReadPermutation(context, node, "eval", perm));
    // Must come before the output strides are computed, since they are taken from out.shape.
    RETURN_IF_ERROR(misc::ResizeOutputIfDynamic(context, node, 0, PermutedShape(in.shape, perm)));
    Tensor& out = *context.Output(node, 0);
    int64_t inStrides[Shape::MAX_RANK], outStrides[Shape::MAX_RANK];
    misc::RowMajorStrides(in.shape.Dims(), inStrides);
    misc::RowMajorStrides(out.shape.Dims(), outStrides);
    misc::BlockCopy copy;
    // Walks the output dimensions, pairing each output step with the step of the same dimension in
    // the input. Input [2,3] with perm [1,0] has input strides [3,1] and output strides [2,1],
    // which adds (3, 1, 2) and then (2, 3, 1).
    for (int i = 0; i < out.Rank(); ++i) {
        copy.AddDim(out.shape[i], inStrides[perm[i]], outStrides[i]);
    }
    if (out.NumElements() > 0) copy.Run(in.data, out.data, ElementSize(in.type));
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(Transpose, "TRANSPOSE")

}  // namespace engine::tflite
