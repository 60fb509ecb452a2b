// EXP: e^x, element-wise on float32.

#include <cmath>

#include "engine/tflite/kernels/unary_kernel.h"

namespace engine::tflite {
namespace {

float Exponential(float x) {
    return std::exp(x);
}

}  // namespace

ENGINE_TFLITE_UNARY_KERNEL_REGISTRATION(Exp, "EXP", misc::FloatUnaryKernel<Exponential>)

}  // namespace engine::tflite
