// RSQRT: reciprocal square root, element-wise on float32.

#include <cmath>

#include "engine/tflite/kernels/unary_kernel.h"

namespace engine::tflite {
namespace {

float ReciprocalSquareRoot(float x) {
    return 1.0f / std::sqrt(x);
}

}  // namespace

ENGINE_TFLITE_UNARY_KERNEL_REGISTRATION(
        Rsqrt, "RSQRT", misc::FloatUnaryKernel<ReciprocalSquareRoot>)

}  // namespace engine::tflite
