// Fast nodes: a kernel registration per operator that runs on a kernel library when it handles
// the node and on the reference kernel otherwise.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/tflite/interpreter.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/op_resolver.h"

namespace engine::tflite::fast {

using NodeTable = std::vector<std::pair<BuiltinOperator, const KernelRegistration*>>;
using CustomNodeTable = std::vector<std::pair<std::string_view, const KernelRegistration*>>;

/// Operators that oneDNN runs.
const NodeTable& OnednnNodes();
/// Custom operators that oneDNN runs.
const CustomNodeTable& OnednnCustomNodes();
/// Merges PAD -> convolution and convolution -> residual ADD into fused oneDNN convolutions.
const NodeFuser& OnednnNodeFuser();
/// Operators that XNNPACK runs.
const NodeTable& XnnpackNodes();
/// Custom operators that XNNPACK runs.
const CustomNodeTable& XnnpackCustomNodes();

/// A dense float32 constant with its data: weights a library can pack.
inline bool IsFloatConstant(const Tensor* t) {
    return t != nullptr && t->type == ElementType::FLOAT32 && t->isConstant && t->data != nullptr &&
            t->sparsity == nullptr;
}

/// The little-endian int32 at byte `at` of a custom operator's raw options (the reference
/// prepare checked their size).
inline int32_t ReadOptionsInt32(std::span<const uint8_t> bytes, size_t at) {
    int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof(v));
    return v;
}

/// What a fast node's Build decided: the library runs the node, or the reference kernel does
/// for `fallbackReason` (a static text naming what the library does not handle).
struct BuildOutcome {
    const char* fallbackReason = nullptr;

    bool RunsFast() const { return fallbackReason == nullptr; }
};

/// The library runs the node.
inline constexpr BuildOutcome RUNS_FAST{};

/// The reference kernel runs the node, because of `reason` (a string literal).
inline constexpr BuildOutcome FallBack(const char* reason) {
    return BuildOutcome{reason};
}

/// Writes "<OP> node <index> runs on the reference kernel: <reason>" at information level, once
/// per operator name and reason in the process (a model prepares each node again after a
/// resize, and every interpreter of a model falls back alike). Thread-safe.
void LogFallbackOnce(const Node& node, std::string_view reason);

/// State shared by every fast node: the reference kernel and its per-node state, used when the
/// library does not handle the node.
struct FastNodeBase {
    virtual ~FastNodeBase() = default;
    const KernelRegistration* reference = nullptr;
    void* referenceData = nullptr;
    bool useFast = false;
};

/// The node as the reference kernel sees it (its own per-node state).
inline Node ReferenceNode(const Node& node, const FastNodeBase& base) {
    Node copy = node;
    copy.userData = base.referenceData;
    return copy;
}

/// Registration for `Impl`, a FastNodeBase with
///   Expected<BuildOutcome> Build(KernelContext&, const Node&)  (after the reference prepare
///                                                     succeeded: RUNS_FAST or FallBack(why))
///   Status Run(KernelContext&, const Node&).
/// The reference prepare always runs first: it validates the node and sets the output shape.
/// The reference kernel is the builtin CODE, or Impl::ReferenceKernel() for custom operators.
template <typename Impl, BuiltinOperator CODE>
struct FastNodeRegistration {
    static void* Init(KernelContext& context, const Node& node) {
        auto* impl = new Impl();
        if constexpr (requires { Impl::ReferenceKernel(); }) {
            impl->reference = Impl::ReferenceKernel();
        } else {
            impl->reference = OpResolver::BuiltinOps().FindBuiltin(CODE);
        }
        if (impl->reference != nullptr && impl->reference->init != nullptr) {
            impl->referenceData = impl->reference->init(context, ReferenceNode(node, *impl));
        }
        return impl;
    }
    static void Free(void* data) {
        auto* impl = static_cast<Impl*>(data);
        if (impl == nullptr) return;
        if (impl->reference != nullptr && impl->reference->free != nullptr) {
            impl->reference->free(impl->referenceData);
        }
        delete impl;
    }
    static Status Prepare(KernelContext& context, const Node& node) {
        auto* impl = static_cast<Impl*>(node.userData);
        impl->useFast = false;
        if (impl->reference->prepare != nullptr) {
            RETURN_IF_ERROR(impl->reference->prepare(context, ReferenceNode(node, *impl)));
        }
        Expected<BuildOutcome> built = impl->Build(context, node);
        impl->useFast = built.ok() && built->RunsFast();
        if (!built.ok()) {
            LogFallbackOnce(node, built.status().message());
        } else if (!impl->useFast) {
            LogFallbackOnce(node, built->fallbackReason);
        }
        if (impl->useFast && impl->reference->free != nullptr) {
            // The library runs the node: the reference kernel's prepared state (its own packed
            // weights) is not needed until the next prepare.
            impl->reference->free(impl->referenceData);
            impl->referenceData = impl->reference->init != nullptr
                    ? impl->reference->init(context, ReferenceNode(node, *impl))
                    : nullptr;
        }
        return Status::Ok();
    }
    static Status Eval(KernelContext& context, const Node& node) {
        auto* impl = static_cast<Impl*>(node.userData);
        if (impl->useFast) return impl->Run(context, node);
        return impl->reference->eval(context, ReferenceNode(node, *impl));
    }
    static const KernelRegistration* Get(const char* name) {
        static const KernelRegistration registration{name, Init, Free, Prepare, Eval};
        return &registration;
    }
};

}  // namespace engine::tflite::fast
