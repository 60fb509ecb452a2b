// RESHAPE: same data, new shape from the shape input or the new_shape option (one -1 entry
// is inferred). A shape input computed at run time makes the output dynamic.

#include <cstdint>
#include <string>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/computed_shape.h"
#include "engine/tflite/kernels/index_values.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

// The shape tensor is used when it is a non-empty 1-D int32/int64 tensor.
const Tensor* ShapeInput(KernelContext& context, const Node& node) {
    const Tensor* shape = context.Input(node, 1);
    // Null here is no error: ComputeShape then falls back to the new_shape option, and Prepare
    // treats the shape as known early.
    if (shape == nullptr || shape->Rank() != 1 || shape->NumElements() == 0) return nullptr;
    if (shape->type != ElementType::INT32 && shape->type != ElementType::INT64) return nullptr;
    return shape;
}

// Passed as a template argument in both Prepare and Eval, so the two stages apply the same rules;
// verb only labels errors. out is written on success alone.
Status ComputeShape(KernelContext& context, const Node& node, std::string_view verb, Shape& out) {
    const Tensor& in = *context.Input(node, 0);
    misc::IndexValues dims;
    if (const Tensor* shapeTensor = ShapeInput(context, node)) {
        RETURN_IF_ERROR(misc::ReadIndexValues(node, shapeTensor, "shape", dims, verb));
    } else {
        const std::vector<int32_t> option = OrDefaults(OptionsOf(node).AsRESHAPE()).newShape;
        if (option.size() > static_cast<size_t>(Shape::MAX_RANK)) {
            return NodeError(node, verb, "new_shape has too many dimensions");
        }
        // A lone 0 is the legacy spelling of a scalar.
        const bool legacyScalar = option.size() == 1 && option[0] == 0 && in.NumElements() != 0;
        // With an empty input, [0] stays a 1-D shape of zero elements; otherwise [0] becomes rank
        // 0, whose product is 1, so it fits a one-element input only.
        dims.size = legacyScalar ? 0 : static_cast<int>(option.size());
        for (int i = 0; i < dims.size; ++i) dims.v[i] = option[i];
    }
    if (dims.size > Shape::MAX_RANK) return NodeError(node, verb, "target rank is too large");
    constexpr int64_t LIMIT = int64_t{1} << 40;
    int inferred = -1;
    int64_t known = 1;
    bool hasZero = false;
    for (int i = 0; i < dims.size; ++i) {
        if (dims[i] == -1) {
            // Two unknowns have no unique solution from a single element count.
            if (inferred >= 0) return NodeError(node, verb, "more than one -1 in the target shape");
            inferred = i;
        } else if (dims[i] < 0 || dims[i] > std::numeric_limits<int32_t>::max()) {
            return NodeError(node, verb, "invalid target dimension " + std::to_string(dims[i]));
        } else {
            // Saturates at LIMIT + 1 so that the product never overflows; a zero dimension
            // still makes the whole shape empty.
            if (dims[i] == 0) {
                hasZero = true;
            } else {
                // Dividing first avoids the overflow: with known = 2^39 and a dimension of 4,
                // LIMIT / 4 = 2^38 is smaller, so known becomes LIMIT + 1. It then stays there,
                // since each later non-zero dimension is at least 1.
                known = known > LIMIT / dims[i] ? LIMIT + 1 : known * dims[i];
            }
        }
    }
    // Tested before the limit, so huge dimensions beside a 0 still give a valid empty shape.
    if (hasZero) {
        known = 0;
    } else if (known > LIMIT) {
        return NodeError(node, verb, "target shape is too large");
    }
    const int64_t count = in.NumElements();
    misc::IndexValues resolved = dims;
    if (inferred >= 0) {
        // The zero test must come first, as it guards the modulo. For 12 elements, [3, -1] gives
        // known = 3 and infers 4; for 10 elements the remainder is 1 and the shape is refused. [0,
        // -1] is refused even for an empty input.
        if (known == 0 || count % known != 0) {
            return NodeError(node, verb,
                    "cannot infer a dimension for " + std::to_string(count) + " elements");
        }
        resolved.v[inferred] = count / known;
        // The inferred dimension makes the product exact, so the check below can only fail for
        // shapes without a -1.
        known = count;
    }
    if (known != count) {
        return NodeError(node, verb,
                "target shape has " + std::to_string(known) + " elements, input " +
                        in.shape.ToString() + " has " + std::to_string(count));
    }
    auto shape = Shape::FromDims(resolved.Span());
    if (!shape.ok()) return NodeError(node, verb, shape.status().message());
    out = *shape;
    return Status::Ok();
}

Status Prepare(KernelContext& context, const Node& node) {
    // Must come first: the following lines dereference input 0 and output 0.
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 1, 1));
    RETURN_IF_ERROR(
            misc::RequireMovableTypes(node, *context.Input(node, 0), *context.Output(node, 0)));
    const Tensor* shapeTensor = ShapeInput(context, node);
    // The flag says whether the shape can be computed now: true for a constant shape tensor and
    // for the new_shape option.
    return misc::PrepareComputedShape<ComputeShape>(
            context, node, shapeTensor == nullptr || shapeTensor->isConstant);
}

Status Eval(KernelContext& context, const Node& node) {
    // A dynamic output has to get its shape before the copy writes into it.
    RETURN_IF_ERROR(misc::ResizeDynamicOutput<ComputeShape>(context, node));
    misc::CopyInputToOutput(context, node);
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(Reshape, "RESHAPE")

}  // namespace engine::tflite
