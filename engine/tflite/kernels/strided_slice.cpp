// STRIDED_SLICE: strided sub-range per dimension with begin/end/ellipsis/new-axis/shrink masks
// and the offset form (end holds sizes). Run-time begin/end/strides make the output dynamic.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/index_values.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

enum OptionSlot {
    BEGIN_MASK = 0,
    END_MASK = 1,
    ELLIPSIS_MASK = 2,
    NEW_AXIS_MASK = 3,
    SHRINK_AXIS_MASK = 4,
    OFFSET = 5
};

struct SliceMasks {
    int32_t begin = 0, end = 0, ellipsis = 0, newAxis = 0, shrink = 0;
    bool offset = false;
};

// Per input dim: first index, step and count; plus the output shape.
// Fixed-size so that Eval can plan run-time slices without allocating.
struct SlicePlan {
    int64_t start[Shape::MAX_RANK] = {};
    int64_t step[Shape::MAX_RANK] = {};
    int64_t count[Shape::MAX_RANK] = {};
    Shape outShape;
};

// Specs that index an input dimension (neither ellipsis nor new axis); fails on more than one
// ellipsis or more such specs than the input has dimensions.
Expected<int> CountRealSpecs(
        const Node& node, std::string_view verb, int specs, int rank, const SliceMasks& m) {
    int realSpecs = 0, ellipses = 0;
    for (int i = 0; i < specs; ++i) {
        if (m.ellipsis & (1 << i)) {
            ++ellipses;
        } else if (!(m.newAxis & (1 << i))) {
            ++realSpecs;
        }
    }
    if (ellipses > 1) return NodeError(node, verb, "more than one ellipsis");
    if (realSpecs > rank) {
        return NodeError(node, verb,
                std::to_string(realSpecs) + " index specs for a rank-" + std::to_string(rank) +
                        " input");
    }
    return realSpecs;
}

// First index and count of a ranged spec with (clamped) step `s` on a dimension of size `d`;
// `bit` is that index spec's bit in the masks.
std::pair<int64_t, int64_t> PlanRange(
        int64_t d, int64_t s, int64_t begin, int64_t end, int bit, const SliceMasks& m) {
    const auto clampIndex = [&](int64_t v) {
        if (v < 0) v += d;
        return s > 0 ? std::clamp<int64_t>(v, 0, d) : std::clamp<int64_t>(v, -1, d - 1);
    };
    const int64_t b = (m.begin & bit) ? (s > 0 ? 0 : d - 1) : clampIndex(begin);
    int64_t e;
    if (m.end & bit) {
        e = s > 0 ? d : -1;
    } else if (m.offset) {
        // Both are clamped first so that hostile values cannot overflow the sum.
        constexpr int64_t limit = int64_t{1} << 40;
        e = clampIndex(std::clamp<int64_t>(begin, -limit, limit) +
                std::clamp<int64_t>(end, -limit, limit));
    } else {
        e = clampIndex(end);
    }
    const int64_t n = s > 0 ? (e - b + s - 1) / s : (b - e + (-s) - 1) / (-s);
    return {b, std::max<int64_t>(n, 0)};
}

// Resolves the index specs against the input shape. `begin`, `end`, `strides` have one entry
// per spec. Fails on a zero stride, a shrink index out of range or a malformed ellipsis.
Status PlanStridedSlice(const Node& node, std::string_view verb, std::span<const int32_t> inDims,
        std::span<const int64_t> begin, std::span<const int64_t> end,
        std::span<const int64_t> strides, const SliceMasks& m, SlicePlan& plan) {
    const int rank = static_cast<int>(inDims.size());
    const int specs = static_cast<int>(begin.size());
    plan = SlicePlan();
    ASSIGN_OR_RETURN(const int realSpecs, CountRealSpecs(node, verb, specs, rank, m));
    // New axes can push the output past MAX_RANK; PushDim refuses that.
    bool tooManyDims = false;
    auto PushDim = [&tooManyDims](Shape& s, int64_t v) {
        if (s.Rank() >= Shape::MAX_RANK) {
            tooManyDims = true;
        } else {
            s.PushBack(static_cast<int32_t>(v));
        }
    };
    int dim = 0;
    auto fullDim = [&](int d) {
        plan.start[d] = 0;
        plan.step[d] = 1;
        plan.count[d] = inDims[d];
        PushDim(plan.outShape, inDims[d]);
    };
    for (int i = 0; i < specs; ++i) {
        const int bit = 1 << i;
        if (m.ellipsis & bit) {
            const int cover = rank - realSpecs;  // dims the ellipsis stands for
            for (int k = 0; k < cover; ++k) fullDim(dim++);
            continue;
        }
        if (m.newAxis & bit) {
            PushDim(plan.outShape, 1);
            continue;
        }
        const int64_t d = inDims[dim];
        if (strides[i] == 0) return NodeError(node, verb, "stride 0 in spec " + std::to_string(i));
        // A step longer than the dimension selects at most one element; clamping it keeps the
        // index arithmetic far from overflow for hostile values.
        const int64_t s = std::clamp<int64_t>(strides[i], -(d + 1), d + 1);
        if (m.shrink & bit) {
            int64_t b = begin[i] < 0 ? begin[i] + d : begin[i];
            if (b < 0 || b >= d) {
                return NodeError(node, verb,
                        "index " + std::to_string(begin[i]) + " is out of range for dimension " +
                                std::to_string(dim) + " of size " + std::to_string(d),
                        StatusCode::OUT_OF_RANGE);
            }
            plan.start[dim] = b;
            plan.step[dim] = 1;
            plan.count[dim] = 1;
            ++dim;
            continue;
        }
        const auto [first, count] = PlanRange(d, s, begin[i], end[i], bit, m);
        plan.start[dim] = first;
        plan.step[dim] = s;
        plan.count[dim] = count;
        PushDim(plan.outShape, static_cast<int>(count));
        ++dim;
    }
    while (dim < rank) fullDim(dim++);
    if (tooManyDims) return NodeError(node, verb, "the output has too many dimensions");
    return Status::Ok();
}

