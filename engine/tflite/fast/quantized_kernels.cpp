// AVX2 8-bit convolution kernels (see quantized_kernels.h). Every vector function carries its
// own target attribute so that the rest of the file stays portable; callers check Supported().

#include "engine/tflite/fast/quantized_kernels.h"

#include <algorithm>
#include <cstring>

#include "engine/tflite/fast/quantized_gemm_vnni.h"
#include "engine/tflite/fast/quantized_kernels_neon.h"
#include "engine/tflite/fast/work_split.h"
#include "engine/tflite/fast/x86_intrinsics.h"
#include "engine/tflite/kernels/quantization_util.h"

#if defined(__x86_64__)
#define QK_AVX2 __attribute__((target("avx2,fma")))
#define QK_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,fma")))
#define QK_HAVE_AVX2 1
#else
#define QK_HAVE_AVX2 0
#endif

namespace engine::tflite::fast::qkernels {
namespace {

constexpr int64_t TILE_ROWS = 4;  // output pixels per GEMM micro-tile (8 sums in registers)
constexpr int64_t BLOCK = 16;     // output channels per GEMM block
constexpr size_t PANEL_BYTES = 16 * 1024;  // gathered rows kept in L1 across the channel blocks
constexpr int64_t MIN_VNNI_DEPTH = 32;     // gathered row length from which VNNI is faster

uint32_t Wrap(int64_t v) {
    return static_cast<uint32_t>(v);
}

int32_t Weight(const void* weights, bool u8, int64_t i, int32_t zeroPoint) {
    const int32_t w =
            u8 ? static_cast<const uint8_t*>(weights)[i] : static_cast<const int8_t*>(weights)[i];
    return w - zeroPoint;
}

#if QK_HAVE_AVX2

// Requantizes 8 int32 sums with their bias and scale as the reference does.
QK_AVX2 inline __m256i Requantize8(__m256i acc, const int32_t* bias, const float* scale, __m256 lo,
        __m256 hi, __m256i zeroPoint) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bias));
    const __m256i v = _mm256_add_epi32(acc, b);
    __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_loadu_ps(scale));
    f = _mm256_min_ps(_mm256_max_ps(f, lo), hi);
    return _mm256_add_epi32(_mm256_cvtps_epi32(f), zeroPoint);
}

QK_AVX2 inline __m128i Requantize4(__m128i acc, const int32_t* bias, const float* scale, __m128 lo,
        __m128 hi, __m128i zeroPoint) {
    const __m128i v = _mm_add_epi32(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bias)));
    __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_loadu_ps(scale));
    f = _mm_min_ps(_mm_max_ps(f, lo), hi);
    return _mm_add_epi32(_mm_cvtps_epi32(f), zeroPoint);
}

QK_AVX512 inline __m512i Requantize16(__m512i acc, const int32_t* bias, const float* scale,
        __m512 lo, __m512 hi, __m512i zeroPoint) {
    const __m512i v = _mm512_add_epi32(acc, _mm512_loadu_si512(bias));
    __m512 f = _mm512_mul_ps(_mm512_cvtepi32_ps(v), _mm512_loadu_ps(scale));
    f = _mm512_min_ps(_mm512_max_ps(f, lo), hi);
    return _mm512_add_epi32(_mm512_cvtps_epi32(f), zeroPoint);
}

template <bool U8>
QK_AVX512 inline __m512i Load32Widened(const void* p) {
    const __m256i bytes = _mm256_loadu_si256(static_cast<const __m256i*>(p));
    return U8 ? _mm512_cvtepu8_epi16(bytes) : _mm512_cvtepi8_epi16(bytes);
}

// Eight int16 values to bytes (saturating; the values are already inside the output range).
template <bool U8>
QK_AVX2 inline __m128i PackBytes(__m128i a, __m128i b) {
    return U8 ? _mm_packus_epi16(a, b) : _mm_packs_epi16(a, b);
}

template <bool U8>
QK_AVX2 inline __m128i Load8Widened(const void* p) {
    const __m128i bytes = _mm_loadl_epi64(static_cast<const __m128i*>(p));
    return U8 ? _mm_cvtepu8_epi16(bytes) : _mm_cvtepi8_epi16(bytes);
}

