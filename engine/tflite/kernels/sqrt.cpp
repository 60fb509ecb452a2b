// SQRT: square root, element-wise on float32.

#include <cmath>

#include "engine/tflite/kernels/unary_kernel.h"

namespace engine::tflite {
namespace {

float SquareRoot(float x) {
    return std::sqrt(x);
}

}  // namespace

ENGINE_TFLITE_UNARY_KERNEL_REGISTRATION(Sqrt, "SQRT", misc::FloatUnaryKernel<SquareRoot>)

}  // namespace engine::tflite
