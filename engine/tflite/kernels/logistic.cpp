// LOGISTIC: the sigmoid 1/(1+e^-x) (float32; uint8/int8 through a 256-entry table built at
// Prepare).

#include <cmath>

#include "engine/tflite/kernels/unary_kernel.h"

namespace engine::tflite {
namespace {

float Sigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

}  // namespace

ENGINE_TFLITE_UNARY_KERNEL_REGISTRATION(Logistic, "LOGISTIC", misc::TabledUnaryKernel<Sigmoid>)

}  // namespace engine::tflite
