// Compiles a loop function for AVX-512, AVX2 and the baseline, and picks one per call from the
// level our kernels run at (KernelIsa, which ORBISNAP_MAX_ISA caps). The loop is written once
// as an always-inlined FAST_LOOP function; VectorCall instantiates it inside a function built
// for each target, so the body takes that target's instructions. Clang and the sanitizer builds
// take the plain loops only. Files using it build with -ffp-contract=off: AVX-512 has
// multiply-add instructions, and contracting would change the rounding between levels.
#pragma once

#include "engine/tflite/fast/cpu_isa.h"

#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__clang__)
#define FAST_VECTOR_AVX2 1
#else
#define FAST_VECTOR_AVX2 0
#endif

/// Marks a loop that VectorCall compiles for each target.
#define FAST_LOOP inline __attribute__((always_inline))

namespace engine::tflite::fast {

template <auto LOOP, typename... Args>
void RunLoopBaseline(Args... args) {
    LOOP(args...);
}

#if FAST_VECTOR_AVX2
template <auto LOOP, typename... Args>
__attribute__((target("avx2"))) void RunLoopAvx2(Args... args) {
    LOOP(args...);
}

template <auto LOOP, typename... Args>
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,prefer-vector-width=512"))) void
RunLoopAvx512(Args... args) {
    LOOP(args...);
}
#endif

/// LOOP(args...) built for the highest target up to `isa` (which must not exceed KernelIsa()).
template <auto LOOP, typename... Args>
void VectorCallAt(IsaLevel isa, Args... args) {
#if FAST_VECTOR_AVX2
    if (isa >= IsaLevel::AVX512) {
        RunLoopAvx512<LOOP>(args...);
        return;
    }
    if (isa >= IsaLevel::AVX2) {
        RunLoopAvx2<LOOP>(args...);
        return;
    }
#else
    (void)isa;
#endif
    RunLoopBaseline<LOOP>(args...);
}

/// LOOP(args...) built for the highest target the kernel level allows.
template <auto LOOP, typename... Args>
void VectorCall(Args... args) {
    VectorCallAt<LOOP>(KernelIsa(), args...);
}

}  // namespace engine::tflite::fast