template <bool U8>
QK_AVX2 inline __m256i Load16Widened(const void* p) {
    const __m128i bytes = _mm_loadu_si128(static_cast<const __m128i*>(p));
    return U8 ? _mm256_cvtepu8_epi16(bytes) : _mm256_cvtepi8_epi16(bytes);
}

// Widens n bytes to int16.
template <bool U8>
QK_AVX2 void WidenRow(const uint8_t* in, int64_t n, int16_t* out) {
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Load16Widened<U8>(in + i));
    }
    for (; i < n; ++i) {
        out[i] =
                U8 ? static_cast<int16_t>(in[i]) : static_cast<int16_t>(static_cast<int8_t>(in[i]));
    }
}

// Widens n bytes to int16 with 16-value stores that may write up to 15 values past n (the
// panel has that slack and later values overwrite them); reads past n only while inside
// [in, end).
template <bool U8>
QK_AVX2 inline void WidenShort(const uint8_t* in, int64_t n, int16_t* out, const uint8_t* end) {
    int64_t i = 0;
    for (; i < n && in + i + 16 <= end; i += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Load16Widened<U8>(in + i));
    }
    for (; i < n; ++i) {
        out[i] =
                U8 ? static_cast<int16_t>(in[i]) : static_cast<int16_t>(static_cast<int8_t>(in[i]));
    }
}

QK_AVX2 inline void FillRow(int16_t* out, int64_t n, int16_t value) {
    const __m256i v = _mm256_set1_epi16(value);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    for (; i < n; ++i) out[i] = value;
}

// Gathers interior pixels of one output row whose window rows are single runs of at most 16
// bytes: one widening load and store a run. `src` is the window of the pixel at column `ox`,
// whose panel row is `row`; at most `pixels` pixels. Returns how many it gathered (at least one);
// the last one's odd value is left to the caller.
template <bool U8>
QK_AVX2 inline int64_t GatherShortRuns(const GemmConv& c, const uint8_t* src,
        const uint8_t* inputEnd, int64_t ox, int64_t pixels, int64_t windowW, int16_t* row) {
    const int64_t stride = c.kPairs * 2;
    const int64_t run = c.filterW * c.inC;
    const int64_t rowStep = c.dilationH * c.inW * c.inC;
    const int64_t lastRun = (c.filterH - 1) * rowStep;
    const int64_t pixelStep = c.strideW * c.inC;
    const int64_t lastOx = std::min(c.outW, (c.inW - windowW + c.padLeft) / c.strideW + 1);
    int64_t count = std::min(pixels, lastOx - ox);
    while (count > 0 && src + (count - 1) * pixelStep + lastRun + 16 > inputEnd) --count;
    if (count == 0) {
        for (int64_t ky = 0; ky < c.filterH; ++ky) {
            WidenShort<U8>(src + ky * rowStep, run, row + ky * run, inputEnd);
        }
        return 1;
    }
    for (int64_t i = 0; i < count; ++i, src += pixelStep, row += stride) {
        for (int64_t ky = 0; ky < c.filterH; ++ky) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + ky * run),
                    Load16Widened<U8>(src + ky * rowStep));
        }
        if (c.k % 2 != 0) row[c.k] = 0;
    }
    return count;
}

