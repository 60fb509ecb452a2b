// The VNNI 8-bit GEMMs: windows gathered as unsigned bytes, vpdpbusd micro-kernels (AVX-512:
// 6 pixels × 64 channels; AVX-VNNI, 256-bit VEX: 6 pixels × 16 channels) and the reference's
// float output stage. Both read one packing and share the tiling and the run's split. Every
// vector function carries its own target attribute; the packing and the split are portable.

#include "engine/tflite/fast/quantized_gemm_vnni.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "engine/tflite/fast/work_split.h"
#include "engine/tflite/fast/x86_intrinsics.h"

#if defined(__x86_64__)
#define QK_VNNI __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vnni")))
#define QK_AVX_VNNI __attribute__((target("avx2,fma,avxvnni")))
#endif

namespace engine::tflite::fast::qkernels {
namespace {

constexpr int64_t BLOCK = 16;              // output channels of one vector of sums
constexpr int MAX_ROWS = 6;                // output pixels per micro-tile
constexpr size_t PANEL_BYTES = 24 * 1024;  // gathered rows kept in L1 across channel blocks

uint32_t Wrap(int64_t v) {
    return static_cast<uint32_t>(v);
}

int64_t RowBytes(const GemmConv& c) {
    return c.kQuads * 4;
}

// Pointwise, stride 1, whole quads: a pixel's input row is its gathered row.
bool PointwiseWholeQuads(const GemmConv& c) {
    return c.filterH == 1 && c.filterW == 1 && c.strideH == 1 && c.strideW == 1 && c.padTop == 0 &&
            c.padLeft == 0 && c.k % 4 == 0;
}

// The input rows are the panel: unsigned input.
[[maybe_unused]] bool ReadsInputDirectly(const GemmConv& c) {
    return c.u8 && PointwiseWholeQuads(c);
}

// The panel is the input + 128 in one pass: int8 input whose rows need no sums.
[[maybe_unused]] bool FlipsInputInBulk(const GemmConv& c) {
    return !c.u8 && PointwiseWholeQuads(c) && c.weightShift == 0;
}

size_t PanelBytes(const GemmConv& c) {
    // The rows, their sums, and alignment slack.
    return static_cast<size_t>(c.groupRows * RowBytes(c) + c.groupRows * 4 + 64);
}

#if defined(__x86_64__)

constexpr int MAX_BLOCKS = 4;  // channel blocks per micro-tile (24 sums in registers)

__attribute__((always_inline)) inline __mmask64 FirstBytes(int64_t n) {
    return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}

// The sum of n unsigned bytes.
QK_VNNI int32_t SumBytes(const uint8_t* row, int64_t n) {
    __m512i total = _mm512_setzero_si512();
    for (int64_t i = 0; i < n; i += 64) {
        const __m512i v = _mm512_maskz_loadu_epi8(FirstBytes(n - i), row + i);
        total = _mm512_add_epi64(total, _mm512_sad_epu8(v, _mm512_setzero_si512()));
    }
    return static_cast<int32_t>(_mm512_reduce_add_epi64(total));
}

// n int8 bytes + 128 as unsigned bytes.
QK_VNNI void FlipBytes(const uint8_t* from, uint8_t* to, int64_t n) {
    for (int64_t i = 0; i < n; i += 64) {
        const __mmask64 m = FirstBytes(n - i);
        const __m512i v = _mm512_maskz_loadu_epi8(m, from + i);
        _mm512_mask_storeu_epi8(to + i, m, _mm512_xor_si512(v, _mm512_set1_epi8(-128)));
    }
}

namespace gather512 {
using ByteSum = __m512i;

// Copies a run of n input bytes into a panel row as unsigned bytes (int8 values + 128) and adds
// their sum to `total`. The values stay in registers: reading the row back after masked stores
// would stall on store forwarding.
template <bool U8>
QK_VNNI __attribute__((always_inline)) inline void CopyRun(
        uint8_t* to, const uint8_t* from, int64_t n, ByteSum& total) {
    for (int64_t i = 0; i < n; i += 64) {
        const __mmask64 m = FirstBytes(n - i);
        __m512i v = _mm512_maskz_loadu_epi8(m, from + i);
        if constexpr (!U8)
            v = _mm512_maskz_mov_epi8(m, _mm512_xor_si512(v, _mm512_set1_epi8(-128)));
        _mm512_mask_storeu_epi8(to + i, m, v);
        total = _mm512_add_epi64(total, _mm512_sad_epu8(v, _mm512_setzero_si512()));
    }
}

// n bytes of `value` (already unsigned) into a panel row, their sum added to `total`.
QK_VNNI __attribute__((always_inline)) inline void FillRun(
        uint8_t* to, uint8_t value, int64_t n, ByteSum& total) {
    for (int64_t i = 0; i < n; i += 64) {
        const __m512i v = _mm512_maskz_mov_epi8(
                FirstBytes(n - i), _mm512_set1_epi8(static_cast<char>(value)));
        _mm512_mask_storeu_epi8(to + i, FirstBytes(n - i), v);
        total = _mm512_add_epi64(total, _mm512_sad_epu8(v, _mm512_setzero_si512()));
    }
}

// n zero bytes (the last quad's missing ones).
QK_VNNI __attribute__((always_inline)) inline void ZeroRun(uint8_t* to, int64_t n) {
    _mm512_mask_storeu_epi8(to, FirstBytes(n), _mm512_setzero_si512());
}

QK_VNNI __attribute__((always_inline)) inline ByteSum NewSum() {
    return _mm512_setzero_si512();
}

QK_VNNI __attribute__((always_inline)) inline int64_t SumOf(const ByteSum& total) {
    return _mm512_reduce_add_epi64(total);
}

#define QK_GATHER_TARGET QK_VNNI
#include "engine/tflite/fast/quantized_gather_bytes.inc"
#undef QK_GATHER_TARGET
}  // namespace gather512

// The micro-kernel's steps over compile-time indices (folds, not loops: GCC keeps arrays that
// loops index in memory, and the sums must stay in registers). Sum i is row i / BLOCKS times
// block i % BLOCKS.
template <size_t... R>
QK_VNNI __attribute__((always_inline)) inline void BroadcastQuads(
        __m512i* x, const uint8_t* rows, int64_t stride, std::index_sequence<R...>) {
    auto quad = [](const uint8_t* p) {
        int32_t q;
        std::memcpy(&q, p, sizeof(q));
        return q;
    };
    ((x[R] = _mm512_set1_epi32(quad(rows + static_cast<int64_t>(R) * stride))), ...);
}

template <size_t... J>
QK_VNNI __attribute__((always_inline)) inline void LoadBlocks(
        __m512i* w, const int8_t* at, int64_t blockStride, std::index_sequence<J...>) {
    ((w[J] = _mm512_loadu_si512(at + static_cast<int64_t>(J) * blockStride)), ...);
}

// acc += four unsigned bytes of u times four signed bytes of s, per 32-bit lane. In asm: GCC 12
// stores every accumulator of the intrinsic's loop to the stack on each pass.
QK_VNNI __attribute__((always_inline)) inline __m512i Dpbusd(__m512i acc, __m512i u, __m512i s) {
    __asm__("vpdpbusd %2, %1, %0" : "+v"(acc) : "v"(u), "v"(s));
    return acc;
}

// Unsigned activations x times signed weights w.
template <int BLOCKS, size_t... I>
QK_VNNI __attribute__((always_inline)) inline void DotStep(
        __m512i* acc, const __m512i* x, const __m512i* w, std::index_sequence<I...>) {
    ((acc[I] = Dpbusd(acc[I], x[I / BLOCKS], w[I % BLOCKS])), ...);
}

template <int ROWS, int BLOCKS>
QK_VNNI __attribute__((always_inline)) inline void Accumulate(
        const GemmConv& c, const uint8_t* rows, int64_t stride, const int8_t* w, __m512i* acc) {
    const int64_t blockStride = c.kQuads * 64;
    for (int64_t k = 0; k < c.kQuads; ++k) {
        __m512i wv[BLOCKS];
        __m512i x[ROWS];
        LoadBlocks(wv, w + k * 64, blockStride, std::make_index_sequence<BLOCKS>{});
        BroadcastQuads(x, rows + 4 * k, stride, std::make_index_sequence<ROWS>{});
        DotStep<BLOCKS>(acc, x, wv, std::make_index_sequence<ROWS * BLOCKS>{});
    }
}

// The output stage of one 16-channel block, in registers (loaded once per tile: the byte
// stores could alias the stage's vectors, so the compiler would reload them per sum).
struct BlockStage {
    __m512i bias;
    __m512 scale;
    __mmask16 mask;  // channels inside outC
};

struct TileStage {
    __m512 lo, hi;
    __m512i zeroPoint;
    uint32_t weightShift;
    int64_t outC;
};

QK_VNNI __attribute__((always_inline)) inline BlockStage LoadBlockStage(
        const GemmConv& c, int64_t channel) {
    const int64_t valid = std::min<int64_t>(BLOCK, c.outC - channel);
    return {_mm512_loadu_si512(c.stage.bias.data() + channel),
            _mm512_loadu_ps(c.stage.scale.data() + channel),
            static_cast<__mmask16>((uint32_t{1} << valid) - 1)};
}

// Requantizes sum `acc` (output pixel `row` of the tile) into `out`.
QK_VNNI __attribute__((always_inline)) inline void StoreSum(const TileStage& t, const BlockStage& b,
        __m512i acc, int64_t row, const int32_t* sums, uint8_t* out) {
    __m512i v = _mm512_add_epi32(acc, b.bias);
    if (sums != nullptr) {
        const uint32_t share = t.weightShift * static_cast<uint32_t>(sums[row]);
        v = _mm512_add_epi32(v, _mm512_set1_epi32(static_cast<int32_t>(share)));
    }
    __m512 f = _mm512_mul_ps(_mm512_cvtepi32_ps(v), b.scale);
    f = _mm512_min_ps(_mm512_max_ps(f, t.lo), t.hi);
    // In the output range already: truncating to bytes is exact.
    const __m512i q = _mm512_add_epi32(_mm512_cvtps_epi32(f), t.zeroPoint);
    _mm_mask_storeu_epi8(out + row * t.outC, b.mask, _mm512_cvtepi32_epi8(q));
}

template <int BLOCKS, size_t... I>
QK_VNNI __attribute__((always_inline)) inline void StoreSums(const TileStage& t,
        const BlockStage* blocks, const __m512i* acc, const int32_t* sums, uint8_t* out,
        std::index_sequence<I...>) {
    (StoreSum(t, blocks[I % BLOCKS], acc[I], I / BLOCKS, sums, out + (I % BLOCKS) * BLOCK), ...);
}

template <size_t... J>
QK_VNNI __attribute__((always_inline)) inline void LoadBlockStages(
        BlockStage* blocks, const GemmConv& c, int64_t block, std::index_sequence<J...>) {
    ((blocks[J] = LoadBlockStage(c, (block + static_cast<int64_t>(J)) * BLOCK)), ...);
}

// ROWS rows (`stride` bytes apart) times BLOCKS 16-channel blocks from `block` on, requantized
// into `out` (the first row's output pixel at the first block's channel).
template <int ROWS, int BLOCKS>
QK_VNNI void VnniTile(const GemmConv& c, const uint8_t* rows, int64_t stride, const int32_t* sums,
        int64_t block, uint8_t* out) {
    const int64_t blockStride = c.kQuads * 64;
    const int8_t* w = c.weightBytes.data() + block * blockStride;
    constexpr auto SUMS = std::make_index_sequence<ROWS * BLOCKS>{};
    __m512i acc[ROWS * BLOCKS];
    for (__m512i& a : acc) a = _mm512_setzero_si512();
    Accumulate<ROWS, BLOCKS>(c, rows, stride, w, acc);
    const TileStage stage{_mm512_set1_ps(c.stage.lo), _mm512_set1_ps(c.stage.hi),
            _mm512_set1_epi32(c.stage.zeroPoint), Wrap(c.weightShift), c.outC};
    BlockStage blocks[BLOCKS];
    LoadBlockStages(blocks, c, block, std::make_index_sequence<BLOCKS>{});
    StoreSums<BLOCKS>(stage, blocks, acc, sums, out, SUMS);
}

using TileFn = void (*)(
        const GemmConv&, const uint8_t*, int64_t, const int32_t*, int64_t, uint8_t*);

template <size_t... R, size_t... B>
constexpr auto MakeTileTable(std::index_sequence<R...>, std::index_sequence<B...>) {
    std::array<std::array<TileFn, MAX_BLOCKS>, MAX_ROWS> table{};
    auto row = [&]<size_t ROW>() {
        ((table[ROW][B] = &VnniTile<static_cast<int>(ROW + 1), static_cast<int>(B + 1)>), ...);
    };
    (row.template operator()<R>(), ...);
    return table;
}

const auto TILE_TABLE =
        MakeTileTable(std::make_index_sequence<MAX_ROWS>{}, std::make_index_sequence<MAX_BLOCKS>{});

QK_VNNI void VnniTiles(const GemmConv& c, const uint8_t* rows, const int32_t* sums,
        int64_t firstPixel, int64_t count, int64_t blockBegin, int64_t blockEnd, uint8_t* output) {
    const int64_t stride = RowBytes(c);
    for (int64_t block = blockBegin; block < blockEnd; block += MAX_BLOCKS) {
        const int64_t blocks = std::min<int64_t>(MAX_BLOCKS, blockEnd - block);
        for (int64_t r = 0; r < count; r += MAX_ROWS) {
            const int64_t tileRows = std::min<int64_t>(MAX_ROWS, count - r);
            TILE_TABLE[tileRows - 1][blocks - 1](c, rows + r * stride, stride,
                    sums != nullptr ? sums + r : nullptr, block,
                    output + (firstPixel + r) * c.outC + block * BLOCK);
        }
    }
}

// The AVX-512 build's steps, for RunVnniWith.
struct Vnni512 {
    template <bool U8>
    static void Gather(const GemmConv& c, const uint8_t* input, int64_t first, int64_t rows,
            uint8_t* panel, int32_t* sums) {
        gather512::GatherBytes<U8>(c, input, first, rows, panel, sums);
    }
    static int32_t Sum(const uint8_t* row, int64_t n) { return SumBytes(row, n); }
    static void Flip(const uint8_t* from, uint8_t* to, int64_t n) { FlipBytes(from, to, n); }
    static void Tiles(const GemmConv& c, const uint8_t* rows, const int32_t* sums,
            int64_t firstPixel, int64_t count, int64_t blockBegin, int64_t blockEnd,
            uint8_t* output) {
        VnniTiles(c, rows, sums, firstPixel, count, blockBegin, blockEnd, output);
    }
};

// The AVX-VNNI (256-bit VEX) build: the same panel and packing with 16 registers.

QK_AVX_VNNI inline int64_t Reduce256(__m256i v) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
}

QK_AVX_VNNI int32_t SumBytes256(const uint8_t* row, int64_t n) {
    __m256i total = _mm256_setzero_si256();
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        total = _mm256_add_epi64(total, _mm256_sad_epu8(v, _mm256_setzero_si256()));
    }
    int64_t rest = 0;
    for (; i < n; ++i) rest += row[i];
    return static_cast<int32_t>(Reduce256(total) + rest);
}

