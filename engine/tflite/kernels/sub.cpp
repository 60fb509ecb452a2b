// SUB: element-wise difference with broadcasting and a fused activation (float32, int32,
// int64, uint8, int8).

#include <cstdint>

#include "engine/tflite/kernels/binary_common.h"

namespace engine::tflite {
namespace {

Status Prepare(KernelContext& context, const Node& node) {
    return PrepareAddSub(context, node, /*subtract=*/true);
}

Status Eval(KernelContext& context, const Node& node) {
    return EvalAddSub(context, node, /*subtract=*/true);
}

}  // namespace

ENGINE_TFLITE_BINARY_REGISTRATION(Sub, "SUB")

}  // namespace engine::tflite