// Gathers the window at input row iy0, column ix0 of batch b into one panel row, with the input
// zero point where the window leaves the input.
template <bool U8>
QK_AVX2 inline void GatherWindow(const GemmConv& c, const uint8_t* input, const uint8_t* inputEnd,
        int64_t b, int64_t iy0, int64_t ix0, int64_t windowW, int16_t* row) {
    const auto zx = static_cast<int16_t>(c.inputZeroPoint);
    int16_t* at = row;
    const bool columnsInside = ix0 >= 0 && ix0 + windowW <= c.inW;
    for (int64_t ky = 0; ky < c.filterH; ++ky) {
        const int64_t iy = iy0 + ky * c.dilationH;
        const bool rowInside = iy >= 0 && iy < c.inH;
        const uint8_t* line = input + (b * c.inH + iy) * c.inW * c.inC;
        if (rowInside && columnsInside && c.dilationW == 1) {
            // The window's row is one run of filterW * inC input bytes.
            WidenShort<U8>(line + ix0 * c.inC, c.filterW * c.inC, at, inputEnd);
            at += c.filterW * c.inC;
            continue;
        }
        for (int64_t kx = 0; kx < c.filterW; ++kx, at += c.inC) {
            const int64_t ix = ix0 + kx * c.dilationW;
            if (!rowInside || ix < 0 || ix >= c.inW) {
                FillRow(at, c.inC, zx);
            } else {
                WidenShort<U8>(line + ix * c.inC, c.inC, at, inputEnd);
            }
        }
    }
}

// Gathers the windows of `rows` output pixels from `first` on into the panel (2 * kPairs values
// a row).
template <bool U8>
QK_AVX2 void GatherRows(
        const GemmConv& c, const uint8_t* input, int64_t first, int64_t rows, int16_t* panel) {
    const uint8_t* inputEnd = input + c.batches * c.inH * c.inW * c.inC;
    const int64_t windowW = (c.filterW - 1) * c.dilationW + 1;
    const int64_t stride = c.kPairs * 2;
    const bool pointwise = c.filterH == 1 && c.filterW == 1 && c.padTop == 0 && c.padLeft == 0;
    if (pointwise && c.strideH == 1 && c.strideW == 1 && c.k % 2 == 0) {
        // Consecutive pixels read consecutive input rows: the panel is the input widened.
        WidenRow<U8>(input + first * c.inC, rows * c.inC, panel);
        return;
    }
    const int64_t windowH = (c.filterH - 1) * c.dilationH + 1;
    const bool shortRuns = c.dilationW == 1 && c.filterW * c.inC <= 16;
    int64_t ox = first % c.outW;
    int64_t oy = (first / c.outW) % c.outH;
    int64_t b = first / (c.outW * c.outH);
    for (int64_t r = 0; r < rows; ++r) {
        int16_t* row = panel + r * stride;
        const int64_t iy0 = oy * c.strideH - c.padTop, ix0 = ox * c.strideW - c.padLeft;
        if (pointwise) {
            WidenRow<U8>(input + ((b * c.inH + iy0) * c.inW + ix0) * c.inC, c.inC, row);
        } else if (shortRuns && ix0 >= 0 && ix0 + windowW <= c.inW && iy0 >= 0 &&
                iy0 + windowH <= c.inH) {
            const uint8_t* window = input + ((b * c.inH + iy0) * c.inW + ix0) * c.inC;
            const int64_t count =
                    GatherShortRuns<U8>(c, window, inputEnd, ox, rows - r, windowW, row);
            // The last pixel of the run finishes below; the others are complete.
            row += (count - 1) * stride;
            r += count - 1;
            ox += count - 1;
        } else {
            GatherWindow<U8>(c, input, inputEnd, b, iy0, ix0, windowW, row);
        }
        // The odd value of the last pair meets zero weights; keep it defined.
        if (c.k % 2 != 0) row[c.k] = 0;
        if (++ox == c.outW) {
            ox = 0;
            if (++oy == c.outH) {
                oy = 0;
                ++b;
            }
        }
    }
}

// ROWS gathered rows (stride 2 * kPairs) times one 16-channel block of weights (its first 8
// channels only when HALF).
template <int ROWS, bool U8, bool HALF>
QK_AVX2 void GemmTile(
        const GemmConv& c, const int16_t* rows, int64_t block, uint8_t* out, int64_t valid) {
    const int16_t* w = c.weights.data() + block * c.kPairs * 32;
    const int64_t stride = c.kPairs * 2;
    __m256i acc[ROWS][2];
#pragma GCC unroll 8
    for (int r = 0; r < ROWS; ++r) acc[r][0] = acc[r][1] = _mm256_setzero_si256();
    for (int64_t k = 0; k < c.kPairs; ++k) {
        const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k * 32));
        const __m256i w1 =
                HALF ? w0 : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k * 32 + 16));