QK_AVX_VNNI void FlipBytes256(const uint8_t* from, uint8_t* to, int64_t n) {
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(to + i), _mm256_xor_si256(v, _mm256_set1_epi8(-128)));
    }
    for (; i < n; ++i) to[i] = static_cast<uint8_t>(from[i] ^ 0x80);
}

namespace gather256 {
// Gathered bytes and their sum: whole 32-byte vectors summed by vpsadbw, the rest one by one.
struct ByteSum {
    __m256i vectors;
    int64_t rest = 0;
};

template <bool U8>
QK_AVX_VNNI inline void CopyRun(uint8_t* to, const uint8_t* from, int64_t n, ByteSum& total) {
    int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        if constexpr (!U8) v = _mm256_xor_si256(v, _mm256_set1_epi8(-128));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), v);
        total.vectors = _mm256_add_epi64(total.vectors, _mm256_sad_epu8(v, _mm256_setzero_si256()));
    }
    for (; i < n; ++i) {
        const auto b = static_cast<uint8_t>(U8 ? from[i] : from[i] ^ 0x80);
        to[i] = b;
        total.rest += b;
    }
}

// n bytes of `value` (already unsigned) into a panel row, their sum added to `total`.
QK_AVX_VNNI inline void FillRun(uint8_t* to, uint8_t value, int64_t n, ByteSum& total) {
    std::memset(to, value, static_cast<size_t>(n));
    total.rest += int64_t{value} * n;
}

