// The XNNPACK 8-bit operator of a build without the kernel libraries (ORBISNAP_KERNELS_ONLY):
// it never takes a node, so what our own 8-bit kernels do not cover runs on the reference
// kernel.

#include "engine/tflite/fast/nodes/quantized_nodes.h"

namespace engine::tflite::fast {

XnnpackQuantizedOp::~XnnpackQuantizedOp() = default;

bool XnnpackQuantizedOp::Build(KernelContext&, const Node&, const MacGeometry&, MacKind) {
    return false;
}

Status XnnpackQuantizedOp::Run(KernelContext&, const Node& node) {
    return NodeError(node, "evaluate", "this build has no XNNPACK");
}

void XnnpackQuantizedOp::Reset() {}

}  // namespace engine::tflite::fast
