// Small kernels for interpreter tests, registered under custom names in a test resolver.
#pragma once

#include <atomic>
#include <cstring>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/op_resolver.h"

namespace engine::tflite::testkernels {

/// Evaluations of "Scale" since the last reset (checks folding and per-invoke work).
inline std::atomic<int>& ScaleEvalCount() {
    // A static local of an inline function is one object across all translation units, so the
    // kernel and the tests that read or reset the count share it.
    static std::atomic<int> count{0};
    return count;
}

// "Scale": float out = in * 2 (or in0 + in1 when there are two inputs, with equal shapes).
inline Status ScalePrepare(KernelContext& ctx, const Node& node) {
    Tensor* in = ctx.Input(node, 0);
    // The null test comes first, so a missing input fails here and in->type is never read through
    // a null pointer.
    TFLITE_ENSURE(node, in != nullptr && in->type == ElementType::FLOAT32, "float input");
    // Input 1 is optional: a null pointer selects the doubling form, both here and in ScaleEval.
    if (Tensor* other = ctx.Input(node, 1)) {
        TFLITE_ENSURE(node, other->shape == in->shape, "equal shapes");
    }
    return ctx.ResizeOutput(node.outputs[0], in->shape);
}
inline Status ScaleEval(KernelContext& ctx, const Node& node) {
    // Counts once per call, not per element, so the total equals the number of node evaluations.
    ++ScaleEvalCount();
    const Tensor* in = ctx.Input(node, 0);
    const Tensor* other = ctx.Input(node, 1);
    Tensor* out = ctx.Output(node, 0);
    for (int64_t i = 0; i < in->NumElements(); ++i) {
        const float v = in->Data<float>()[i];
        // For example, 3 becomes 6 with one input, and 3 with a second input of 4 becomes 7.
        out->Data<float>()[i] = other != nullptr ? v + other->Data<float>()[i] : 2.0f * v;
    }
    return Status::Ok();
}

// "Reshape": output shape = the int32 values of input 1; marks the output dynamic when those
// values are not constant.
inline Status ReshapePrepare(KernelContext& ctx, const Node& node) {
    Tensor* in = ctx.Input(node, 0);
    Tensor* shape = ctx.Input(node, 1);
    TFLITE_ENSURE(node, in != nullptr && shape != nullptr && shape->type == ElementType::INT32,
            "input and int32 shape");
    // The target shape is unknown until evaluation, so return before reading the shape data;
    // ReshapeEval then sizes the output.
    if (!shape->isConstant) return ctx.MarkOutputDynamic(node.outputs[0]);
    auto dims = Shape::FromDims(std::span<const int32_t>(
            shape->Data<int32_t>(), static_cast<size_t>(shape->NumElements())));
    if (!dims.ok()) return dims.status();
    // Six elements may become {2,3}, but {4} is refused.
    TFLITE_ENSURE(node, dims->NumElements() == in->NumElements(), "element count kept");
    return ctx.ResizeOutput(node.outputs[0], *dims);
}
inline Status ReshapeEval(KernelContext& ctx, const Node& node) {
    Tensor* in = ctx.Input(node, 0);
    Tensor* shape = ctx.Input(node, 1);
    Tensor* out = ctx.Output(node, 0);
    // Only a dynamic output is sized here, with the same checks as in ReshapePrepare; a constant
    // shape was settled there.
    if (out->isDynamic) {
        auto dims = Shape::FromDims(std::span<const int32_t>(
                shape->Data<int32_t>(), static_cast<size_t>(shape->NumElements())));
        if (!dims.ok()) return dims.status();
        if (dims->NumElements() != in->NumElements()) {
            return NodeError(node, "eval", "element count changes");
        }
        // Resize before the copy, because out->data has to refer to a buffer of the new size by
        // then.
        RETURN_IF_ERROR(ctx.ResizeOutput(node.outputs[0], *dims));
    }
    // A reshape keeps the element order, so the raw bytes can be copied unchanged.
    std::memcpy(out->data, in->data, in->bytes);
    return Status::Ok();
}

// "Scratchy": copies input to output through a scratch buffer.
inline Status ScratchyPrepare(KernelContext& ctx, const Node& node) {
    Tensor* in = ctx.Input(node, 0);
    RETURN_IF_ERROR(ctx.ResizeOutput(node.outputs[0], in->shape));
    auto id = ctx.RequestScratch(in->bytes);
    if (!id.ok()) return id.status();
    // ScratchyEval asks for scratch 0 by a fixed number, and nothing passes the id on to it, so
    // another id must fail here.
    return *id == 0 ? Status::Ok() : Internal("unexpected scratch id");
}
inline Status ScratchyEval(KernelContext& ctx, const Node& node) {
    Tensor* in = ctx.Input(node, 0);
    Tensor* out = ctx.Output(node, 0);
    void* scratch = ctx.GetScratch(0);
    if (scratch == nullptr) return Internal("no scratch");
    std::memcpy(scratch, in->data, in->bytes);
    std::memcpy(out->data, scratch, in->bytes);
    return Status::Ok();
}

inline const OpResolver& TestResolver() {
    // The registrations are static, so the addresses given to AddCustom stay valid after this
    // function returns.
    static const KernelRegistration scale{"Scale", nullptr, nullptr, ScalePrepare, ScaleEval};
    static const KernelRegistration reshape{
            "Reshape", nullptr, nullptr, ReshapePrepare, ReshapeEval};
    static const KernelRegistration scratchy{
            "Scratchy", nullptr, nullptr, ScratchyPrepare, ScratchyEval};
    static const OpResolver resolver = [] {
        OpResolver r;
        ENGINE_ASSERT(r.AddCustom("Scale", &scale).ok(), "register");
        ENGINE_ASSERT(r.AddCustom("Reshape", &reshape).ok(), "register");
        ENGINE_ASSERT(r.AddCustom("Scratchy", &scratchy).ok(), "register");
        return r;
    }();
    return resolver;
}

}  // namespace engine::tflite::testkernels
