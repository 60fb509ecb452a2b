// TANH: hyperbolic tangent (float32; uint8/int8 through a 256-entry table built at Prepare).

#include <cmath>

#include "engine/tflite/kernels/unary_kernel.h"

namespace engine::tflite {
namespace {

float HyperbolicTangent(float x) {
    return std::tanh(x);
}

}  // namespace

ENGINE_TFLITE_UNARY_KERNEL_REGISTRATION(Tanh, "TANH", misc::TabledUnaryKernel<HyperbolicTangent>)

}  // namespace engine::tflite