Status Plan(KernelContext& context, const Node& node, std::string_view verb, SlicePlan& plan) {
    const Tensor& in = *context.Input(node, 0);
    misc::IndexValues begin, end, strides;
    RETURN_IF_ERROR(misc::ReadIndexValues(node, context.Input(node, 1), "begin", begin, verb));
    RETURN_IF_ERROR(misc::ReadIndexValues(node, context.Input(node, 2), "end", end, verb));
    const Tensor* stridesTensor = context.Input(node, 3);
    if (stridesTensor != nullptr) {
        RETURN_IF_ERROR(misc::ReadIndexValues(node, stridesTensor, "strides", strides, verb));
    } else {
        strides.size = begin.size;
        std::fill(strides.v.begin(), strides.v.end(), 1);
    }
    if (begin.size != end.size || begin.size != strides.size || begin.size > 31) {
        return NodeError(node, verb, "begin, end and strides must have the same length (< 32)");
    }
    SliceMasks masks;
    const fb::StridedSliceOptionsT& options = OrDefaults(OptionsOf(node).AsSTRIDED_SLICE());
    masks.begin = options.beginMask;
    masks.end = options.endMask;
    masks.ellipsis = options.ellipsisMask;
    masks.newAxis = options.newAxisMask;
    masks.shrink = options.shrinkAxisMask;
    masks.offset = options.offset;
    return PlanStridedSlice(
            node, verb, in.shape.Dims(), begin.Span(), end.Span(), strides.Span(), masks, plan);
}

bool ParamsAreConstant(KernelContext& context, const Node& node) {
    for (int i = 1; i <= 3; ++i) {
        const Tensor* t = context.Input(node, i);
        if (t != nullptr && !t->isConstant) return false;
    }
    return true;
}

Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 3, 1));
    RETURN_IF_ERROR(
            misc::RequireMovableTypes(node, *context.Input(node, 0), *context.Output(node, 0)));
    if (!ParamsAreConstant(context, node)) return context.MarkOutputDynamic(node.outputs[0]);
    SlicePlan plan;
    RETURN_IF_ERROR(Plan(context, node, "prepare", plan));
    return misc::ResizeNodeOutput(context, node, 0, plan.outShape);
}

Status Eval(KernelContext& context, const Node& node) {
    SlicePlan plan;
    RETURN_IF_ERROR(Plan(context, node, "eval", plan));
    RETURN_IF_ERROR(misc::ResizeOutputIfDynamic(context, node, 0, plan.outShape));
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    if (out.NumElements() == 0) return Status::Ok();
    const int rank = in.Rank();
    int64_t inStrides[Shape::MAX_RANK];
    misc::RowMajorStrides(in.shape.Dims(), inStrides);
    // The output holds the selected elements in input order, so it is written contiguously.
    int64_t dstStrides[Shape::MAX_RANK];
    int64_t s = 1;
    for (int k = rank - 1; k >= 0; --k) {
        dstStrides[k] = s;
        s *= plan.count[k];
    }
    misc::BlockCopy copy;
    int64_t offset = 0;
    for (int k = 0; k < rank; ++k) {
        copy.AddDim(plan.count[k], plan.step[k] * inStrides[k], dstStrides[k]);
        offset += plan.start[k] * inStrides[k];
    }
    const size_t elem = ElementSize(in.type);
    copy.Run(static_cast<const uint8_t*>(in.data) + offset * static_cast<int64_t>(elem), out.data,
            elem);
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(StridedSlice, "STRIDED_SLICE")

}  // namespace engine::tflite