QK_AVX_VNNI inline void ZeroRun(uint8_t* to, int64_t n) {
    std::memset(to, 0, static_cast<size_t>(n));
}

QK_AVX_VNNI inline ByteSum NewSum() {
    return {_mm256_setzero_si256()};
}

QK_AVX_VNNI inline int64_t SumOf(const ByteSum& total) {
    return Reduce256(total.vectors) + total.rest;
}

#define QK_GATHER_TARGET QK_AVX_VNNI
#include "engine/tflite/fast/quantized_gather_bytes.inc"
#undef QK_GATHER_TARGET
}  // namespace gather256

// acc += four unsigned bytes of u times four signed bytes of s, per 32-bit lane, VEX-encoded
// (the EVEX form needs AVX-512). In asm for the same reason as Dpbusd.
QK_AVX_VNNI __attribute__((always_inline)) inline __m256i Dpbusd256(
        __m256i acc, __m256i u, __m256i s) {
    __asm__("%{vex%} vpdpbusd %2, %1, %0" : "+x"(acc) : "x"(u), "x"(s));
    return acc;
}

template <size_t... R>
QK_AVX_VNNI __attribute__((always_inline)) inline void BroadcastQuads256(
        __m256i* x, const uint8_t* rows, int64_t stride, std::index_sequence<R...>) {
    auto quad = [](const uint8_t* p) {
        int32_t q;
        std::memcpy(&q, p, sizeof(q));
        return q;
    };
    ((x[R] = _mm256_set1_epi32(quad(rows + static_cast<int64_t>(R) * stride))), ...);
}

