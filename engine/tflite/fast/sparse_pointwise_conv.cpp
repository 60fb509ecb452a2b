// Sparse 1 × 1 convolution: packing and the tile loops (AVX-512, AVX2+FMA and a portable build
// of the same vector code, picked when the weights are packed).

#include "engine/tflite/fast/sparse_pointwise_conv.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace engine::tflite::fast {
namespace {

using Vec4 = float __attribute__((vector_size(16)));
using Vec8 = float __attribute__((vector_size(32)));
using Vec16 = float __attribute__((vector_size(64)));
constexpr int64_t LANES = 8;  // of the transposes
constexpr int64_t TILE = SparsePointwiseConv::TILE;

template <typename V>
__attribute__((always_inline)) inline V LoadAs(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
__attribute__((always_inline)) inline void StoreAs(float* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

struct TileJob {
    const float* values;
    const uint16_t* channels;
    const uint32_t* rowStart;
    const float* bias;
    int64_t outChannels;
    int64_t chunks;
};

// tileOut[o][t] = bias[o] + sum over the non-zeros of row o of w * tileIn[i][t], t < USED *
// LANES_OF_V (rows stay TILE apart), on vectors V of LANES_OF_V floats. The input channels go in
// chunks whose tile rows stay in the first-level cache. A row's sums are one chain of dependent
// multiply-adds per vector; with fewer than eight vectors a tile, alternate non-zeros go to a
// second set so that enough chains are in flight to cover the multiply-add latency.
template <typename V, int64_t LANES_OF_V, int N>
__attribute__((always_inline)) inline void MultiplyTile(
        const TileJob& job, const float* __restrict tileIn, float* __restrict tileOut) {
    constexpr bool TWO_SETS = N < 8;
    const uint32_t* rowStart = job.rowStart;
    for (int64_t c = 0; c < job.chunks; ++c, rowStart += job.outChannels) {
        for (int64_t o = 0; o < job.outChannels; ++o) {
            float* out = tileOut + o * TILE;
            V acc[N];
            if (c == 0) {
                for (int v = 0; v < N; ++v) acc[v] = V{} + job.bias[o];
            } else {
                for (int v = 0; v < N; ++v) acc[v] = LoadAs<V>(out + v * LANES_OF_V);
            }
            uint32_t k = rowStart[o];
            const uint32_t end = rowStart[o + 1];
            if constexpr (TWO_SETS) {
                V alt[N];
                for (int v = 0; v < N; ++v) alt[v] = V{};
                for (; k + 1 < end; k += 2) {
                    const float* x0 = tileIn + static_cast<size_t>(job.channels[k]) * TILE;
                    const float* x1 = tileIn + static_cast<size_t>(job.channels[k + 1]) * TILE;
                    const float s0 = job.values[k], s1 = job.values[k + 1];
                    for (int v = 0; v < N; ++v) {
                        acc[v] += s0 * LoadAs<V>(x0 + v * LANES_OF_V);
                        alt[v] += s1 * LoadAs<V>(x1 + v * LANES_OF_V);
                    }
                }
                for (int v = 0; v < N; ++v) acc[v] += alt[v];
            }
            for (; k < end; ++k) {
                const float* x = tileIn + static_cast<size_t>(job.channels[k]) * TILE;
                const float s = job.values[k];
                for (int v = 0; v < N; ++v) acc[v] += s * LoadAs<V>(x + v * LANES_OF_V);
            }
            for (int v = 0; v < N; ++v) StoreAs<V>(out + v * LANES_OF_V, acc[v]);
        }
    }
}

// Columns a tile of `count` pixels computes: the whole tile, or a half or quarter of it for the
// short last tile of a layer.
inline int64_t TileWidth(int64_t count) {
    return count > TILE / 2 ? TILE : count > TILE / 4 ? TILE / 2 : TILE / 4;
}

template <typename V, int64_t LANES_OF_V>
__attribute__((always_inline)) inline void MultiplyTileOf(const TileJob& job,
        const float* __restrict tileIn, float* __restrict tileOut, int64_t count) {
    constexpr int N = static_cast<int>(TILE / LANES_OF_V);
    const int64_t width = TileWidth(count);
    if (width == TILE) {
        MultiplyTile<V, LANES_OF_V, N>(job, tileIn, tileOut);
    } else if (width == TILE / 2) {
        MultiplyTile<V, LANES_OF_V, N / 2>(job, tileIn, tileOut);
    } else {
        MultiplyTile<V, LANES_OF_V, N / 4>(job, tileIn, tileOut);
    }
}

// Columns [from, TileWidth(count)) of tileIn: the pixels up to count one value at a time, zero
// after them.
__attribute__((always_inline)) inline void FillTileColumns(
        const float* in, int64_t inC, int64_t count, int64_t from, float* tileIn) {
    const int64_t width = TileWidth(count);
    for (int64_t i = 0; i < inC; ++i) {
        float* row = tileIn + i * TILE;
        for (int64_t t = from; t < count; ++t) row[t] = in[t * inC + i];
        std::fill(row + std::max(from, count), row + width, 0.0f);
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

// The transposes one value at a time; the missing pixels of a short tile read as zero.
template <typename V, int64_t LANES_OF_V>
__attribute__((always_inline)) inline void TileScalar(const TileJob& job, const TileArgs& a) {
    const int64_t inC = a.inChannels;
    const int64_t outC = job.outChannels;
    FillTileColumns(a.in, inC, a.count, 0, a.tileIn);
    MultiplyTileOf<V, LANES_OF_V>(job, a.tileIn, a.tileOut, a.count);
    for (int64_t t = 0; t < a.count; ++t) {
        for (int64_t o = 0; o < outC; ++o) {
            const float v = Clamp(a.tileOut[o * TILE + t], a.conv);
            a.out[t * outC + o] =
                    a.residual == nullptr ? v : Clamp(v + a.residual[t * outC + o], a.add);
        }
    }
}

void TilePortable(const TileJob& job, const TileArgs& a) {
    TileScalar<Vec4, 4>(job, a);
}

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

// Full tiles move through the transposes eight by eight; short tiles and channel counts that
// are not a multiple of eight take the scalar transposes. The sums run on vectors V.
template <typename V, int64_t LANES_OF_V>
AVX2_FMA __attribute__((always_inline)) inline void TileTransposed(
        const TileJob& job, const TileArgs& a) {
    const int64_t inC = a.inChannels;
    const int64_t outC = job.outChannels;
    if (inC % LANES != 0 || outC % LANES != 0) {
        TileScalar<V, LANES_OF_V>(job, a);
        return;
    }
    // Whole groups of eight pixels through the transposes, the rest one by one (zeros past the
    // end of a short tile).
    const int64_t whole = a.count / LANES * LANES;
    __m256 r[8];
    for (int64_t t0 = 0; t0 < whole; t0 += LANES) {
        for (int64_t i0 = 0; i0 < inC; i0 += LANES) {
            for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(a.in + (t0 + k) * inC + i0);
            Transpose8(r);
            for (int k = 0; k < 8; ++k) _mm256_storeu_ps(a.tileIn + (i0 + k) * TILE + t0, r[k]);
        }
    }
    if (whole < TILE) FillTileColumns(a.in, inC, a.count, whole, a.tileIn);
    MultiplyTileOf<V, LANES_OF_V>(job, a.tileIn, a.tileOut, a.count);
    const __m256 convLo = _mm256_set1_ps(a.conv.lo), convHi = _mm256_set1_ps(a.conv.hi);
    const __m256 addLo = _mm256_set1_ps(a.add.lo), addHi = _mm256_set1_ps(a.add.hi);
    for (int64_t t0 = 0; t0 < whole; t0 += LANES) {
        for (int64_t o0 = 0; o0 < outC; o0 += LANES) {
            for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(a.tileOut + (o0 + k) * TILE + t0);
            Transpose8(r);
            for (int k = 0; k < 8; ++k) {
                __m256 v = _mm256_min_ps(_mm256_max_ps(r[k], convLo), convHi);
                float* out = a.out + (t0 + k) * outC + o0;
                if (a.residual != nullptr) {
                    v = _mm256_add_ps(v, _mm256_loadu_ps(a.residual + (t0 + k) * outC + o0));
                    v = _mm256_min_ps(_mm256_max_ps(v, addLo), addHi);
                }
                _mm256_storeu_ps(out, v);
            }
        }
    }
    for (int64_t t = whole; t < a.count; ++t) {
        for (int64_t o = 0; o < outC; ++o) {
            const float v = Clamp(a.tileOut[o * TILE + t], a.conv);
            a.out[t * outC + o] =
                    a.residual == nullptr ? v : Clamp(v + a.residual[t * outC + o], a.add);
        }
    }
}

AVX2_FMA void TileAvx2(const TileJob& job, const TileArgs& a) {
    TileTransposed<Vec8, 8>(job, a);
}

AVX512_TARGET void TileAvx512(const TileJob& job, const TileArgs& a) {
    TileTransposed<Vec16, 16>(job, a);
}
#endif

using TileFn = void (*)(const TileJob&, const TileArgs&);

TileFn TileFnFor(IsaLevel isa) {
#if defined(__x86_64__)
    if (isa >= IsaLevel::AVX512) return TileAvx512;
    if (isa >= IsaLevel::AVX2) return TileAvx2;
#else
    (void)isa;
#endif
    return TilePortable;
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
    // Slack to start every tile on a cache line.
    return static_cast<size_t>(std::max(parts, 1)) * perPart + 64;
}

void SparsePointwiseConv::Run(const float* input, float* output, const float* residual,
        int64_t pixels, ClampRange conv, ClampRange add, KernelThreadPool* pool, int parts,
        void* scratch) const {
    if (pixels <= 0) return;
    const int64_t tiles = (pixels + TILE - 1) / TILE;
    const int64_t used = std::clamp<int64_t>(parts, 1, tiles);
    const TileFn tileFn = TileFnFor(isa_);
    const TileJob job{values_.data(), channels_.data(), rowStart_.data(), bias_.data(),
            outChannels_, chunks_};
    const int64_t inC = inChannels_;
    const int64_t outC = outChannels_;
    const size_t perPart = static_cast<size_t>(inC + outC) * TILE;
    const auto address = reinterpret_cast<uintptr_t>(scratch);
    float* base = reinterpret_cast<float*>((address + 63) & ~uintptr_t{63});
    // Each part takes a contiguous run of tiles and the scratch slot of its first index.
    ParallelFor(pool, used, 1, [&](int64_t begin, int64_t end) {
        float* tileIn = base + static_cast<size_t>(begin) * perPart;
        float* tileOut = tileIn + inC * TILE;
        const int64_t firstTile = tiles * begin / used;
        const int64_t lastTile = tiles * end / used;
        for (int64_t tile = firstTile; tile < lastTile; ++tile) {
            const int64_t p0 = tile * TILE;
            const TileArgs args{input + p0 * inC, output + p0 * outC,
                    residual != nullptr ? residual + p0 * outC : nullptr,
                    std::min(TILE, pixels - p0), inC, conv, add, tileIn, tileOut};
            tileFn(job, args);
        }
    });
}

}  // namespace engine::tflite::fast