#pragma GCC unroll 8
        for (int r = 0; r < ROWS; ++r) {
            int32_t pair;
            std::memcpy(&pair, rows + r * stride + 2 * k, sizeof(pair));
            const __m256i x = _mm256_set1_epi32(pair);
            acc[r][0] = _mm256_add_epi32(acc[r][0], _mm256_madd_epi16(x, w0));
            if constexpr (!HALF) {
                acc[r][1] = _mm256_add_epi32(acc[r][1], _mm256_madd_epi16(x, w1));
            }
        }
    }
    const int32_t* bias = c.stage.bias.data() + block * BLOCK;
    const float* scale = c.stage.scale.data() + block * BLOCK;
    const __m256 lo = _mm256_set1_ps(c.stage.lo), hi = _mm256_set1_ps(c.stage.hi);
    const __m256i zp = _mm256_set1_epi32(c.stage.zeroPoint);
#pragma GCC unroll 8
    for (int r = 0; r < ROWS; ++r) {
        const __m256i q0 = Requantize8(acc[r][0], bias, scale, lo, hi, zp);
        const __m256i q1 = Requantize8(acc[r][1], bias + 8, scale + 8, lo, hi, zp);
        const __m128i h0 =
                _mm_packs_epi32(_mm256_castsi256_si128(q0), _mm256_extracti128_si256(q0, 1));
        const __m128i h1 =
                _mm_packs_epi32(_mm256_castsi256_si128(q1), _mm256_extracti128_si256(q1, 1));
        const __m128i bytes = PackBytes<U8>(h0, h1);
        uint8_t* o = out + r * c.outC;
        if (valid == BLOCK) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
        } else if (valid == 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
        } else {
            alignas(16) uint8_t tmp[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(tmp), bytes);
            std::memcpy(o, tmp, static_cast<size_t>(valid));
        }
    }
}

template <bool U8>
QK_AVX2 void GemmTiles(const GemmConv& c, const int16_t* panel, int64_t firstPixel, int64_t rows,
        int64_t blockBegin, int64_t blockEnd, uint8_t* output) {
    const int64_t stride = c.kPairs * 2;
    for (int64_t block = blockBegin; block < blockEnd; ++block) {
        const int64_t valid = std::min<int64_t>(BLOCK, c.outC - block * BLOCK);
        for (int64_t r = 0; r < rows; r += TILE_ROWS) {
            const int16_t* a = panel + r * stride;
            uint8_t* out = output + (firstPixel + r) * c.outC + block * BLOCK;
            const int64_t tile = std::min<int64_t>(TILE_ROWS, rows - r);
            if (valid <= 8) {
                switch (tile) {
                    case 4:
                        GemmTile<4, U8, true>(c, a, block, out, valid);
                        break;
                    case 3:
                        GemmTile<3, U8, true>(c, a, block, out, valid);
                        break;
                    case 2:
                        GemmTile<2, U8, true>(c, a, block, out, valid);
                        break;
                    default:
                        GemmTile<1, U8, true>(c, a, block, out, valid);
                        break;
                }
                continue;
            }
            switch (tile) {
                case 4:
                    GemmTile<4, U8, false>(c, a, block, out, valid);
                    break;
                case 3:
                    GemmTile<3, U8, false>(c, a, block, out, valid);
                    break;
                case 2:
                    GemmTile<2, U8, false>(c, a, block, out, valid);
                    break;
                default:
                    GemmTile<1, U8, false>(c, a, block, out, valid);
                    break;
            }
        }
    }
}

template <bool U8>
QK_AVX2 void RunGemm(const GemmConv& c, const uint8_t* input, uint8_t* output, void* scratch,
        KernelThreadPool* pool) {
    const GemmTaskPlan plan(c, TILE_ROWS);
    const size_t panelValues = c.PanelValues();
    ForParts(pool, plan.parts(), plan.tasks(), [&](int part, int64_t begin, int64_t end) {
        int16_t* panel = static_cast<int16_t*>(scratch) + part * panelValues;
        int64_t packedGroup = -1;
        for (int64_t task = begin; task < end; ++task) {
            const GemmTask t = plan[task];
            if (t.group != packedGroup) {
                GatherRows<U8>(c, input, t.firstRow, t.rows, panel);
                packedGroup = t.group;
            }
            GemmTiles<U8>(c, panel, t.firstRow, t.rows, t.blockBegin, t.blockEnd, output);
        }
    });
}

