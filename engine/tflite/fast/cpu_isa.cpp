/*
 * Reduces the processor's vector extensions to one ordered level for kernel dispatch, which an
 * environment variable can lower but not raise. The detected level, the capped level and the
 * AVX-VNNI flag are each computed once in a function-local static, so changing the variable after
 * the first use has no effect on dispatch. AVX-VNNI has its own flag because the ordering cannot
 * express it: a processor ranked at an AVX-512 level may lack it. The report combines these cached
 * levels with the variable's text as it stands at the time of the call.
 */
#include "engine/tflite/fast/cpu_isa.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#if !defined(ORBISNAP_WITHOUT_KERNEL_LIBRARIES)
#include <oneapi/dnnl/dnnl.h>
#include <oneapi/dnnl/dnnl_debug.h>
#endif

namespace engine::tflite::fast {
namespace {

constexpr const char* CAP_VARIABLE = "ORBISNAP_MAX_ISA";

bool DetectAvxVnni() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return false;
    // Leaf 7, sub-leaf 1, EAX bit 4 (clang 14's __builtin_cpu_supports does not know the name).
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // The call returns 0 when the processor has no leaf 7, so the registers are tested only after
    // it succeeds.
    return __get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx) != 0 && (eax & (1u << 4)) != 0;
#else
    return false;
#endif
}

bool HasAvxVnni() {
    static const bool has = DetectAvxVnni();
    return has;
}

IsaLevel DetectCpuIsa() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return IsaLevel::SCALAR;
    // All four subsets must be present; a processor with only some of them is treated as a 256-bit
    // one.
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
            !__builtin_cpu_supports("avx512dq") || !__builtin_cpu_supports("avx512vl")) {
        return HasAvxVnni() ? IsaLevel::AVX_VNNI : IsaLevel::AVX2;
    }
    return __builtin_cpu_supports("avx512vnni") ? IsaLevel::AVX512_VNNI : IsaLevel::AVX512;
#else
    return IsaLevel::SCALAR;
#endif
}

IsaLevel CappedIsa() {
    const IsaLevel cpu = CpuIsa();
    const char* cap = std::getenv(CAP_VARIABLE);
    if (cap == nullptr || *cap == '\0') return cpu;
    const auto level = ParseIsaLevel(cap);
    if (!level) {
        std::fprintf(stderr,
                "%s=%s is not one of scalar, portable, avx2, avx_vnni, avx512, avx512_vnni; "
                "using %s\n",
                CAP_VARIABLE, cap, IsaName(cpu));
        return cpu;
    }
    // The enum order makes min the cap: avx512 asked for on an AVX2 processor stays AVX2.
    const IsaLevel capped = std::min(cpu, *level);
    // On an AVX-512 processor a cap of avx_vnni survives the min even if the VEX instructions are
    // absent, so it drops one level further to AVX2.
    return capped == IsaLevel::AVX_VNNI && !HasAvxVnni() ? IsaLevel::AVX2 : capped;
}

}  // namespace

const char* IsaName(IsaLevel level) {
    switch (level) {
        case IsaLevel::SCALAR:
            return "scalar";
        case IsaLevel::AVX2:
            return "avx2";
        case IsaLevel::AVX_VNNI:
            return "avx_vnni";
        case IsaLevel::AVX512:
            return "avx512";
        case IsaLevel::AVX512_VNNI:
            return "avx512_vnni";
    }
    return "scalar";
}

std::optional<IsaLevel> ParseIsaLevel(std::string_view text) {
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Accepted as input only; IsaName writes this level as "scalar".
    if (lower == "portable") return IsaLevel::SCALAR;
    for (IsaLevel level : {IsaLevel::SCALAR, IsaLevel::AVX2, IsaLevel::AVX_VNNI, IsaLevel::AVX512,
                 IsaLevel::AVX512_VNNI}) {
        if (lower == IsaName(level)) return level;
    }
    return std::nullopt;
}

IsaLevel CpuIsa() {
    static const IsaLevel level = DetectCpuIsa();
    return level;
}

bool CpuRuns(IsaLevel level) {
    // The plain comparison would answer true for AVX_VNNI on any AVX-512 processor, so that level
    // asks its own flag.
    return level == IsaLevel::AVX_VNNI ? HasAvxVnni() : level <= CpuIsa();
}

IsaLevel KernelIsa() {
    static const IsaLevel level = CappedIsa();
    return level;
}

std::string IsaReport() {
    std::string line = std::string("cpu=") + IsaName(CpuIsa()) + " ours=" + IsaName(KernelIsa());
    // Shows the variable as written, even when CappedIsa rejected it and left the level uncapped.
    if (const char* cap = std::getenv(CAP_VARIABLE); cap != nullptr && *cap != '\0') {
        line += std::string(" (") + CAP_VARIABLE + "=" + cap + ")";
    }
#if !defined(ORBISNAP_WITHOUT_KERNEL_LIBRARIES)
    std::string_view onednn = dnnl_cpu_isa2str(dnnl_get_effective_cpu_isa());
    if (onednn.starts_with("cpu_isa_")) onednn.remove_prefix(8);
    line += " onednn=" + std::string(onednn);
    if (const char* cap = std::getenv("ONEDNN_MAX_CPU_ISA"); cap != nullptr && *cap != '\0') {
        line += std::string(" (ONEDNN_MAX_CPU_ISA=") + cap + ")";
    }
#endif
    return line;
}

}  // namespace engine::tflite::fast
