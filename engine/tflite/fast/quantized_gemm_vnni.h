// The VNNI builds of our 8-bit GEMM convolution, AVX-512 and 256-bit AVX-VNNI (the arithmetic
// is described in quantized_kernels.h): weight packing, tiling and the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/tflite/fast/quantized_kernels.h"

namespace engine::tflite::fast::qkernels {

/// Fills conv's VNNI fields (isa, kQuads, weightShift, weightBytes, stage.bias and scale,
/// groupRows, parts) from `centred`, the weights minus their zero point as [outC][k], for
/// `threads` threads and `isa` (AVX512_VNNI or AVX_VNNI: one packing). The geometry fields
/// and k, blocks and the stage's clamp must be set.
void PackVnniGemm(GemmConv& conv, const std::vector<int32_t>& centred, const int32_t* bias,
        const std::vector<float>& scales, int threads, IsaLevel isa);

/// Scratch bytes RunVnniGemm needs.
size_t VnniScratchBytes(const GemmConv& conv);

/// Runs a conv packed by PackVnniGemm (the processor must run conv.isa).
void RunVnniGemm(const GemmConv& conv, const uint8_t* input, uint8_t* output, void* scratch,
        KernelThreadPool* pool);

}  // namespace engine::tflite::fast::qkernels