#define QK_DW_TARGET QK_AVX2
namespace dw_avx2 {
constexpr bool WIDE = false;
#include "engine/tflite/fast/quantized_depthwise_rows.inc"
}  // namespace dw_avx2
#undef QK_DW_TARGET

#define QK_DW_TARGET QK_AVX512
namespace dw_avx512 {
constexpr bool WIDE = true;
#include "engine/tflite/fast/quantized_depthwise_rows.inc"
}  // namespace dw_avx512
#undef QK_DW_TARGET

#endif  // QK_HAVE_AVX2

// Depthwise weights, per block of 16 channels and pair of taps (t0, t1): 16 int16 for the low
// half (channels 0-3 and 8-11, each as w[t0], w[t1]) and 16 for the high half (4-7, 12-15),
// which is the order unpacklo / unpackhi of two widened 16-channel loads produce. Blocks of 32
// (AVX-512, ahead of the 16-blocks) and of 8 (the channels past the last 16-block) follow the
// same rule per 128-bit lane: lane L of the low half holds channels 8L..8L+3, of the high half
// 8L+4..8L+7. The output stage follows the same channel order.
int64_t DwChannelAt(int64_t lane, int64_t width) {
    const int64_t half = lane / (width / 2), inHalf = lane % (width / 2);
    return 8 * (inHalf / 4) + 4 * half + inHalf % 4;
}

void FillStage(OutputStage& stage, int32_t outputZeroPoint, int32_t outMin, int32_t outMax) {
    stage.zeroPoint = outputZeroPoint;
    stage.lo = static_cast<float>(outMin - outputZeroPoint);
    stage.hi = static_cast<float>(outMax - outputZeroPoint);
}

}  // namespace

bool Supported() {
#if QK_HAVE_AVX2
    return KernelIsaAtLeast(IsaLevel::AVX2);
#else
    return HAVE_NEON_KERNELS;
#endif
}

size_t GemmConv::ScratchBytes() const {
    if (isa > IsaLevel::AVX2) return VnniScratchBytes(*this);  // the VNNI levels
    // 16 values of slack after the last row for the short widening stores.
    return static_cast<size_t>(parts) * PanelValues() * sizeof(int16_t);
}

size_t GemmConv::PanelValues() const {
    return static_cast<size_t>(tilesPerGroup * TILE_ROWS * kPairs * 2 + 16);
}

