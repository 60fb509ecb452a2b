// Half-precision narrowing and widening: F16C vector code where the processor has it (every
// AVX2 processor this runs on), a scalar conversion elsewhere.

#include "engine/tflite/fast/half_precision.h"

#include <bit>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "engine/tflite/fast/cpu_isa.h"
#include "engine/tflite/fast/x86_intrinsics.h"

namespace engine::tflite::fast {
namespace {

uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

float FromBits(uint32_t u) {
    return std::bit_cast<float>(u);
}

// Rebuilds the float from the half's fields. The exponent biases are 15 and 127, hence the 112
// added below, and the 10 mantissa bits move up 13 places to the top of the float's 23. For
// example 0x3C00 has exponent 15, which becomes 127, giving 1.0.
float HalfToFloat(uint16_t h) {
    const uint32_t sign = uint32_t{h & 0x8000u} << 16;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    uint32_t mantissa = h & 0x3FFu;
    // Infinity has a zero mantissa and stays infinity; a NaN keeps its payload in the upper
    // mantissa bits.
    if (exponent == 0x1F) return FromBits(sign | 0x7F800000u | mantissa << 13);
    if (exponent != 0) return FromBits(sign | (exponent + 112) << 23 | mantissa << 13);
    // Zero must leave before the loop below, which would never find a leading one. The sign is
    // kept, so -0.0 survives.
    if (mantissa == 0) return FromBits(sign);
    // A subnormal half is a normal float: shift its leading one into the implicit bit.
    uint32_t shifts = 0;
    while ((mantissa & 0x400u) == 0) {
        mantissa <<= 1;
        ++shifts;
    }
    // The smallest subnormal, 0x0001, takes 10 shifts, so its exponent is 113 - 10 = 103, which is
    // 2^-24. The mask drops the leading one, now implicit.
    return FromBits(sign | (113 - shifts) << 23 | (mantissa & 0x3FFu) << 13);
}

// The half with the float's leading bits (exact only when the float is a half, which the
// caller checks by widening it again).
uint16_t TruncateToHalf(float f) {
    const uint32_t u = Bits(f);
    const auto sign = static_cast<uint16_t>((u >> 16) & 0x8000u);
    const int exponent = static_cast<int>((u >> 23) & 0xFFu);
    const uint32_t mantissa = u & 0x7FFFFFu;
    // Payload bits below the top ten are lost, which can even turn a NaN into infinity; the
    // widening check then rejects it.
    if (exponent == 0xFF) return static_cast<uint16_t>(sign | 0x7C00u | (mantissa >> 13));
    const int e = exponent - 112;
    // Finite values too large for a half become infinity, which differs from the source when
    // widened.
    if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
    if (e <= 0) {
        // Covers zeros, which are exact, and values too small for any half. It also bounds the
        // shift below to 24; a zero has e = -112 and would otherwise shift by 126, which is
        // undefined.
        if (e < -10) return sign;
        // Makes the implicit one explicit and shifts it into a subnormal: 2^-24 has e = -9, so
        // 0x800000 moves right by 23 and gives 1.
        return static_cast<uint16_t>(sign | ((mantissa | 0x800000u) >> (14 - e)));
    }
    return static_cast<uint16_t>(sign | static_cast<uint32_t>(e) << 10 | mantissa >> 13);
}

bool NarrowScalar(const float* from, uint16_t* to, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        to[i] = TruncateToHalf(from[i]);
        // Compares bits, not floats, because == would accept 0.0 for -0.0 and reject every NaN.
        if (Bits(HalfToFloat(to[i])) != Bits(from[i])) return false;
    }
    return true;
}

void WidenScalar(const uint16_t* from, float* to, size_t n) {
    for (size_t i = 0; i < n; ++i) to[i] = HalfToFloat(from[i]);
}

#if defined(__x86_64__)
bool DetectF16c() {
    __builtin_cpu_init();
    // AVX2 is required as well because the functions guarded by this test are compiled for both
    // and use AVX2 integer compares.
    if (!__builtin_cpu_supports("avx2")) return false;
    // Leaf 1, ECX bit 29 (clang 14's __builtin_cpu_supports does not know the name).
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 29)) != 0;
}

bool HasF16c() {
    static const bool has = DetectF16c();
    return has;
}

__attribute__((target("avx2,f16c"))) bool NarrowF16c(const float* from, uint16_t* to, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 x = _mm256_loadu_ps(from + i);
        // The rounding mode cannot change the verdict for finite numbers: an exact one needs no
        // rounding, and an inexact one differs after widening whichever way it went.
        const __m128i h = _mm256_cvtps_ph(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m256i back = _mm256_castps_si256(_mm256_cvtph_ps(h));
        const __m256i same = _mm256_cmpeq_epi32(back, _mm256_castps_si256(x));
        // The mask has one bit per byte, so -1 means all 32 bytes match; a single differing lane
        // rejects the whole input. Blocks stored before that remain in the output.
        if (_mm256_movemask_epi8(same) != -1) return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), h);
    }
    // The last 0 to 7 values go through the scalar check, whose result decides, since every full
    // block has matched by now.
    return NarrowScalar(from + i, to + i, n - i);
}

__attribute__((target("avx2,f16c"))) void WidenF16c(const uint16_t* from, float* to, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 8));
        _mm256_storeu_ps(to + i, _mm256_cvtph_ps(a));
        _mm256_storeu_ps(to + i + 8, _mm256_cvtph_ps(b));
    }
    WidenScalar(from + i, to + i, n - i);
}

// Must be called only where AVX-512F is present. Up to 31 trailing values are left to the scalar
// loop.
__attribute__((target("avx512f"))) void WidenAvx512(const uint16_t* from, float* to, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 16));
        _mm512_storeu_ps(to + i, _mm512_cvtph_ps(a));
        _mm512_storeu_ps(to + i + 16, _mm512_cvtph_ps(b));
    }
    WidenScalar(from + i, to + i, n - i);
}
#endif

}  // namespace

bool NarrowExactlyToHalf(std::span<const float> from, std::span<uint16_t> to) {
    // The shorter span sets the count, so neither is overrun; with nothing to convert the result
    // is true.
    const size_t n = from.size() < to.size() ? from.size() : to.size();
#if defined(__x86_64__)
    if (HasF16c()) return NarrowF16c(from.data(), to.data(), n);
#endif
    return NarrowScalar(from.data(), to.data(), n);
}

void WidenHalf(std::span<const uint16_t> from, std::span<float> to) {
    const size_t n = from.size() < to.size() ? from.size() : to.size();
#if defined(__x86_64__)
    // This choice follows the capped kernel level, whereas HasF16c asks the processor alone.
    if (KernelIsaAtLeast(IsaLevel::AVX512)) return WidenAvx512(from.data(), to.data(), n);
    if (HasF16c()) return WidenF16c(from.data(), to.data(), n);
#endif
    WidenScalar(from.data(), to.data(), n);
}

}  // namespace engine::tflite::fast
