// SLICE: the block starting at `begin` with extent `size` per dimension (-1 = to the end).
// Run-time begin/size make the output dynamic.

#include <cstdint>
#include <string>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/index_values.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"

namespace engine::tflite {
namespace {

// Cuts a rectangular block out of a tensor. Plan reads begin and size, checks them against the
// input and yields the output shape. Prepare calls it early only if both inputs are constant, and
// otherwise marks the output dynamic. Eval calls it again in either case, since begin is not
// stored between the stages, and then describes the block to a BlockCopy.
Status Plan(KernelContext& context, const Node& node, std::string_view verb,
        misc::IndexValues& begin, Shape& out) {
    const Tensor& in = *context.Input(node, 0);
    misc::IndexValues size;
    RETURN_IF_ERROR(misc::ReadIndexValues(node, context.Input(node, 1), "begin", begin, verb));
    RETURN_IF_ERROR(misc::ReadIndexValues(node, context.Input(node, 2), "size", size, verb));
    if (begin.size != in.Rank() || size.size != in.Rank()) {
        return NodeError(node, verb, "begin and size need one entry per input dimension");
    }
    out = in.shape;
    for (int i = 0; i < in.Rank(); ++i) {
        const int64_t dim = in.shape[i];
        const int64_t b = begin[i];
        // For a dimension of 10 and begin 7, size -1 resolves to 3.
        const int64_t n = size[i] == -1 ? dim - b : size[i];
        // Comparing n with dim - b avoids a sum b + n that could overflow. With dimension 10 and
        // begin 7, a size of 4 exceeds 3 and fails. begin == dim is valid but leaves only an empty
        // slice; sizes below -1 fail as n < 0.
        if (b < 0 || n < 0 || b > dim || n > dim - b) {
            return NodeError(node, verb,
                    "slice (" + std::to_string(begin[i]) + ", " + std::to_string(size[i]) +
                            ") is out of range for dimension " + std::to_string(i) + " of " +
                            in.shape.ToString(),
                    StatusCode::OUT_OF_RANGE);
        }
        out[i] = static_cast<int32_t>(n);
    }
    return Status::Ok();
}

Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 3, 1));
    RETURN_IF_ERROR(
            misc::RequireMovableTypes(node, *context.Input(node, 0), *context.Output(node, 0)));
    if (!context.Input(node, 1)->isConstant || !context.Input(node, 2)->isConstant) {
        return context.MarkOutputDynamic(node.outputs[0]);
    }
    misc::IndexValues begin;
    Shape shape;
    RETURN_IF_ERROR(Plan(context, node, "prepare", begin, shape));
    return misc::ResizeNodeOutput(context, node, 0, shape);
}

Status Eval(KernelContext& context, const Node& node) {
    misc::IndexValues begin;
    Shape shape;
    RETURN_IF_ERROR(Plan(context, node, "eval", begin, shape));
    // Must come before the output's shape and data are used below.
    RETURN_IF_ERROR(misc::ResizeOutputIfDynamic(context, node, 0, shape));
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    // A zero extent in some dimension leaves nothing to copy.
    if (out.NumElements() == 0) return Status::Ok();
    int64_t inStrides[Shape::MAX_RANK], outStrides[Shape::MAX_RANK];
    misc::RowMajorStrides(in.shape.Dims(), inStrides);
    misc::RowMajorStrides(out.shape.Dims(), outStrides);
    misc::BlockCopy copy;
    int64_t offset = 0;
    for (int i = 0; i < in.Rank(); ++i) {
        copy.AddDim(out.shape[i], inStrides[i], outStrides[i]);
        // Counted in elements: for a 4x5 input the strides are 5 and 1, so begin (1, 2) gives 1 *
        // 5 + 2 * 1 = 7.
        offset += begin[i] * inStrides[i];
    }
    const size_t elem = ElementSize(in.type);
    // The input pointer moves by bytes, hence the multiplication by elem. Extents come from the
    // output shape, while the input strides step over what lies outside the block.
    copy.Run(static_cast<const uint8_t*>(in.data) + offset * static_cast<int64_t>(elem), out.data,
            elem);
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(Slice, "SLICE")

}  // namespace engine::tflite