void PrepareGemmConv(GemmConv& c, const void* weights, int32_t weightZeroPoint, const int32_t* bias,
        const std::vector<float>& scales, int32_t outputZeroPoint, int32_t outMin, int32_t outMax,
        int threads, IsaLevel isa) {
    c.k = c.filterH * c.filterW * c.inC;
    c.kPairs = (c.k + 1) / 2;
    c.blocks = (c.outC + BLOCK - 1) / BLOCK;
    FillStage(c.stage, outputZeroPoint, outMin, outMax);
    // Gathered rows shorter than MIN_VNNI_DEPTH (first layers on 3 channels) spend their time
    // gathering, which the 16-bit path does faster; pointwise layers gather whole pixels.
    const bool pointwise = c.filterH == 1 && c.filterW == 1 && c.strideH == 1 && c.strideW == 1 &&
            c.padTop == 0 && c.padLeft == 0;
    const IsaLevel level = std::min(isa, KernelIsa());
    const bool vnni = level == IsaLevel::AVX512_VNNI ||
            (level == IsaLevel::AVX_VNNI && CpuRuns(IsaLevel::AVX_VNNI));
    if (QK_HAVE_AVX2 && vnni && (c.k >= MIN_VNNI_DEPTH || pointwise)) {
        std::vector<int32_t> centred(static_cast<size_t>(c.outC * c.k));
        for (size_t i = 0; i < centred.size(); ++i) {
            centred[i] = Weight(weights, c.u8, static_cast<int64_t>(i), weightZeroPoint);
        }
        PackVnniGemm(c, centred, bias, scales, threads, level);
        return;
    }
    c.isa = HAVE_NEON_KERNELS ? IsaLevel::SCALAR : IsaLevel::AVX2;
    c.weightBytes.clear();
    c.weights.assign(static_cast<size_t>(c.blocks * c.kPairs * 32), 0);
    c.stage.bias.assign(static_cast<size_t>(c.blocks * BLOCK), 0);
    c.stage.scale.assign(static_cast<size_t>(c.blocks * BLOCK), 0.0f);
    for (int64_t oc = 0; oc < c.outC; ++oc) {
        const int64_t block = oc / BLOCK, lane = oc % BLOCK;
        int64_t sum = 0;
        for (int64_t i = 0; i < c.k; ++i) {
            const int32_t w = Weight(weights, c.u8, oc * c.k + i, weightZeroPoint);
            sum += w;
            const int64_t at = HAVE_NEON_KERNELS
                    ? (block * c.kPairs * 2 + i) * BLOCK + lane
                    : ((block * c.kPairs + i / 2) * BLOCK + lane) * 2 + i % 2;
            c.weights[static_cast<size_t>(at)] = static_cast<int16_t>(w);
        }
        const int64_t b = bias != nullptr ? bias[oc] : 0;
        c.stage.bias[static_cast<size_t>(oc)] =
                static_cast<int32_t>(Wrap(b) - Wrap(c.inputZeroPoint) * Wrap(sum));
        c.stage.scale[static_cast<size_t>(oc)] = scales[static_cast<size_t>(oc)];
    }
    const int64_t pixels = c.Pixels();
    const int64_t tiles = (pixels + TILE_ROWS - 1) / TILE_ROWS;
    const size_t tileBytes = static_cast<size_t>(TILE_ROWS * c.kPairs * 2) * sizeof(int16_t);
    c.tilesPerGroup = std::max<int64_t>(1, static_cast<int64_t>(PANEL_BYTES / tileBytes));
    const int parts = PartsFor(threads);
    c.tilesPerGroup = std::min(c.tilesPerGroup, (tiles + parts - 1) / parts);
    c.tilesPerGroup = std::max<int64_t>(1, c.tilesPerGroup);
    const int64_t groups = (tiles + c.tilesPerGroup - 1) / c.tilesPerGroup;
    c.parts = PlanParts(parts, groups * c.blocks, pixels * c.outC * c.k);
#if defined(__aarch64__) && defined(__ARM_NEON)
    PackNeonDotGemm(c);
#endif
}

void RunGemmConv(
        const GemmConv& c, const void* input, void* output, void* scratch, KernelThreadPool* pool) {
#if QK_HAVE_AVX2
    const auto* in = static_cast<const uint8_t*>(input);
    auto* out = static_cast<uint8_t*>(output);
    if (c.isa != IsaLevel::AVX2) {
        RunVnniGemm(c, in, out, scratch, pool);
    } else if (c.u8) {
        RunGemm<true>(c, in, out, scratch, pool);
    } else {
        RunGemm<false>(c, in, out, scratch, pool);
    }
#elif defined(__aarch64__) && defined(__ARM_NEON)
    RunNeonGemm(
            c, static_cast<const uint8_t*>(input), static_cast<uint8_t*>(output), scratch, pool);
#else
    (void)c, (void)input, (void)output, (void)scratch, (void)pool;
#endif
}

namespace {

// The packing steps of PrepareDepthwiseConv: weights minus their zero point into the kernel's
// lane order, and each channel's output stage next to them.
class DepthwisePacker {
public:
    DepthwisePacker(DepthwiseConv& c, const void* weights, int32_t weightZeroPoint,
            const int32_t* bias, const std::vector<float>& scales)
            : c_(c),
              weights_(weights),
              weightZeroPoint_(weightZeroPoint),
              bias_(bias),
              scales_(scales) {}

