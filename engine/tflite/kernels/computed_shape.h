// Output shapes computed from parameter tensors (a target shape, axes, a size): set at prepare
// when the parameters are constant, else the output is dynamic and set at every eval.
#pragma once

#include <string_view>

#include "engine/core/status.h"
#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/node_checks.h"

namespace engine::tflite::misc {

/// Signature of a kernel's shape function for output 0; `verb` names the step in errors.
using ComputeShapeFn = Status (*)(
        KernelContext& context, const Node& node, std::string_view verb, Shape& shape);

/// Prepare's last step: the output shape now, or a dynamic output when the parameters are only
/// known at run time.
template <ComputeShapeFn COMPUTE>
Status PrepareComputedShape(KernelContext& context, const Node& node, bool parametersConstant) {
    if (!parametersConstant) return context.MarkOutputDynamic(node.outputs[0]);
    Shape shape;
    RETURN_IF_ERROR(COMPUTE(context, node, "prepare", shape));
    return ResizeNodeOutput(context, node, 0, shape);
}

/// Eval's first step: sizes a dynamic output.
template <ComputeShapeFn COMPUTE>
Status ResizeDynamicOutput(KernelContext& context, const Node& node) {
    if (!context.Output(node, 0)->isDynamic) return Status::Ok();
    Shape shape;
    RETURN_IF_ERROR(COMPUTE(context, node, "eval", shape));
    return ResizeNodeOutput(context, node, 0, shape);
}

}  // namespace engine::tflite::misc
