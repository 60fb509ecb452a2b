// Register-only multiply-add loops: twelve independent chains, enough to cover the instructions'
// latency on both pipes, each measured as the best of many ~0.3 ms runs (short enough that on a
// busy machine some of them run on an uncontended core).

#include "bench/tflite_fast/core_peak.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "engine/tflite/fast/cpu_isa.h"
#include "engine/tflite/fast/x86_intrinsics.h"

namespace bench {
namespace {

// Finds how many multiply-adds per second one core reaches with each instruction set it has.
// PEAK_LOOP generates one loop per instruction; Measure checks the processor's features, runs the
// loops it supports through BestGmacs and leaves the other figures at zero. MeasuredCorePeak keeps
// that result for the life of the process. The two ForKernels methods then pick the figure that
// matches the instruction level the kernels run at.
constexpr int64_t ITERATIONS = 200000;
constexpr int REPEATS = 40;

// Keeps the fastest run, since interference can only slow a run down. With 96 multiply-adds per
// iteration, 200000 iterations make 19.2 million; done in 0.3 ms, that is 64 G MAC/s.
template <typename F>
double BestGmacs(F&& run, double macsPerIteration) {
    double best = 0.0;
    for (int r = 0; r < REPEATS; ++r) {
        const auto start = std::chrono::steady_clock::now();
        run(ITERATIONS);
        const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, macsPerIteration * ITERATIONS / s * 1e-9);
    }
    return best;
}

#if defined(__x86_64__)
// Must equal the number of accumulators in the macros below, because Measure multiplies by it.
// With a latency of 4 cycles and two pipes, 8 chains keep both busy, so 12 leave a margin; with
// two constants they still fit the 16 vector registers of AVX2.
constexpr int CHAINS = 12;

// Twelve named accumulators (an array would live on the stack); the empty asm keeps each chain
// opaque to the compiler, so that none is folded away.
#define PEAK_FOR_EACH_CHAIN(STEP) \
    STEP(a0)                      \
    STEP(a1)                      \
    STEP(a2) STEP(a3) STEP(a4) STEP(a5) STEP(a6) STEP(a7) STEP(a8) STEP(a9) STEP(a10) STEP(a11)

// The target attribute lets this one function use instructions the rest of the file is not built
// for, so it may only be called after a feature check. The last pass of CONSTRAINT after the loop
// keeps the final values in use.
#define PEAK_LOOP(NAME, TARGET, TYPE, INIT, OP, CONSTRAINT)                      \
    __attribute__((target(TARGET))) void NAME(int64_t n) {                       \
        TYPE a0 = INIT, a1 = INIT, a2 = INIT, a3 = INIT, a4 = INIT, a5 = INIT;   \
        TYPE a6 = INIT, a7 = INIT, a8 = INIT, a9 = INIT, a10 = INIT, a11 = INIT; \
        for (int64_t k = 0; k < n; ++k) {                                        \
            PEAK_FOR_EACH_CHAIN(OP)                                              \
            PEAK_FOR_EACH_CHAIN(CONSTRAINT)                                      \
        }                                                                        \
        PEAK_FOR_EACH_CHAIN(CONSTRAINT)                                          \
    }

// An empty asm that claims to read and write the register: the compiler must assume a new value
// and cannot merge iterations.
#define PEAK_KEEP_X(a) __asm__ volatile("" : "+x"(a));
// The "v" constraint also admits the upper 16 registers that AVX-512 adds.
#define PEAK_KEEP_V(a) __asm__ volatile("" : "+v"(a));
// The value drifts from 1 towards 1e-7 / 1e-6 = 0.1, so it neither overflows nor sinks into slow
// denormals.
#define PEAK_FMA256(a) a = _mm256_fmadd_ps(a, _mm256_set1_ps(0.999999f), _mm256_set1_ps(1e-7f));
#define PEAK_FMA512(a) a = _mm512_fmadd_ps(a, _mm512_set1_ps(0.999999f), _mm512_set1_ps(1e-7f));
// Each 32-bit lane gains 2 × 3 × -7 = -42 per iteration, about -8.4 million after 200000, far from
// overflow.
#define PEAK_MADDWD(a) \
    a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_set1_epi16(3), _mm256_set1_epi16(-7)));
