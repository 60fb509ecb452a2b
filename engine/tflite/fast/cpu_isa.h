// The instruction-set level our own fast kernels dispatch on: what the processor has, capped
// by ORBISNAP_MAX_ISA so that one machine can prove the lower levels too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine::tflite::fast {

/// Ordered levels. AVX2 means AVX2 with FMA; AVX_VNNI adds the 256-bit VEX vpdpbusd of CPUs
/// without AVX-512 (and of some with it); AVX512 means the F, BW, DQ and VL subsets. A kernel
/// built for AVX2 or AVX512 runs on every level above it; the 8-bit kernels built for AVX_VNNI
/// run only where CpuRuns(AVX_VNNI) holds, which AVX512 processors need not satisfy.
enum class IsaLevel : int8_t { SCALAR = 0, AVX2 = 1, AVX_VNNI = 2, AVX512 = 3, AVX512_VNNI = 4 };

/// "scalar", "avx2", "avx_vnni", "avx512", "avx512_vnni".
const char* IsaName(IsaLevel level);

/// The names above, plus "portable" for SCALAR; case does not matter. Empty for anything else.
std::optional<IsaLevel> ParseIsaLevel(std::string_view text);

/// The highest level this processor supports (SCALAR off x86).
IsaLevel CpuIsa();

/// True when this processor has the instructions of `level` itself (AVX_VNNI: the VEX
/// vpdpbusd, which an AVX-512 VNNI processor may lack).
bool CpuRuns(IsaLevel level);

/// The level our kernels use: CpuIsa() capped by the environment variable ORBISNAP_MAX_ISA,
/// read once at the first call. A value ParseIsaLevel does not know leaves the level uncapped
/// and is reported once on stderr. A cap at AVX_VNNI on a processor without its instructions
/// gives AVX2.
IsaLevel KernelIsa();

/// True when our kernels may use code built for `level`.
inline bool KernelIsaAtLeast(IsaLevel level) {
    return KernelIsa() >= level;
}

/// One line for logs and benchmark contexts:
/// "cpu=avx512_vnni ours=avx2 (ORBISNAP_MAX_ISA=avx2) onednn=avx2".
std::string IsaReport();

}  // namespace engine::tflite::fast