    // The 32-, 16- and 8-channel blocks, in the kernel's order.
    void PackBlocks(int64_t blocks16, int64_t blocks8) {
        int64_t packed = 0;
        for (int64_t block = 0; block < c_.blocks32 + blocks16 + blocks8; ++block) {
            const int64_t width = block < c_.blocks32 ? 32
                    : block < c_.blocks32 + blocks16  ? 16
                                                      : 8;
            const int64_t first = block < c_.blocks32
                    ? block * 32
                    : c_.blocks32 * 32 + std::min(block - c_.blocks32, blocks16) * 16;
            auto channelOf = [&](int64_t lane) { return first + DwChannelAt(lane, width); };
            for (int64_t lane = 0; lane < width; ++lane) {
                SetStage(c_.stage, first + lane, channelOf(lane));
            }
            packed = PackBlock(width, channelOf, c_.weights, packed);
        }
    }

    // Eight channels with stride 1: two neighbouring output pixels read neighbouring input
    // pixels at every tap, so one 16-lane block computes both (lane l: channel l % 8).
    void PackPairBlock() {
        c_.pairWeights.clear();
        if (c_.channels != 8 || c_.strideW != 1 || HAVE_NEON_KERNELS) return;
        c_.pairStage = c_.stage;
        c_.pairStage.bias.assign(16, 0);
        c_.pairStage.scale.assign(16, 0.0f);
        auto channelOf = [](int64_t lane) { return DwChannelAt(lane, 16) % 8; };
        for (int64_t lane = 0; lane < 16; ++lane) {
            SetStage(c_.pairStage, lane, channelOf(lane));
        }
        c_.pairWeights.assign(static_cast<size_t>(c_.tapPairs * 32), 0);
        PackBlock(16, channelOf, c_.pairWeights, 0);
    }

    // Channels past the last 8-block, [tap][channel].
    void PackTail(int64_t tailBegin) {
        const int64_t tailChannels = c_.channels - tailBegin;
        for (int64_t ch = tailBegin; ch < c_.channels; ++ch) {
            SetStage(c_.stage, ch, ch);
            for (int64_t t = 0; t < c_.taps; ++t) {
                c_.tail[static_cast<size_t>(t * tailChannels + ch - tailBegin)] =
                        static_cast<int16_t>(W(t, ch));
            }
        }
    }

private:
    int32_t W(int64_t tap, int64_t ch) const {
        return Weight(weights_, c_.u8, tap * c_.channels + ch, weightZeroPoint_);
    }

    // The output stage of channel ch at lane `at` of `stage`.
    void SetStage(OutputStage& stage, int64_t at, int64_t ch) const {
        int64_t sum = 0;
        for (int64_t t = 0; t < c_.taps; ++t) sum += W(t, ch);
        const int64_t b = bias_ != nullptr ? bias_[ch] : 0;
        stage.bias[static_cast<size_t>(at)] =
                static_cast<int32_t>(Wrap(b) - Wrap(c_.inputZeroPoint) * Wrap(sum));
        stage.scale[static_cast<size_t>(at)] = scales_[static_cast<size_t>(ch)];
    }

    // Weights of a `width`-lane block whose lane l computes channel channelOf(l), from `at`
    // in `out`; returns where the next block starts.
    template <typename ChannelOf>
    int64_t PackBlock(
            int64_t width, ChannelOf channelOf, std::vector<int16_t>& out, int64_t at) const {
        for (int64_t p = 0; p < c_.tapPairs; ++p) {
            for (int64_t lane = 0; lane < width; ++lane) {
                const int64_t ch = channelOf(lane);
                for (int64_t j = 0; j < 2; ++j) {
                    const int64_t tap = 2 * p + j;
                    out[static_cast<size_t>(at + lane * 2 + j)] =
                            tap < c_.taps ? static_cast<int16_t>(W(tap, ch)) : int16_t{0};
                }
            }
            at += width * 2;
        }
        return at;
    }

