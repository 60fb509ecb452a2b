// Sparse 1 × 1 convolution: packing and the tile loops (AVX-512, AVX2+FMA and a portable build
// of the same vector code, picked when the weights are packed).

#include "engine/tflite/fast/sparse_pointwise_conv.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/tflite/fast/float_vectors.h"
#include "engine/tflite/fast/work_split.h"
#include "engine/tflite/fast/x86_intrinsics.h"

#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace engine::tflite::fast {
namespace {

constexpr int64_t TILE = SparsePointwiseConv::TILE;

struct TileJob {
    const float* values;
    const uint16_t* channels;
    const uint32_t* rowStart;
    const float* bias;
    int64_t outChannels;
    int64_t chunks;
    // Rows of a few non-zeros a chunk: their short chains overlap from row to row, so each
    // row sums alone in one set (the second set and the row groups only add work).
    bool shortRows;
    // The output channels this tile computes (whole groups of eight when outChannels is a
    // multiple of eight).
    int64_t oBegin, oEnd;
};

// Output rows summed together and whether alternate non-zeros go to a second set of sums, for
// tiles of N vectors: a row's sums are one chain of dependent multiply-adds per vector, and
// about eight chains in flight cover the multiply-add latency.
template <int N>
constexpr int RowsTogether() {
    if constexpr (N >= 3) return 1;
    return N == 2 ? 2 : 4;
}
template <int N>
constexpr bool TwoSets() {
    return N * RowsTogether<N>() < 8;
}

// The sums of R output rows o.. of one chunk over a tile of N vectors V (LANES_OF_V floats
// each; rows stay TILE apart): first = start from the bias, else from what tileOut holds. The
// rows' common number of non-zeros goes round by round over all R rows; each row's rest after.
template <typename V, int64_t LANES_OF_V, int N, int R, bool SETS>
__attribute__((always_inline)) inline void MultiplyRows(const TileJob& job,
        const uint32_t* rowStart, int64_t o, bool first, const float* __restrict tileIn,
        float* __restrict tileOut) {
    const float* __restrict values = job.values;
    const uint16_t* __restrict channels = job.channels;
    V acc[R][N];
    V alt[R][N];
    uint32_t k[R];
    uint32_t end[R];
    uint32_t common = ~uint32_t{0};
    for (int r = 0; r < R; ++r) {
        k[r] = rowStart[o + r];
        end[r] = rowStart[o + r + 1];
        common = std::min(common, end[r] - k[r]);
        const float* out = tileOut + (o + r) * TILE;
        for (int v = 0; v < N; ++v) {
            acc[r][v] = first ? V{} + job.bias[o + r] : LoadAs<V>(out + v * LANES_OF_V);
            if constexpr (SETS) alt[r][v] = V{};
        }
    }
    auto step = [&](V * sums, uint32_t at) __attribute__((always_inline)) {
        const float* x = tileIn + static_cast<size_t>(channels[at]) * TILE;
        const float s = values[at];
        for (int v = 0; v < N; ++v) sums[v] += s * LoadAs<V>(x + v * LANES_OF_V);
    };
    uint32_t j = 0;
    if constexpr (SETS) {
        for (; j + 1 < common; j += 2) {
            for (int r = 0; r < R; ++r) {
                step(acc[r], k[r] + j);
                step(alt[r], k[r] + j + 1);
            }
        }
    }
    for (; j < common; ++j) {
        for (int r = 0; r < R; ++r) step(acc[r], k[r] + j);
    }
    for (int r = 0; r < R; ++r) {
        uint32_t at = k[r] + common;
        if constexpr (SETS) {
            for (; at + 1 < end[r]; at += 2) {
                step(acc[r], at);
                step(alt[r], at + 1);
            }
        }
        for (; at < end[r]; ++at) step(acc[r], at);
        float* out = tileOut + (o + r) * TILE;
        for (int v = 0; v < N; ++v) {
            if constexpr (SETS) acc[r][v] += alt[r][v];
            StoreAs<V>(out + v * LANES_OF_V, acc[r][v]);
        }
    }
}

// tileOut[o][t] = bias[o] + sum over the non-zeros of row o of w * tileIn[i][t], t < N *
// LANES_OF_V. The input channels go in chunks whose tile rows stay in the first-level cache;
// the output rows in blocks whose sums stay there beside them.
template <typename V, int64_t LANES_OF_V, int N>
__attribute__((always_inline)) inline void MultiplyTile(
        const TileJob& job, const float* __restrict tileIn, float* __restrict tileOut) {
    constexpr int R = RowsTogether<N>();
    const int64_t outC = job.outChannels;
    for (int64_t o0 = job.oBegin; o0 < job.oEnd; o0 += SparsePointwiseConv::OUT_BLOCK) {
        const int64_t o1 = std::min(job.oEnd, o0 + SparsePointwiseConv::OUT_BLOCK);
        const uint32_t* rowStart = job.rowStart;
        for (int64_t c = 0; c < job.chunks; ++c, rowStart += outC) {
            int64_t o = o0;
            if (job.shortRows) {
                for (; o < o1; ++o) {
                    MultiplyRows<V, LANES_OF_V, N, 1, false>(
                            job, rowStart, o, c == 0, tileIn, tileOut);
                }
                continue;
            }
            for (; o + R <= o1; o += R) {
                MultiplyRows<V, LANES_OF_V, N, R, TwoSets<N>()>(
                        job, rowStart, o, c == 0, tileIn, tileOut);
            }
            for (; o < o1; ++o) {
                MultiplyRows<V, LANES_OF_V, N, 1, (N < 8)>(
                        job, rowStart, o, c == 0, tileIn, tileOut);
            }
        }
    }
}

constexpr int64_t GROUP = SparsePointwiseConv::COLUMN_GROUP;

// Columns a tile of `count` pixels (1..TILE) computes: whole groups of GROUP.
inline int64_t TileWidth(int64_t count) {
    return (count + GROUP - 1) / GROUP * GROUP;
}

// The sums over G column groups (G <= MAX_GROUPS) of a tile.
template <typename V, int64_t LANES_OF_V, int MAX_GROUPS>
__attribute__((always_inline)) inline void MultiplyGroups(const TileJob& job,
        const float* __restrict tileIn, float* __restrict tileOut, int64_t groups) {
    constexpr int PER_GROUP = static_cast<int>(GROUP / LANES_OF_V);
    static_assert(MAX_GROUPS >= 1 && MAX_GROUPS <= 8);
#define ORBISNAP_SPARSE_GROUPS_CASE(G)                                        \
    case G:                                                                   \
        if constexpr (G <= MAX_GROUPS) {                                      \
            MultiplyTile<V, LANES_OF_V, G * PER_GROUP>(job, tileIn, tileOut); \
        }                                                                     \
        break;
    switch (groups) {
        ORBISNAP_SPARSE_GROUPS_CASE(1)
        ORBISNAP_SPARSE_GROUPS_CASE(2)
        ORBISNAP_SPARSE_GROUPS_CASE(3)
        ORBISNAP_SPARSE_GROUPS_CASE(4)
        ORBISNAP_SPARSE_GROUPS_CASE(5)
        ORBISNAP_SPARSE_GROUPS_CASE(6)
        ORBISNAP_SPARSE_GROUPS_CASE(7)
        ORBISNAP_SPARSE_GROUPS_CASE(8)
        default:
            break;
    }
#undef ORBISNAP_SPARSE_GROUPS_CASE
}

// The columns of a tile of `count` pixels, in passes of at most eight vectors (the sums of a
// row stay in registers).
template <typename V, int64_t LANES_OF_V>
__attribute__((always_inline)) inline void MultiplyTileOf(const TileJob& job,
        const float* __restrict tileIn, float* __restrict tileOut, int64_t count) {
    static_assert(TILE % GROUP == 0 && GROUP % LANES_OF_V == 0);
    constexpr int MAX_GROUPS = static_cast<int>(std::min<int64_t>(8 * LANES_OF_V, TILE) / GROUP);
    for (int64_t groups = TileWidth(count) / GROUP, column = 0; groups > 0;) {
        const int64_t pass = std::min<int64_t>(groups, MAX_GROUPS);
        MultiplyGroups<V, LANES_OF_V, MAX_GROUPS>(job, tileIn + column, tileOut + column, pass);
        column += pass * GROUP;
        groups -= pass;
    }
}

// Columns [0, TileWidth(count)) of tileIn: the pixels up to count one value at a time, zero
// after them.
__attribute__((always_inline)) inline void FillTileColumns(
        const float* in, int64_t inC, int64_t count, float* tileIn) {
    const int64_t width = TileWidth(count);
    for (int64_t i = 0; i < inC; ++i) {
        float* row = tileIn + i * TILE;
        for (int64_t t = 0; t < count; ++t) row[t] = in[t * inC + i];
        std::fill(row + count, row + width, 0.0f);
    }
}

inline float Clamp(float v, ClampRange range) {
    return std::min(std::max(v, range.lo), range.hi);
}

// One tile of `count` pixels (<= TILE) from NHWC `in` into NHWC `out`.
struct TileArgs {
    const float* in;
    float* out;
    const float* residual;  // null: no sum
    int64_t count;
    int64_t inChannels;
    ClampRange conv, add;
    float* tileIn;   // [inChannels][TILE]
    float* tileOut;  // [outChannels][TILE]
};

// Output pixel t of channel o from tileOut: the conv clamp, then the residual sum and its clamp.
__attribute__((always_inline)) inline void StorePixelScalar(
        const TileArgs& a, int64_t outC, int64_t t, int64_t o) {
    const float v = Clamp(a.tileOut[o * TILE + t], a.conv);
    a.out[t * outC + o] = a.residual == nullptr ? v : Clamp(v + a.residual[t * outC + o], a.add);
}

// The transposes one value at a time; the missing pixels of a short tile read as zero.
template <typename V, int64_t LANES_OF_V>
__attribute__((always_inline)) inline void TileScalar(const TileJob& job, const TileArgs& a) {
    const int64_t outC = job.outChannels;
    FillTileColumns(a.in, a.inChannels, a.count, a.tileIn);
    MultiplyTileOf<V, LANES_OF_V>(job, a.tileIn, a.tileOut, a.count);
    for (int64_t t = 0; t < a.count; ++t) {
        for (int64_t o = job.oBegin; o < job.oEnd; ++o) StorePixelScalar(a, outC, t, o);
    }
}

void TilePortable(const TileJob& job, const TileArgs& a) {
    TileScalar<Vec4, 4>(job, a);
}

#if defined(__aarch64__) && defined(__ARM_NEON)
#include "engine/tflite/fast/sparse_pointwise_conv_neon.inc"
#endif

#if defined(__x86_64__)
#define AVX2_FMA __attribute__((target("avx2,fma")))
#define AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,fma")))

// Rows r[0..8) become columns.
AVX2_FMA __attribute__((always_inline)) inline void Transpose8(__m256 r[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// Eight pixels [t0, t0 + rows) (rows <= 8; the others read as zero) of input channels
// [i0, i0 + 8) into tileIn.
AVX2_FMA __attribute__((always_inline)) inline void TransposeIn8(
        const TileArgs& a, int64_t t0, int64_t rows, int64_t i0) {
    __m256 r[8];
    for (int k = 0; k < 8; ++k) {
        r[k] = k < rows ? _mm256_loadu_ps(a.in + (t0 + k) * a.inChannels + i0)
                        : _mm256_setzero_ps();
    }
    Transpose8(r);
    for (int k = 0; k < 8; ++k) _mm256_storeu_ps(a.tileIn + (i0 + k) * TILE + t0, r[k]);
}

// Output channels [o0, o0 + 8) of pixels [t0, t0 + rows) (rows <= 8) from tileOut, clamped,
// with the residual sum.
AVX2_FMA __attribute__((always_inline)) inline void TransposeOut8(
        const TileArgs& a, int64_t outC, int64_t t0, int64_t rows, int64_t o0) {
    __m256 r[8];
    for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(a.tileOut + (o0 + k) * TILE + t0);
    Transpose8(r);
    const __m256 convLo = _mm256_set1_ps(a.conv.lo), convHi = _mm256_set1_ps(a.conv.hi);
    for (int k = 0; k < rows; ++k) {
        __m256 v = _mm256_min_ps(_mm256_max_ps(r[k], convLo), convHi);
        if (a.residual != nullptr) {
            v = _mm256_add_ps(v, _mm256_loadu_ps(a.residual + (t0 + k) * outC + o0));
            v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(a.add.lo)), _mm256_set1_ps(a.add.hi));
        }
        _mm256_storeu_ps(a.out + (t0 + k) * outC + o0, v);
    }
}

// Channel counts that are not a multiple of eight take the scalar transposes; the others go
// through 8 × 8 transposes, the pixels past a short tile's end read as zero. The sums run on
// vectors V.
template <typename V, int64_t LANES_OF_V>
AVX2_FMA __attribute__((always_inline)) inline void TileTransposed(
        const TileJob& job, const TileArgs& a) {
    const int64_t inC = a.inChannels;
    const int64_t outC = job.outChannels;
    if (inC % 8 != 0 || outC % 8 != 0) {
        TileScalar<V, LANES_OF_V>(job, a);
        return;
    }
    const int64_t width = TileWidth(a.count);
    for (int64_t t0 = 0; t0 < width; t0 += 8) {
        const int64_t rows = std::clamp<int64_t>(a.count - t0, 0, 8);
        for (int64_t i0 = 0; i0 < inC; i0 += 8) TransposeIn8(a, t0, rows, i0);
    }
    MultiplyTileOf<V, LANES_OF_V>(job, a.tileIn, a.tileOut, a.count);
    for (int64_t t0 = 0; t0 < a.count; t0 += 8) {
        const int64_t rows = std::min<int64_t>(a.count - t0, 8);
        for (int64_t o0 = job.oBegin; o0 < job.oEnd; o0 += 8) {
            TransposeOut8(a, outC, t0, rows, o0);
        }
    }
}

AVX2_FMA void TileAvx2(const TileJob& job, const TileArgs& a) {
    TileTransposed<Vec8, 8>(job, a);
}

// Rows r[0..16) become columns.
AVX512_TARGET __attribute__((always_inline)) inline void Transpose16(__m512 r[16]) {
    __m512 t[16];
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
    }
    // u[4g + m] holds, in its 128-bit lane l, column 4l + m of rows 4g .. 4g + 3.
    __m512 u[16];
    for (int g = 0; g < 16; g += 4) {
        u[g] = _mm512_shuffle_ps(t[g], t[g + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[g + 1] = _mm512_shuffle_ps(t[g], t[g + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[g + 2] = _mm512_shuffle_ps(t[g + 1], t[g + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[g + 3] = _mm512_shuffle_ps(t[g + 1], t[g + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int m = 0; m < 4; ++m) {
        const __m512 even = _mm512_shuffle_f32x4(u[m], u[4 + m], 0x88);
        const __m512 odd = _mm512_shuffle_f32x4(u[m], u[4 + m], 0xdd);
        const __m512 evenHigh = _mm512_shuffle_f32x4(u[8 + m], u[12 + m], 0x88);
        const __m512 oddHigh = _mm512_shuffle_f32x4(u[8 + m], u[12 + m], 0xdd);
        r[m] = _mm512_shuffle_f32x4(even, evenHigh, 0x88);
        r[8 + m] = _mm512_shuffle_f32x4(even, evenHigh, 0xdd);
        r[4 + m] = _mm512_shuffle_f32x4(odd, oddHigh, 0x88);
        r[12 + m] = _mm512_shuffle_f32x4(odd, oddHigh, 0xdd);
    }
}

// Whole groups of sixteen channels through 16 × 16 transposes, a last group of eight through
// the 8 × 8 ones.
AVX512_TARGET void TileAvx512(const TileJob& job, const TileArgs& a) {
    const int64_t inC = a.inChannels;
    const int64_t outC = job.outChannels;
    if (inC % 8 != 0 || outC % 8 != 0) {
        TileScalar<Vec16, 16>(job, a);
        return;
    }
    const int64_t width = TileWidth(a.count);
    const int64_t inWhole = inC / 16 * 16;
    const int64_t outWhole = job.oBegin + (job.oEnd - job.oBegin) / 16 * 16;
    __m512 r[16];
    for (int64_t t0 = 0; t0 < width; t0 += 16) {
        const int64_t rows = std::min<int64_t>(a.count - t0, 16);
        for (int64_t i0 = 0; i0 < inWhole; i0 += 16) {
            for (int k = 0; k < 16; ++k) {
                r[k] = k < rows ? _mm512_loadu_ps(a.in + (t0 + k) * inC + i0) : _mm512_setzero_ps();
            }
            Transpose16(r);
            for (int k = 0; k < 16; ++k) _mm512_storeu_ps(a.tileIn + (i0 + k) * TILE + t0, r[k]);
        }
        if (inWhole < inC) {
            TransposeIn8(a, t0, std::min<int64_t>(rows, 8), inWhole);
            TransposeIn8(a, t0 + 8, std::max<int64_t>(rows - 8, 0), inWhole);
        }
    }
    MultiplyTileOf<Vec16, 16>(job, a.tileIn, a.tileOut, a.count);
    const __m512 convLo = _mm512_set1_ps(a.conv.lo), convHi = _mm512_set1_ps(a.conv.hi);
    const __m512 addLo = _mm512_set1_ps(a.add.lo), addHi = _mm512_set1_ps(a.add.hi);
    for (int64_t t0 = 0; t0 < a.count; t0 += 16) {
        const int64_t rows = std::min<int64_t>(a.count - t0, 16);
        for (int64_t o0 = job.oBegin; o0 < outWhole; o0 += 16) {
            for (int k = 0; k < 16; ++k) r[k] = _mm512_loadu_ps(a.tileOut + (o0 + k) * TILE + t0);
            Transpose16(r);
            for (int k = 0; k < rows; ++k) {
                __m512 v = _mm512_min_ps(_mm512_max_ps(r[k], convLo), convHi);
                if (a.residual != nullptr) {
                    v = _mm512_add_ps(v, _mm512_loadu_ps(a.residual + (t0 + k) * outC + o0));
                    v = _mm512_min_ps(_mm512_max_ps(v, addLo), addHi);
                }
                _mm512_storeu_ps(a.out + (t0 + k) * outC + o0, v);
            }
        }
        if (outWhole < job.oEnd) {
            TransposeOut8(a, outC, t0, std::min<int64_t>(rows, 8), outWhole);
            if (rows > 8) TransposeOut8(a, outC, t0 + 8, rows - 8, outWhole);
        }
    }
}
#endif

using TileFn = void (*)(const TileJob&, const TileArgs&);

TileFn TileFnFor(IsaLevel isa) {
#if defined(__x86_64__)
    if (isa >= IsaLevel::AVX512) return TileAvx512;
    if (isa >= IsaLevel::AVX2) return TileAvx2;
#elif defined(__aarch64__) && defined(__ARM_NEON)
    (void)isa;
    return TileNeon;
#else
    (void)isa;
#endif
    return TilePortable;
}

constexpr size_t CACHE_LINE = 64;
// Non-zeros a row and chunk below which rows count as short (on average).
constexpr int64_t SHORT_ROW = 8;

// A part's items not taken yet, [front, back), in one word so that its owner (from the front)
// and the other threads (from the back) take each item exactly once.
uint64_t PackRange(int64_t front, int64_t back) {
    return static_cast<uint64_t>(back) << 32 | static_cast<uint64_t>(front);
}

bool TakeItem(uint64_t& counter, bool fromFront, int64_t& item) {
    std::atomic_ref<uint64_t> range(counter);
    uint64_t seen = range.load(std::memory_order_relaxed);
    uint64_t left;
    do {
        const int64_t front = static_cast<int64_t>(seen & 0xffffffffu);
        const int64_t back = static_cast<int64_t>(seen >> 32);
        if (front >= back) return false;
        item = fromFront ? front : back - 1;
        left = fromFront ? PackRange(front + 1, back) : PackRange(front, back - 1);
    } while (!range.compare_exchange_weak(seen, left, std::memory_order_relaxed));
    return true;
}

// How a layer's work is cut for `parts` threads. Each part takes an equal share of the pixels in
// whole tiles and a short last one, so every thread computes about as many columns. A layer of
// one tile or less would give narrow tiles, which pay the weights' loads for few columns: its
// output channels are shared instead (each part transposes the whole input tile).
struct TilePlan {
    int64_t pixels, outChannels;
    int64_t pixelParts, tilesPerPart, tiles;
    int64_t outputParts, outputAlign;

    int64_t TileStart(int64_t tile) const {
        const int64_t part = tile / tilesPerPart, within = tile % tilesPerPart;
        const int64_t partStart = pixels * part / pixelParts;
        const int64_t partEnd = pixels * (part + 1) / pixelParts;
        return std::min(partEnd, partStart + within * TILE);
    }
    int64_t OutputStart(int64_t part) const {
        const int64_t blocks = outChannels / outputAlign;
        return part == outputParts ? outChannels : blocks * part / outputParts * outputAlign;
    }
};

TilePlan PlanTiles(int64_t pixels, int64_t outChannels, int64_t parts) {
    TilePlan plan{pixels, outChannels, 1, 1, 1, 1, 1};
    if (parts > 1 && pixels <= TILE) {
        plan.outputAlign = outChannels % 16 == 0 ? 16 : outChannels % 8 == 0 ? 8 : 1;
        plan.outputParts = std::min(parts, outChannels / plan.outputAlign);
    } else {
        plan.pixelParts = std::min(parts, (pixels + GROUP - 1) / GROUP);
    }
    const int64_t largestPart = (pixels + plan.pixelParts - 1) / plan.pixelParts;
    plan.tilesPerPart = (largestPart + TILE - 1) / TILE;
    plan.tiles = plan.pixelParts * plan.tilesPerPart;
    return plan;
}

}  // namespace

double Density(std::span<const float> values) {
    if (values.empty()) return 0.0;
    const auto nonZero =
            std::count_if(values.begin(), values.end(), [](float v) { return v != 0.0f; });
    return static_cast<double>(nonZero) / static_cast<double>(values.size());
}

std::optional<SparsePointwiseConv> SparsePointwiseConv::Pack(std::span<const float> weights,
        const float* bias, int64_t outChannels, int64_t inChannels, IsaLevel isa) {
    // Input channels are stored in 16 bits; row starts in 32.
    if (outChannels <= 0 || inChannels <= 0 || inChannels > 65536 ||
            outChannels * inChannels > (int64_t{1} << 32) ||
            static_cast<int64_t>(weights.size()) != outChannels * inChannels) {
        return std::nullopt;
    }
    if (Density(weights) > MAX_DENSITY) return std::nullopt;
    SparsePointwiseConv conv;
    conv.isa_ = std::min(isa, KernelIsa());
    conv.inChannels_ = inChannels;
    conv.outChannels_ = outChannels;
    conv.chunks_ = (inChannels + CHUNK - 1) / CHUNK;
    conv.rowStart_.reserve(conv.chunks_ * outChannels + 1);
    conv.rowStart_.push_back(0);
    for (int64_t c = 0; c < conv.chunks_; ++c) {
        const int64_t first = c * CHUNK;
        const int64_t last = std::min(inChannels, first + CHUNK);
        for (int64_t o = 0; o < outChannels; ++o) {
            for (int64_t i = first; i < last; ++i) {
                const float w = weights[o * inChannels + i];
                if (w == 0.0f) continue;
                conv.values_.push_back(w);
                conv.channels_.push_back(static_cast<uint16_t>(i));
            }
            conv.rowStart_.push_back(static_cast<uint32_t>(conv.values_.size()));
        }
    }
    if (bias != nullptr) {
        conv.bias_.assign(bias, bias + outChannels);
    } else {
        conv.bias_.assign(static_cast<size_t>(outChannels), 0.0f);
    }
    return conv;
}

size_t SparsePointwiseConv::PackedBytes() const {
    return values_.size() * sizeof(float) + channels_.size() * sizeof(uint16_t) +
            rowStart_.size() * sizeof(uint32_t) + bias_.size() * sizeof(float);
}

size_t SparsePointwiseConv::ScratchBytes(int parts) const {
    const size_t perPart = static_cast<size_t>(inChannels_ + outChannels_) * TILE * sizeof(float);
    // Each part's tiles and the cache line of its item counter; slack to start on a line.
    return static_cast<size_t>(std::max(parts, 1)) * (perPart + CACHE_LINE) + CACHE_LINE;
}

void SparsePointwiseConv::Run(const float* input, float* output, const float* residual,
        int64_t pixels, ClampRange conv, ClampRange add, KernelThreadPool* pool, int parts,
        void* scratch) const {
    if (pixels <= 0) return;
    const int64_t groups = (pixels + COLUMN_GROUP - 1) / COLUMN_GROUP;
    const int64_t used = PlanParts(parts, std::max(groups, outChannels_ / 8), NonZeros() * pixels);
    const TilePlan plan = PlanTiles(pixels, outChannels_, used);
    const bool shortRows = NonZeros() < SHORT_ROW * outChannels_ * chunks_;
    const TileFn tileFn = TileFnFor(isa_);
    const int64_t inC = inChannels_;
    const int64_t outC = outChannels_;
    const size_t perPartScratch = static_cast<size_t>(inC + outC) * TILE;
    const auto address = reinterpret_cast<uintptr_t>(scratch);
    float* base = reinterpret_cast<float*>((address + 63) & ~uintptr_t{63});
    auto runTile = [&](int64_t item, float* tileIn) {
        const int64_t tile = item / plan.outputParts, outputPart = item % plan.outputParts;
        const int64_t p0 = plan.TileStart(tile), p1 = plan.TileStart(tile + 1);
        if (p1 <= p0) return;  // a part shorter than the longest
        const TileJob job{values_.data(), channels_.data(), rowStart_.data(), bias_.data(), outC,
                chunks_, shortRows, plan.OutputStart(outputPart), plan.OutputStart(outputPart + 1)};
        const TileArgs args{input + p0 * inC, output + p0 * outC,
                residual != nullptr ? residual + p0 * outC : nullptr, p1 - p0, inC, conv, add,
                tileIn, tileIn + inC * TILE};
        tileFn(job, args);
    };
    // Part k owns items [k * perPart, (k + 1) * perPart): a contiguous run of pixels (or one
    // share of the output channels), taken from the front by the thread that runs part k, the
    // same thread in every layer while the pool hands part k to its thread k, so the activations
    // a thread wrote stay in its own caches for the next layer. A thread done with its own part
    // takes the others' last items from the back, so a core slowed down by other work holds
    // nobody up and only the few items at the end of a part move between cores.
    const int64_t items = plan.tiles * plan.outputParts;
    const int64_t itemParts = plan.pixelParts * plan.outputParts;
    const int64_t perPart = items / itemParts;
    if (itemParts == 1) {
        for (int64_t item = 0; item < items; ++item) runTile(item, base);
        return;
    }
    uint64_t* counters =
            reinterpret_cast<uint64_t*>(base + static_cast<size_t>(parts) * perPartScratch);
    constexpr size_t COUNTER_STRIDE = CACHE_LINE / sizeof(uint64_t);
    for (int64_t part = 0; part < itemParts; ++part) {
        counters[part * COUNTER_STRIDE] = PackRange(part * perPart, (part + 1) * perPart);
    }
    ParallelFor(pool, itemParts, 1, [&](int64_t begin, int64_t end) {
        float* tileIn = base + static_cast<size_t>(begin) * perPartScratch;
        int64_t item = 0;
        for (int64_t part = begin; part < end; ++part) {
            while (TakeItem(counters[part * COUNTER_STRIDE], true, item)) runTile(item, tileIn);
        }
        for (int64_t other = 1; other < itemParts; ++other) {
            uint64_t& counter = counters[(begin + other) % itemParts * COUNTER_STRIDE];
            while (TakeItem(counter, false, item)) runTile(item, tileIn);
        }
    });
}

}  // namespace engine::tflite::fast