// Sum i is row i / HALVES times the block's eight channels 8 * (i % HALVES) on.
template <int HALVES, size_t... I>
QK_AVX_VNNI __attribute__((always_inline)) inline void DotStep256(
        __m256i* acc, const __m256i* x, const __m256i* w, std::index_sequence<I...>) {
    ((acc[I] = Dpbusd256(acc[I], x[I / HALVES], w[I % HALVES])), ...);
}

// Requantizes the eight sums of channels 8 * half on of the tile's block.
QK_AVX_VNNI __attribute__((always_inline)) inline __m128i Requantize256(
        const GemmConv& c, __m256i acc, int64_t channel, uint32_t share) {
    __m256i v = _mm256_add_epi32(
            acc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&c.stage.bias[channel])));
    v = _mm256_add_epi32(v, _mm256_set1_epi32(static_cast<int32_t>(share)));
    __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_loadu_ps(&c.stage.scale[channel]));
    f = _mm256_min_ps(_mm256_max_ps(f, _mm256_set1_ps(c.stage.lo)), _mm256_set1_ps(c.stage.hi));
    const __m256i q = _mm256_add_epi32(_mm256_cvtps_epi32(f), _mm256_set1_epi32(c.stage.zeroPoint));
    return _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
}

// Requantizes row R's sums (HALVES vectors from `acc`) into the row's output bytes.
template <int HALVES>
QK_AVX_VNNI __attribute__((always_inline)) inline void StoreRow256(const GemmConv& c,
        const __m256i* acc, int64_t row, const int32_t* sums, int64_t channel, uint8_t* out) {
    const uint32_t share =
            sums != nullptr ? Wrap(c.weightShift) * static_cast<uint32_t>(sums[row]) : 0;
    const __m128i low = Requantize256(c, acc[0], channel, share);
    const __m128i high = HALVES == 2 ? Requantize256(c, acc[HALVES - 1], channel + 8, share)
                                     : _mm_setzero_si128();
    // In the output range already: the saturating packs are exact.
    const __m128i bytes = c.u8 ? _mm_packus_epi16(low, high) : _mm_packs_epi16(low, high);
    uint8_t* o = out + row * c.outC;
    const int64_t valid = std::min<int64_t>(BLOCK, c.outC - channel);
    if (valid == BLOCK) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
    } else {
        alignas(16) uint8_t tmp[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(tmp), bytes);
        std::memcpy(o, tmp, static_cast<size_t>(valid));
    }
}

