// ADD: element-wise sum with broadcasting and a fused activation (float32, int32, int64, uint8,
// int8).

#include <cstdint>

#include "engine/tflite/kernels/binary_common.h"

namespace engine::tflite {
namespace {

Status Prepare(KernelContext& context, const Node& node) {
    return PrepareAddSub(context, node, /*subtract=*/false);
}

Status Eval(KernelContext& context, const Node& node) {
    return EvalAddSub(context, node, /*subtract=*/false);
}

}  // namespace

ENGINE_TFLITE_BINARY_REGISTRATION(Add, "ADD")

}  // namespace engine::tflite
