// The reference kernels with a hook after every node: tests see (and may change) each node's
// outputs as the interpreter runs, to measure rounding sensitivity or to plant a fault.
#pragma once

#include <functional>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/op_resolver.h"

namespace engine::tflite::golden {

/// Called after a node's eval succeeded, with the node's outputs computed.
using NodeObserver = std::function<void(KernelContext& context, const Node& node)>;

/// Every kernel of OpResolver::BuiltinOps(), each calling the observer installed by the
/// innermost live ScopedNodeObserver after its eval (nothing when none is installed). Nodes
/// folded at preparation are observed too. Shared; one observing interpreter at a time.
const OpResolver& ObservedBuiltinOps();

/// Installs an observer for its lifetime (restoring the previous one after).
class ScopedNodeObserver {
public:
    explicit ScopedNodeObserver(NodeObserver observer);
    ~ScopedNodeObserver();
    ScopedNodeObserver(const ScopedNodeObserver&) = delete;
    ScopedNodeObserver& operator=(const ScopedNodeObserver&) = delete;

private:
    NodeObserver previous_;
};

}  // namespace engine::tflite::golden