template <int HALVES, size_t... R>
QK_AVX_VNNI __attribute__((always_inline)) inline void StoreRows256(const GemmConv& c,
        const __m256i* acc, const int32_t* sums, int64_t channel, uint8_t* out,
        std::index_sequence<R...>) {
    (StoreRow256<HALVES>(c, acc + R * HALVES, static_cast<int64_t>(R), sums, channel, out), ...);
}

// ROWS rows times the 16-channel block `block` (its first eight channels when HALVES is 1),
// requantized into `out`.
template <int ROWS, int HALVES>
QK_AVX_VNNI void AvxVnniTile(const GemmConv& c, const uint8_t* rows, int64_t stride,
        const int32_t* sums, int64_t block, uint8_t* out) {
    const int8_t* w = c.weightBytes.data() + block * c.kQuads * 64;
    __m256i acc[ROWS * HALVES];
    for (__m256i& a : acc) a = _mm256_setzero_si256();
    for (int64_t k = 0; k < c.kQuads; ++k) {
        __m256i wv[HALVES];
        __m256i x[ROWS];
        wv[0] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k * 64));
        if constexpr (HALVES == 2) {
            wv[1] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k * 64 + 32));
        }
        BroadcastQuads256(x, rows + 4 * k, stride, std::make_index_sequence<ROWS>{});
        DotStep256<HALVES>(acc, x, wv, std::make_index_sequence<ROWS * HALVES>{});
    }
    const int64_t channel = block * BLOCK;
    StoreRows256<HALVES>(c, acc, sums, channel, out, std::make_index_sequence<ROWS>{});
}

