/*
 * Wraps the builtin kernels so that a callback runs after each successful eval. One registration,
 * OBSERVED, stands in for all of them; ObservedInit looks up the real kernel from the node and
 * keeps it, with that kernel's state, in an Observed that the other callbacks unwrap. The callback
 * sits in one process-wide slot, which ScopedNodeObserver fills and restores.
 */
#include "tests/engine/tflite/golden/node_observer.h"

#include <utility>

#include "engine/core/status.h"

namespace engine::tflite::golden {
namespace {

// Starts out empty, which ObservedEval tests before calling. Access is not synchronized.
NodeObserver& CurrentObserver() {
    static NodeObserver observer;
    return observer;
}

// The wrapped kernel of one node and that kernel's own state.
struct Observed {
    const KernelRegistration* inner = nullptr;
    void* innerData = nullptr;
};

// OBSERVED is the same for every operator, so the node's own code or custom name has to identify
// the kernel.
const KernelRegistration* InnerKernel(const Node& node) {
    const OpResolver& base = OpResolver::BuiltinOps();
    return node.builtinCode == BuiltinOperator::CUSTOM ? base.FindCustom(node.customName)
                                                       : base.FindBuiltin(node.builtinCode);
}

// The node as the wrapped kernel knows it: with its own state.
Node InnerNode(const Node& node) {
    // A copy, so the interpreter's node keeps its Observed pointer for later calls and for
    // ObservedFree.
    Node inner = node;
    inner.userData = static_cast<Observed*>(node.userData)->innerData;
    return inner;
}

void* ObservedInit(KernelContext& context, const Node& node) {
    auto* observed = new Observed;
    observed->inner = InnerKernel(node);
    if (observed->inner->init != nullptr) {
        observed->innerData = observed->inner->init(context, node);
    }
    return observed;
}

void ObservedFree(void* userData) {
    auto* observed = static_cast<Observed*>(userData);
    if (observed == nullptr) return;
    // The wrapped kernel releases its state first, while the Observed that points to it still
    // exists.
    if (observed->inner->free != nullptr) observed->inner->free(observed->innerData);
    delete observed;
}

Status ObservedPrepare(KernelContext& context, const Node& node) {
    const auto* observed = static_cast<Observed*>(node.userData);
    if (observed->inner->prepare == nullptr) return Status::Ok();
    return observed->inner->prepare(context, InnerNode(node));
}

Status ObservedEval(KernelContext& context, const Node& node) {
    const auto* observed = static_cast<Observed*>(node.userData);
    RETURN_IF_ERROR(observed->inner->eval(context, InnerNode(node)));
    // The observer gets the outer node, whose userData is an Observed and not the kernel's state.
    if (CurrentObserver()) CurrentObserver()(context, node);
    return Status::Ok();
}

const KernelRegistration OBSERVED = {
        "observed", ObservedInit, ObservedFree, ObservedPrepare, ObservedEval};

OpResolver MakeObservedOps() {
    const OpResolver& base = OpResolver::BuiltinOps();
    OpResolver ops;
    for (BuiltinOperator code : base.BuiltinCodes()) {
        ENGINE_ASSERT(ops.AddBuiltin(code, &OBSERVED).ok(), "builtin observed twice");
    }
    for (const std::string& name : base.CustomNames()) {
        ENGINE_ASSERT(ops.AddCustom(name, &OBSERVED).ok(), "custom kernel observed twice");
    }
    return ops;
}

}  // namespace

const OpResolver& ObservedBuiltinOps() {
    static const OpResolver ops = MakeObservedOps();
    return ops;
}

// Scopes have to end in reverse order: if B is installed over A, B holds A and puts it back when
// destroyed. An empty observer silences the outer one meanwhile.
ScopedNodeObserver::ScopedNodeObserver(NodeObserver observer)
        : previous_(std::exchange(CurrentObserver(), std::move(observer))) {}

ScopedNodeObserver::~ScopedNodeObserver() {
    CurrentObserver() = std::move(previous_);
}

}  // namespace engine::tflite::golden
