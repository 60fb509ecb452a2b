// The multiply-add peak of one core of the processor the benchmark runs on, measured with
// register-only loops (no memory traffic), so that a model's G MAC/s can be given as a share
// of what this very machine can do.
#pragma once

#include <string>

namespace bench {

/// G MAC/s of one thread; 0 where the processor lacks the instructions.
struct CorePeak {
    double fp32Avx2 = 0.0;     // vfmadd231ps on 256-bit vectors
    double fp32Avx512 = 0.0;   // vfmadd231ps on 512-bit vectors
    double int8Maddwd = 0.0;   // vpmaddwd + vpaddd on 256-bit vectors (16-bit operands)
    double int8AvxVnni = 0.0;  // vpdpbusd on 256-bit vectors (AVX-VNNI)
    double int8Vnni512 = 0.0;  // vpdpbusd on 512-bit vectors (AVX-512 VNNI)

    /// The float peak at the widest vectors our kernels use (KernelIsa), the 8-bit peak of
    /// the instructions our 8-bit GEMM uses.
    double Fp32ForKernels() const;
    double Int8ForKernels() const;
    /// "fp32 avx2=53.1 avx512=104.8 int8 vpmaddwd=88.0 avx_vnni=... avx512_vnni=401.2 GMAC/s".
    std::string Describe() const;
};

/// Measured once, on the calling thread, at the first call (about 50 ms).
const CorePeak& MeasuredCorePeak();

}  // namespace bench