    DepthwiseConv& c_;
    const void* weights_;
    int32_t weightZeroPoint_;
    const int32_t* bias_;
    const std::vector<float>& scales_;
};

// Input offset of each tap from the window's corner.
std::vector<int64_t> DepthwiseTapOffsets(const DepthwiseConv& c) {
    std::vector<int64_t> offsets;
    for (int64_t ky = 0; ky < c.filterH; ++ky) {
        for (int64_t kx = 0; kx < c.filterW; ++kx) {
            offsets.push_back((ky * c.dilationH * c.inW + kx * c.dilationW) * c.channels);
        }
    }
    return offsets;
}

}  // namespace

void PrepareDepthwiseConv(DepthwiseConv& c, const void* weights, int32_t weightZeroPoint,
        const int32_t* bias, const std::vector<float>& scales, int32_t outputZeroPoint,
        int32_t outMin, int32_t outMax, int threads, IsaLevel isa) {
    c.isa = std::min(isa, KernelIsa()) >= IsaLevel::AVX512 ? IsaLevel::AVX512 : IsaLevel::AVX2;
    if (HAVE_NEON_KERNELS) c.isa = IsaLevel::SCALAR;  // every channel in the tail
    c.taps = c.filterH * c.filterW;
    c.tapPairs = (c.taps + 1) / 2;
    c.blocks32 = c.isa >= IsaLevel::AVX512 ? c.channels / 32 : 0;
    const int64_t rest = c.channels - c.blocks32 * 32;
    const int64_t blocks16 = HAVE_NEON_KERNELS ? 0 : rest / 16;
    const int64_t blocks8 = HAVE_NEON_KERNELS ? 0 : (rest % 16) / 8;
    const int64_t tailBegin = c.blocks32 * 32 + blocks16 * 16 + blocks8 * 8;
    FillStage(c.stage, outputZeroPoint, outMin, outMax);
    c.weights.assign(
            static_cast<size_t>((c.blocks32 * 64 + blocks16 * 32 + blocks8 * 16) * c.tapPairs), 0);
    c.tail.assign(static_cast<size_t>((c.channels - tailBegin) * c.taps), 0);
    c.stage.bias.assign(static_cast<size_t>(c.channels), 0);
    c.stage.scale.assign(static_cast<size_t>(c.channels), 0.0f);
    c.zeroRow.assign(static_cast<size_t>(c.channels),
            static_cast<uint8_t>(c.u8 ? c.inputZeroPoint : static_cast<int8_t>(c.inputZeroPoint)));
    DepthwisePacker packer(c, weights, weightZeroPoint, bias, scales);
    packer.PackBlocks(blocks16, blocks8);
    packer.PackPairBlock();
    packer.PackTail(tailBegin);
    c.tapOffsets = DepthwiseTapOffsets(c);
    c.parts = PlanParts(PartsFor(threads), c.batches * c.outH,
            c.batches * c.outH * c.outW * c.channels * c.taps);
}

void RunDepthwiseConv(
        const DepthwiseConv& c, const void* input, void* output, KernelThreadPool* pool) {
#if QK_HAVE_AVX2
    const auto* in = static_cast<const uint8_t*>(input);
    auto* out = static_cast<uint8_t*>(output);
    ForParts(pool, c.parts, c.batches * c.outH, [&](int, int64_t begin, int64_t end) {
        if (c.isa >= IsaLevel::AVX512) {
            if (c.u8) {
                dw_avx512::DwRowsFor<true>(c, in, out, begin, end);
            } else {
                dw_avx512::DwRowsFor<false>(c, in, out, begin, end);
            }
        } else if (c.u8) {
            dw_avx2::DwRowsFor<true>(c, in, out, begin, end);
        } else {
            dw_avx2::DwRowsFor<false>(c, in, out, begin, end);
        }
    });
#elif defined(__aarch64__) && defined(__ARM_NEON)
    RunNeonDepthwise(c, static_cast<const uint8_t*>(input), static_cast<uint8_t*>(output), pool);
#else
    (void)c, (void)input, (void)output, (void)pool;
#endif
}

}  // namespace engine::tflite::fast::qkernels