template <size_t... R>
constexpr auto MakeAvxVnniTable(std::index_sequence<R...>) {
    std::array<std::array<TileFn, 2>, MAX_ROWS> table{};
    ((table[R] = {&AvxVnniTile<static_cast<int>(R + 1), 1>,
              &AvxVnniTile<static_cast<int>(R + 1), 2>}),
            ...);
    return table;
}

const auto AVX_VNNI_TABLE = MakeAvxVnniTable(std::make_index_sequence<MAX_ROWS>{});

struct AvxVnni256 {
    template <bool U8>
    static void Gather(const GemmConv& c, const uint8_t* input, int64_t first, int64_t rows,
            uint8_t* panel, int32_t* sums) {
        gather256::GatherBytes<U8>(c, input, first, rows, panel, sums);
    }
    static int32_t Sum(const uint8_t* row, int64_t n) { return SumBytes256(row, n); }
    static void Flip(const uint8_t* from, uint8_t* to, int64_t n) { FlipBytes256(from, to, n); }
    static void Tiles(const GemmConv& c, const uint8_t* rows, const int32_t* sums,
            int64_t firstPixel, int64_t count, int64_t blockBegin, int64_t blockEnd,
            uint8_t* output) {
        const int64_t stride = RowBytes(c);
        for (int64_t block = blockBegin; block < blockEnd; ++block) {
            const int64_t halves = c.outC - block * BLOCK > 8 ? 2 : 1;
            for (int64_t r = 0; r < count; r += MAX_ROWS) {
                const int64_t tileRows = std::min<int64_t>(MAX_ROWS, count - r);
                AVX_VNNI_TABLE[tileRows - 1][halves - 1](c, rows + r * stride, stride,
                        sums != nullptr ? sums + r : nullptr, block,
                        output + (firstPixel + r) * c.outC + block * BLOCK);
            }
        }
    }
};

// The run on either build: pixel groups (and channel blocks when the groups are fewer than the
// parts) split over the parts, each gathering its group's panel once.
template <typename Build, bool U8>
void RunVnniWith(const GemmConv& c, const uint8_t* input, uint8_t* output, void* scratch,
        KernelThreadPool* pool) {
    const int64_t pixels = c.Pixels();
    const int64_t groups = (pixels + c.groupRows - 1) / c.groupRows;
    // With fewer pixel groups than parts, the parts also split the channel blocks.
    const int64_t channelSplit =
            groups >= c.parts ? 1 : std::min<int64_t>(c.blocks, (c.parts + groups - 1) / groups);
    const int64_t tasks = groups * channelSplit;
    const size_t panelBytes = PanelBytes(c);
    const bool direct = ReadsInputDirectly(c), flip = FlipsInputInBulk(c);
    const bool shifted = c.weightShift != 0;
    const int64_t stride = RowBytes(c);
    ForParts(pool, std::min<int>(c.parts, static_cast<int>(tasks)), tasks,
            [&](int part, int64_t begin, int64_t end) {
                auto* base = static_cast<uint8_t*>(scratch) + part * panelBytes;
                auto* sums = reinterpret_cast<int32_t*>(
                        (reinterpret_cast<uintptr_t>(base) + 3) & ~uintptr_t{3});
                uint8_t* panel = reinterpret_cast<uint8_t*>(sums + c.groupRows);
                const uint8_t* rows = panel;
                int64_t packedGroup = -1;
                for (int64_t task = begin; task < end; ++task) {
                    const int64_t group = task / channelSplit, split = task % channelSplit;
                    const int64_t first = group * c.groupRows;
                    const int64_t count = std::min(c.groupRows, pixels - first);
                    if (group != packedGroup) {
                        if (direct) {
                            rows = input + first * stride;
                            if (shifted) {
                                for (int64_t r = 0; r < count; ++r) {
                                    sums[r] = Build::Sum(rows + r * stride, stride);
                                }
                            }
                        } else if (flip) {
                            Build::Flip(input + first * stride, panel, count * stride);
                        } else {
                            Build::template Gather<U8>(
                                    c, input, first, count, panel, shifted ? sums : nullptr);
                        }
                        packedGroup = group;
                    }
                    Build::Tiles(c, rows, shifted ? sums : nullptr, first, count,
                            c.blocks * split / channelSplit, c.blocks * (split + 1) / channelSplit,
                            output);
                }
            });
}