// The first factor is taken as unsigned bytes and the second as signed, hence 3 and -7 in this
// order. A lane gains 4 × 3 × -7 = -84 per iteration.
#define PEAK_AVXVNNI(a) a = _mm256_dpbusd_avx_epi32(a, _mm256_set1_epi8(3), _mm256_set1_epi8(-7));
#define PEAK_VNNI512(a) a = _mm512_dpbusd_epi32(a, _mm512_set1_epi8(3), _mm512_set1_epi8(-7));

PEAK_LOOP(FmaLoop256, "avx2,fma", __m256, _mm256_set1_ps(1.0f), PEAK_FMA256, PEAK_KEEP_X)
PEAK_LOOP(FmaLoop512, "avx512f", __m512, _mm512_set1_ps(1.0f), PEAK_FMA512, PEAK_KEEP_V)
// vpmaddwd's pairs need the vpaddd that sums them, as our 16-bit GEMM does.
PEAK_LOOP(MaddwdLoop256, "avx2", __m256i, _mm256_set1_epi32(1), PEAK_MADDWD, PEAK_KEEP_X)
PEAK_LOOP(AvxVnniLoop256, "avx2,avxvnni", __m256i, _mm256_set1_epi32(1), PEAK_AVXVNNI, PEAK_KEEP_X)
PEAK_LOOP(
        VnniLoop512, "avx512f,avx512vnni", __m512i, _mm512_set1_epi32(1), PEAK_VNNI512, PEAK_KEEP_V)
#endif

CorePeak Measure() {
    CorePeak peak;
#if defined(__x86_64__)
    // Fills in the data __builtin_cpu_supports reads, in case this runs before the static
    // constructors.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        // The factor is the lanes per vector: 256 bits hold 8 floats, 16 words or 32 bytes, and
        // 512 bits hold twice as many.
        peak.fp32Avx2 = BestGmacs(FmaLoop256, CHAINS * 8.0);
        peak.int8Maddwd = BestGmacs(MaddwdLoop256, CHAINS * 16.0);
    }
    if (__builtin_cpu_supports("avxvnni"))
        peak.int8AvxVnni = BestGmacs(AvxVnniLoop256, CHAINS * 32.0);
    if (__builtin_cpu_supports("avx512f")) peak.fp32Avx512 = BestGmacs(FmaLoop512, CHAINS * 16.0);
    if (__builtin_cpu_supports("avx512vnni")) {
        peak.int8Vnni512 = BestGmacs(VnniLoop512, CHAINS * 64.0);
    }
#endif
    return peak;
}

}  // namespace

double CorePeak::Fp32ForKernels() const {
    using engine::tflite::fast::IsaLevel;
    using engine::tflite::fast::KernelIsaAtLeast;
    // Falls back to the 256-bit figure when the kernels are held below AVX-512 or the 512-bit loop
    // was not measured.
    return KernelIsaAtLeast(IsaLevel::AVX512) && fp32Avx512 > 0.0 ? fp32Avx512 : fp32Avx2;
}

double CorePeak::Int8ForKernels() const {
    using engine::tflite::fast::IsaLevel;
    using engine::tflite::fast::KernelIsa;
    using engine::tflite::fast::KernelIsaAtLeast;
    if (KernelIsaAtLeast(IsaLevel::AVX512_VNNI) && int8Vnni512 > 0.0) return int8Vnni512;
    // Tests for exactly this level, so any other level without a 512-bit figure falls through to
    // vpmaddwd.
    if (KernelIsa() == IsaLevel::AVX_VNNI && int8AvxVnni > 0.0) return int8AvxVnni;
    return int8Maddwd;
}

std::string CorePeak::Describe() const {
    char line[200];
    std::snprintf(line, sizeof line,
            "fp32 avx2=%.1f avx512=%.1f int8 vpmaddwd=%.1f avx_vnni=%.1f avx512_vnni=%.1f "
            "GMAC/s",
            fp32Avx2, fp32Avx512, int8Maddwd, int8AvxVnni, int8Vnni512);
    return line;
}

const CorePeak& MeasuredCorePeak() {
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait for it.
    static const CorePeak peak = Measure();
    return peak;
}

}  // namespace bench
