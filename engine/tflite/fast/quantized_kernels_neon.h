// The 8-bit convolution kernels on Arm NEON (64-bit Arm, where NEON is part of the baseline):
// the same operands as the AVX2 path (activations widened to 16 bits as they are, weights minus
// their zero point in 16 bits, the input zero point's share folded into the bias), summed
// exactly in int32 with widening multiply-adds (smlal), and the reference's float output stage.
//
// GEMM weights: [16-channel block][k, padded to 2 * kPairs][16 channels].
// Depthwise weights: every channel in DepthwiseConv::tail ([tap][channel]), natural order.
//
// Processors with the dot-product instructions (Armv8.2 and later, checked at run time) run the
// GEMM on 8-bit operands instead when every centred weight fits int8 (int8 weights, or uint8
// weights near their zero point): int8 activations as they are, uint8 ones minus 128 (whose
// share, 128 * sum(w), goes into the bias), four products summed exactly into int32 (sdot).
// Its weights are GemmConv::weightBytes, [block][kQuad][16 channels][4], as the VNNI kernel.
#pragma once

#include <cstdint>

#include "engine/tflite/fast/quantized_kernels.h"

namespace engine::tflite::fast::qkernels {

/// True when this build has the NEON kernels below.
constexpr bool HAVE_NEON_KERNELS =
#if defined(__aarch64__) && defined(__ARM_NEON)
        true;
#else
        false;
#endif

/// True when this processor has the dot-product instructions (false off Arm).
bool NeonHasDotProduct();

/// After the 16-bit packing: moves the GEMM to 8-bit operands when this processor has the
/// dot-product instructions and every centred weight fits int8 (else leaves it as it is).
void PackNeonDotGemm(GemmConv& conv);

/// Runs a GemmConv packed for NEON (see the layouts above).
void RunNeonGemm(const GemmConv& conv, const uint8_t* input, uint8_t* output, void* scratch,
        KernelThreadPool* pool);

/// Runs a DepthwiseConv whose channels are all in its tail.
void RunNeonDepthwise(
        const DepthwiseConv& conv, const uint8_t* input, uint8_t* output, KernelThreadPool* pool);

}  // namespace engine::tflite::fast::qkernels