#endif  // __x86_64__

}  // namespace

void PackVnniGemm(GemmConv& c, const std::vector<int32_t>& centred, const int32_t* bias,
        const std::vector<float>& scales, int threads, IsaLevel isa) {
    c.isa = isa;
    c.kQuads = (c.k + 3) / 4;
    c.weights.clear();
    // 8-bit weights minus their zero point span at most 255 values: one shift brings them all
    // into int8 (none when they already are).
    int32_t lowest = 0, highest = 0;
    for (int32_t w : centred) lowest = std::min(lowest, w), highest = std::max(highest, w);
    c.weightShift = std::clamp(0, highest - 127, lowest + 128);
    const int64_t activationShift = c.u8 ? 0 : 128;
    c.weightBytes.assign(static_cast<size_t>(c.blocks * c.kQuads * BLOCK * 4), 0);
    c.stage.bias.assign(static_cast<size_t>(c.blocks * BLOCK), 0);
    c.stage.scale.assign(static_cast<size_t>(c.blocks * BLOCK), 0.0f);
    for (int64_t oc = 0; oc < c.outC; ++oc) {
        const int64_t block = oc / BLOCK, lane = oc % BLOCK;
        int64_t sum = 0;
        for (int64_t i = 0; i < c.k; ++i) {
            const int32_t w = centred[static_cast<size_t>(oc * c.k + i)];
            sum += w;
            const int64_t at = ((block * c.kQuads + i / 4) * BLOCK + lane) * 4 + i % 4;
            c.weightBytes[static_cast<size_t>(at)] =
                    static_cast<int8_t>(static_cast<uint8_t>((w - c.weightShift) & 0xFF));
        }
        const int64_t b = bias != nullptr ? bias[oc] : 0;
        c.stage.bias[static_cast<size_t>(oc)] = static_cast<int32_t>(
                Wrap(b) - Wrap(c.inputZeroPoint + activationShift) * Wrap(sum));
        c.stage.scale[static_cast<size_t>(oc)] = scales[static_cast<size_t>(oc)];
    }
    const int64_t pixels = c.Pixels();
    const int64_t rowBytes = RowBytes(c);
    int64_t rows = static_cast<int64_t>(PANEL_BYTES) / rowBytes / MAX_ROWS * MAX_ROWS;
    const int parts = PartsFor(threads);
    const int64_t perPart = (pixels + parts - 1) / parts;
    rows = std::min(rows, (perPart + MAX_ROWS - 1) / MAX_ROWS * MAX_ROWS);
    c.groupRows = std::max<int64_t>(MAX_ROWS, rows);
    const int64_t groups = (pixels + c.groupRows - 1) / c.groupRows;
    c.parts = PlanParts(parts, groups * c.blocks, pixels * c.outC * c.k);
}

size_t VnniScratchBytes(const GemmConv& c) {
    return static_cast<size_t>(c.parts) * PanelBytes(c);
}

void RunVnniGemm(const GemmConv& c, const uint8_t* input, uint8_t* output, void* scratch,
        KernelThreadPool* pool) {
#if defined(__x86_64__)
    if (c.isa == IsaLevel::AVX_VNNI) {
        if (c.u8) {
            RunVnniWith<AvxVnni256, true>(c, input, output, scratch, pool);
        } else {
            RunVnniWith<AvxVnni256, false>(c, input, output, scratch, pool);
        }
    } else if (c.u8) {
        RunVnniWith<Vnni512, true>(c, input, output, scratch, pool);
    } else {
        RunVnniWith<Vnni512, false>(c, input, output, scratch, pool);
    }
#else
    (void)c, (void)input, (void)output, (void)scratch, (void)pool;
#endif
}

}  // namespace engine::tflite::fast::qkernels
