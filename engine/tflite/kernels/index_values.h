// Small int32/int64 parameter tensors (axes, paddings, begin/end, block sizes), read without
// allocating, and the index tensors of the gather kernels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/node_checks.h"

namespace engine::tflite::misc {

/// Values of a small int32/int64 parameter tensor (axes, paddings, begin/end, block sizes).
struct IndexValues {
    static constexpr int CAPACITY = 2 * Shape::MAX_RANK;
    std::array<int64_t, CAPACITY> v{};
    int size = 0;
    int64_t operator[](int i) const { return v[i]; }
    std::span<const int64_t> Span() const { return {v.data(), static_cast<size_t>(size)}; }
};

/// Reads the int32/int64 tensor `t` (`what` names it in errors). No allocation, so Eval may
/// call it for parameters that are only known at run time.
inline Status ReadIndexValues(const Node& node, const Tensor* t, std::string_view what,
        IndexValues& out, std::string_view verb = "prepare") {
    if (t == nullptr) return NodeError(node, verb, std::string(what) + " tensor is missing");
    const int64_t n = t->NumElements();
    if (n > IndexValues::CAPACITY) {
        return NodeError(node, verb,
                std::string(what) + " has " + std::to_string(n) + " entries (at most " +
                        std::to_string(IndexValues::CAPACITY) + ")");
    }
    if (t->data == nullptr && n > 0) {
        return NodeError(node, verb, std::string(what) + " has no data");
    }
    out.size = static_cast<int>(n);
    if (t->type == ElementType::INT32) {
        for (int i = 0; i < out.size; ++i) out.v[i] = t->Data<int32_t>()[i];
    } else if (t->type == ElementType::INT64) {
        for (int i = 0; i < out.size; ++i) out.v[i] = t->Data<int64_t>()[i];
    } else {
        return NodeUnsupported(node, verb,
                std::string(what) + " must be INT32 or INT64, not " + ElementTypeName(t->type));
    }
    return Status::Ok();
}

/// Calls f(T{}) for the element type T of an int32, int64 or int16 index tensor, and fails with
/// "type X is not supported" at `verb` for any other type.
template <typename F>
Status DispatchIndexType(const Node& node, ElementType type, std::string_view verb, F&& f) {
    switch (type) {
        case ElementType::INT32:
            return f(int32_t{});
        case ElementType::INT64:
            return f(int64_t{});
        case ElementType::INT16:
            return f(int16_t{});
        default:
            return UnsupportedType(node, type, verb);
    }
}

/// Fails with "element type X is not supported" at Prepare unless `type` is one that
/// DispatchIndexType handles.
inline Status RequireIndexType(const Node& node, ElementType type) {
    return DispatchIndexType(node, type, "prepare", [](auto) { return Status::Ok(); });
}

/// The checks of a node that gathers from input 0 (params) by the indices of input 1 into
/// output 0: the three present, params and output of one movable type, integer indices.
inline Status RequireGatherOperands(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(RequireTensors(node, context, 2, 1));
    RETURN_IF_ERROR(RequireMovableTypes(node, *context.Input(node, 0), *context.Output(node, 0)));
    return RequireIndexType(node, context.Input(node, 1)->type);
}

}  // namespace engine::tflite::misc
