// The instruction-set level our own fast kernels dispatch on: what the processor has, capped
// by ORBISNAP_MAX_ISA so that one machine can prove the lower levels too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine::tflite::fast {

/// Ordered levels; a kernel built for one level runs on every level above it.
/// AVX2 means AVX2 with FMA; AVX512 means the F, BW, DQ and VL subsets.
enum class IsaLevel : int8_t { SCALAR = 0, AVX2 = 1, AVX512 = 2, AVX512_VNNI = 3 };

/// "scalar", "avx2", "avx512", "avx512_vnni".
const char* IsaName(IsaLevel level);

/// The names above, plus "portable" for SCALAR; case does not matter. Empty for anything else.
std::optional<IsaLevel> ParseIsaLevel(std::string_view text);

/// The highest level this processor supports (SCALAR off x86).
IsaLevel CpuIsa();

/// The level our kernels use: CpuIsa() capped by the environment variable ORBISNAP_MAX_ISA,
/// read once at the first call. A value ParseIsaLevel does not know leaves the level uncapped
/// and is reported once on stderr.
IsaLevel KernelIsa();

/// True when our kernels may use code built for `level`.
inline bool KernelIsaAtLeast(IsaLevel level) {
    return KernelIsa() >= level;
}

/// One line for logs and benchmark contexts:
/// "cpu=avx512_vnni ours=avx2 (ORBISNAP_MAX_ISA=avx2) onednn=avx2".
std::string IsaReport();

}  // namespace engine::tflite::fast
