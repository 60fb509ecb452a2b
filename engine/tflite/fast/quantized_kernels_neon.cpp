// NEON 8-bit convolution kernels (see quantized_kernels_neon.h). Empty on other processors.

#include "engine/tflite/fast/quantized_kernels_neon.h"

#if defined(__aarch64__) && defined(__ARM_NEON)

#include <arm_neon.h>
#include <sys/auxv.h>

#include <asm/hwcap.h>
#include <algorithm>
#include <cstring>

#include "engine/tflite/fast/work_split.h"
#include "engine/tflite/kernels/quantization_util.h"

namespace engine::tflite::fast::qkernels {
namespace {

// GemmTaskPlan gets this as its tile height, so a group starts at a multiple of 4 pixels and a
// shorter tile can occur only at the end of the last group.
constexpr int64_t TILE_ROWS = 4;  // output pixels per GEMM micro-tile (16 vectors of sums)
constexpr int64_t BLOCK = 16;     // output channels per GEMM block

// Requantizes 4 int32 sums with their bias and scale as the reference does: float(acc + bias) *
// scale, clamped, rounded to nearest even, plus the output zero point.
inline int32x4_t Requantize4(int32x4_t acc, const int32_t* bias, const float* scale, float32x4_t lo,
        float32x4_t hi, int32x4_t zeroPoint) {
    // The addition wraps modulo 2^32. The folded bias relies on that: the sum and the bias may
    // each have wrapped, and their total is still right when the true value fits int32.
    const int32x4_t v = vaddq_s32(acc, vld1q_s32(bias));
    float32x4_t f = vmulq_f32(vcvtq_f32_s32(v), vld1q_f32(scale));
    // The bounds have the output zero point taken off, so clamping comes before it is added back:
    // with output minimum 0 and zero point 3, lo is -3 and the smallest result is -3 + 3 = 0.
    f = vminq_f32(vmaxq_f32(f, lo), hi);
    // vcvtnq rounds ties to even, so 2.5 gives 2 and 3.5 gives 4. Another rounding mode would
    // change output bytes.
    return vaddq_s32(vcvtnq_s32_f32(f), zeroPoint);
}

// Eight requantized values to bytes; they are inside the output range, so narrowing is exact.
inline uint8x8_t NarrowBytes(int32x4_t a, int32x4_t b) {
    // vmovn keeps the low half of each lane, which serves both output types: 200 ends as byte 0xC8
    // and -5 as 0xFB.
    return vreinterpret_u8_s8(vmovn_s16(vcombine_s16(vmovn_s32(a), vmovn_s32(b))));
}

// Reads exactly 8 bytes. Unsigned ones are zero-extended to at most 255, so viewing them as int16
// changes no value.
template <bool U8>
inline int16x8_t Widen8(const uint8_t* p) {
    const uint8x8_t bytes = vld1_u8(p);
    return U8 ? vreinterpretq_s16_u16(vmovl_u8(bytes)) : vmovl_s8(vreinterpret_s8_u8(bytes));
}

template <bool U8>
inline int16_t WidenOne(uint8_t v) {
    // The inner int8_t cast brings in the sign: byte 0xFF becomes 255 for uint8 activations and -1
    // for int8.
    return U8 ? static_cast<int16_t>(v) : static_cast<int16_t>(static_cast<int8_t>(v));
}

// Widens n bytes to int16; reads and writes nothing past n.
template <bool U8>
void WidenRow(const uint8_t* in, int64_t n, int16_t* out) {
    // Steps of 16, then 8, then single bytes keep each access within n: 27 bytes go as 16 + 8 + 3.
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint8x16_t bytes = vld1q_u8(in + i);
        if constexpr (U8) {
            vst1q_s16(out + i, vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(bytes))));
            vst1q_s16(out + i + 8, vreinterpretq_s16_u16(vmovl_high_u8(bytes)));
        } else {
            const int8x16_t s = vreinterpretq_s8_u8(bytes);
            vst1q_s16(out + i, vmovl_s8(vget_low_s8(s)));
            vst1q_s16(out + i + 8, vmovl_high_s8(s));
        }
    }
    for (; i + 8 <= n; i += 8) vst1q_s16(out + i, Widen8<U8>(in + i));
    for (; i < n; ++i) out[i] = WidenOne<U8>(in[i]);
}

// The window of each of `rows` output pixels from `first` on into panel rows of `stride` values:
// copy(from, n, to) converts a run of input bytes, `pad` stands where the window leaves the
// input, 0 after the window's k values (they meet zero weights).
template <typename T, typename Copy>
void GatherWindows(const GemmConv& c, const uint8_t* input, int64_t first, int64_t rows,
        int64_t stride, T pad, Copy copy, T* panel) {
    // Input columns from the first tap to the last, gaps included: 3 taps at dilation 2 span 5
    // columns.
    const int64_t windowW = (c.filterW - 1) * c.dilationW + 1;
    // Splits the flat pixel index into column, row and image. With outW = 5 and outH = 4, pixel 27
    // is column 2 of row 1 in image 1, since 20 + 5 + 2 = 27.
    int64_t ox = first % c.outW;
    int64_t oy = (first / c.outW) % c.outH;
    int64_t b = first / (c.outW * c.outH);
    for (int64_t r = 0; r < rows; ++r) {
        T* row = panel + r * stride;
        T* at = row;
        // The window's top left corner in the input; padding can make either coordinate negative.
        const int64_t iy0 = oy * c.strideH - c.padTop, ix0 = ox * c.strideW - c.padLeft;
        const bool columnsInside = ix0 >= 0 && ix0 + windowW <= c.inW;
        for (int64_t ky = 0; ky < c.filterH; ++ky) {
            const int64_t iy = iy0 + ky * c.dilationH;
            const bool rowInside = iy >= 0 && iy < c.inH;
            const uint8_t* line = input + (b * c.inH + iy) * c.inW * c.inC;
            // Dilated taps are not neighbours in the input, so the single copy needs dilationW of
            // 1 as well as a window row fully inside.
            if (rowInside && columnsInside && c.dilationW == 1) {
                // The window's row is one run of filterW * inC input bytes.
                copy(line + ix0 * c.inC, c.filterW * c.inC, at);
                // The tap loop below, which otherwise advances `at`, is skipped by the continue,
                // so the step is made here.
                at += c.filterW * c.inC;
                continue;
            }
            for (int64_t kx = 0; kx < c.filterW; ++kx, at += c.inC) {
                const int64_t ix = ix0 + kx * c.dilationW;
                // The pad value stands for the input zero point. The bias already has zero point *
                // sum(w) taken off for the whole window, so a padded tap must still contribute its
                // share for the two to cancel.
                if (!rowInside || ix < 0 || ix >= c.inW) {
                    std::fill(at, at + c.inC, pad);
                } else {
                    copy(line + ix * c.inC, c.inC, at);
                }
            }
        }
        // Clears the filler that rounds k up to the stride: k = 9 leaves one value in a 16-bit row
        // of 10 and three in an 8-bit row of 12. The panel is reused between groups, so old values
        // would otherwise remain there.
        std::fill(row + c.k, row + stride, T{0});
        // Moves on to the next output pixel, carrying from column to row to image, so one group
        // may run across row and image ends.
        if (++ox == c.outW) {
            ox = 0;
            if (++oy == c.outH) {
                oy = 0;
                ++b;
            }
        }
    }
}

// The 16-bit panel: 2 * kPairs values a row, the input zero point as the padding.
template <bool U8>
void GatherRows(
        const GemmConv& c, const uint8_t* input, int64_t first, int64_t rows, int16_t* panel) {
    const bool pointwise = c.filterH == 1 && c.filterW == 1 && c.padTop == 0 && c.padLeft == 0;
    // An odd k rules out the straight copy: with k = 3 the panel rows are 4 values apart while the
    // input pixels are 3 apart, so later rows would be shifted.
    if (pointwise && c.strideH == 1 && c.strideW == 1 && c.k % 2 == 0) {
        // Consecutive pixels read consecutive input rows: the panel is the input widened.
        WidenRow<U8>(input + first * c.inC, rows * c.inC, panel);
        return;
    }
    GatherWindows(c, input, first, rows, c.kPairs * 2, static_cast<int16_t>(c.inputZeroPoint),
            WidenRow<U8>, panel);
}

// Requantizes ROWS rows of one 16-channel block's sums and stores the block's `valid` channels.
template <int ROWS>
inline __attribute__((always_inline)) void StoreTileRows(const GemmConv& c,
        const int32x4_t (&acc)[TILE_ROWS][4], int64_t block, uint8_t* out, int64_t valid) {
    // Bias and scale are read 16 to a block even when fewer channels are valid, so both arrays
    // must be filled up to whole blocks.
    const int32_t* bias = c.stage.bias.data() + block * BLOCK;
    const float* scale = c.stage.scale.data() + block * BLOCK;
    const float32x4_t lo = vdupq_n_f32(c.stage.lo), hi = vdupq_n_f32(c.stage.hi);
    const int32x4_t zp = vdupq_n_s32(c.stage.zeroPoint);
#pragma GCC unroll 4
    for (int r = 0; r < ROWS; ++r) {
        int32x4_t q[4];
        for (int j = 0; j < 4; ++j) {
            q[j] = Requantize4(acc[r][j], bias + 4 * j, scale + 4 * j, lo, hi, zp);
        }
        const uint8x16_t bytes = vcombine_u8(NarrowBytes(q[0], q[1]), NarrowBytes(q[2], q[3]));
        // `out` already points at the block's first channel; successive pixels lie outC bytes
        // apart.
        uint8_t* o = out + r * c.outC;
        // A full 16-byte store in a short block would run into the next pixel. With outC = 20 the
        // second block has 4 valid channels, and the other 12 bytes would overwrite the next
        // pixel's first channels, which block 0 has already written.
        if (valid == BLOCK) {
            vst1q_u8(o, bytes);
        } else {
            uint8_t tmp[BLOCK];
            vst1q_u8(tmp, bytes);
            std::memcpy(o, tmp, static_cast<size_t>(valid));
        }
    }
}

// acc[r][0..3] += x[r][k] * w[k][0..15] for ROWS rows; x lane LANE of xs[r] holds x[r][k].
template <int ROWS, int LANE>
inline __attribute__((always_inline)) void MultiplyAddLane(
        int32x4_t (&acc)[TILE_ROWS][4], const int16_t* w, const int16x4_t (&xs)[TILE_ROWS]) {
    // The 16 channels' weights for one k are loaded once and serve each of the ROWS rows.
    const int16x8_t w0 = vld1q_s16(w), w1 = vld1q_s16(w + 8);
#pragma GCC unroll 4
    for (int r = 0; r < ROWS; ++r) {
        acc[r][0] = vmlal_lane_s16(acc[r][0], vget_low_s16(w0), xs[r], LANE);
        acc[r][1] = vmlal_high_lane_s16(acc[r][1], w0, xs[r], LANE);
        acc[r][2] = vmlal_lane_s16(acc[r][2], vget_low_s16(w1), xs[r], LANE);
        acc[r][3] = vmlal_high_lane_s16(acc[r][3], w1, xs[r], LANE);
    }
}

// ROWS gathered rows times one 16-channel block of weights.
template <int ROWS>
void GemmTile(const GemmConv& c, const int16_t* rows, int64_t block, uint8_t* out, int64_t valid) {
    // The weights are read as [block][k][16 channels], with k running to 2 * kPairs. This differs
    // from the paired AVX2 order given at the field, and PackNeonDotGemm indexes them the same
    // way.
    const int64_t depth = c.kPairs * 2;  // the row stride too
    const int16_t* w = c.weights.data() + block * depth * BLOCK;
    int32x4_t acc[TILE_ROWS][4];
#pragma GCC unroll 4
    for (int r = 0; r < TILE_ROWS; ++r) {
        for (int j = 0; j < 4; ++j) acc[r][j] = vdupq_n_s32(0);
    }
    int64_t k = 0;
    int16x4_t xs[TILE_ROWS];
    // Each pass loads four activations per row and uses them as lanes 0 to 3 against four
    // consecutive 16-channel weight rows.
    for (; k + 4 <= depth; k += 4, w += 4 * BLOCK) {
#pragma GCC unroll 4
        for (int r = 0; r < ROWS; ++r) xs[r] = vld1_s16(rows + r * depth + k);
        MultiplyAddLane<ROWS, 0>(acc, w, xs);
        MultiplyAddLane<ROWS, 1>(acc, w + BLOCK, xs);
        MultiplyAddLane<ROWS, 2>(acc, w + 2 * BLOCK, xs);
        MultiplyAddLane<ROWS, 3>(acc, w + 3 * BLOCK, xs);
    }
    // depth is even, so either nothing or exactly two values remain: depth 10 takes two passes of
    // 4 and leaves 2. Loading four here would read beyond the row, and for the last row possibly
    // beyond the panel.
    if (k < depth) {
        // The last pair: the row's two values in lanes 0 and 1.
#pragma GCC unroll 4
        for (int r = 0; r < ROWS; ++r) {
            int32_t pair;
            std::memcpy(&pair, rows + r * depth + k, sizeof(pair));
            // The pair is repeated in lanes 2 and 3, which the two calls below do not use.
            xs[r] = vreinterpret_s16_s32(vdup_n_s32(pair));
        }
        MultiplyAddLane<ROWS, 0>(acc, w, xs);
        MultiplyAddLane<ROWS, 1>(acc, w + BLOCK, xs);
    }
    StoreTileRows<ROWS>(c, acc, block, out, valid);
}

// The 8-bit GEMM on dot products. A panel row is kQuads * 4 int8 values: the window's
// activations (uint8 ones minus 128), the shifted input zero point where the window leaves the
// input, 0 past k.
#define QK_DOT __attribute__((target("arch=armv8.2-a+dotprod")))

// Flipping the top bit of a uint8 value equals subtracting 128: 200 (0xC8) becomes 72 (0x48) and 0
// becomes -128. int8 values pass unchanged.
template <bool U8>
inline int8_t ShiftedByte(uint8_t v) {
    return static_cast<int8_t>(U8 ? v ^ 0x80 : v);
}

// Gives the same result as ShiftedByte on each of n bytes and touches nothing past n; int8 input
// is a plain copy.
template <bool U8>
void CopyShifted(const uint8_t* in, int64_t n, int8_t* out) {
    int64_t i = 0;
    if constexpr (U8) {
        const uint8x16_t flip = vdupq_n_u8(0x80);
        for (; i + 16 <= n; i += 16) {
            vst1q_s8(out + i, vreinterpretq_s8_u8(veorq_u8(vld1q_u8(in + i), flip)));
        }
        for (; i < n; ++i) out[i] = ShiftedByte<true>(in[i]);
    } else {
        std::memcpy(out, in, static_cast<size_t>(n));
    }
}

// The padding value goes through the same conversion as the input bytes, so a padded tap equals an
// input byte at the zero point: a uint8 zero point of 128 is stored as 0, an int8 one of -5 stays
// -5.
template <bool U8>
void GatherDotRows(
        const GemmConv& c, const uint8_t* input, int64_t first, int64_t rows, int8_t* panel) {
    GatherWindows(c, input, first, rows, c.kQuads * 4,
            ShiftedByte<U8>(static_cast<uint8_t>(c.inputZeroPoint)), CopyShifted<U8>, panel);
}

// acc[r][0..3] += the dot products of quad LANE of xs[r] with the 16 channels' quads at w.
template <int ROWS, int LANE>
QK_DOT inline __attribute__((always_inline)) void DotLane(
        int32x4_t (&acc)[TILE_ROWS][4], const int8_t* w, const int8x16_t (&xs)[TILE_ROWS]) {
    // One quad of weights takes 64 bytes: 16 channels with 4 consecutive weights each, so each
    // vector covers 4 channels.
    const int8x16_t w0 = vld1q_s8(w), w1 = vld1q_s8(w + 16);
    const int8x16_t w2 = vld1q_s8(w + 32), w3 = vld1q_s8(w + 48);
#pragma GCC unroll 4
    for (int r = 0; r < ROWS; ++r) {
        // Each int32 lane gains the sum of one channel's 4 weights times the 4 activations of the
        // chosen quad, so one instruction covers four steps of k for 4 channels.
        acc[r][0] = vdotq_laneq_s32(acc[r][0], w0, xs[r], LANE);
        acc[r][1] = vdotq_laneq_s32(acc[r][1], w1, xs[r], LANE);
        acc[r][2] = vdotq_laneq_s32(acc[r][2], w2, xs[r], LANE);
        acc[r][3] = vdotq_laneq_s32(acc[r][3], w3, xs[r], LANE);
    }
}

// The dot-product counterpart of GemmTile. It ends in the same StoreTileRows, with no step for the
// uint8 shift of 128, because PackNeonDotGemm has put that correction into the bias.
template <int ROWS>
QK_DOT void DotTile(
        const GemmConv& c, const int8_t* rows, int64_t block, uint8_t* out, int64_t valid) {
    const int64_t stride = c.kQuads * 4;
    const int8_t* w = c.weightBytes.data() + block * c.kQuads * BLOCK * 4;
    int32x4_t acc[TILE_ROWS][4];
#pragma GCC unroll 4
    for (int r = 0; r < TILE_ROWS; ++r) {
        for (int j = 0; j < 4; ++j) acc[r][j] = vdupq_n_s32(0);
    }
    int8x16_t xs[TILE_ROWS];
    int64_t q = 0;
    // Four quads are 16 activations, one full vector per row.
    for (; q + 4 <= c.kQuads; q += 4, w += 4 * BLOCK * 4) {
#pragma GCC unroll 4
        for (int r = 0; r < ROWS; ++r) xs[r] = vld1q_s8(rows + r * stride + q * 4);
        DotLane<ROWS, 0>(acc, w, xs);
        DotLane<ROWS, 1>(acc, w + BLOCK * 4, xs);
        DotLane<ROWS, 2>(acc, w + 2 * BLOCK * 4, xs);
        DotLane<ROWS, 3>(acc, w + 3 * BLOCK * 4, xs);
    }
    // Up to three quads remain, taken one at a time with 4-byte reads that stay inside the row:
    // kQuads = 7 gives one pass of four and three single ones.
    for (; q < c.kQuads; ++q, w += BLOCK * 4) {
#pragma GCC unroll 4
        for (int r = 0; r < ROWS; ++r) {
            int32_t quad;
            std::memcpy(&quad, rows + r * stride + q * 4, sizeof(quad));
            xs[r] = vreinterpretq_s8_s32(vdupq_n_s32(quad));
        }
        DotLane<ROWS, 0>(acc, w, xs);
    }
    StoreTileRows<ROWS>(c, acc, block, out, valid);
}

// The tiles of `rows` gathered rows (of `stride` values, 16-bit or, with DOT, 8-bit) over
// channel blocks [blockBegin, blockEnd).
template <bool DOT, typename T>
void Tiles(const GemmConv& c, const T* panel, int64_t stride, int64_t firstPixel, int64_t rows,
        int64_t blockBegin, int64_t blockEnd, uint8_t* output) {
    for (int64_t block = blockBegin; block < blockEnd; ++block) {
        // Channels that exist in this block: 16, or fewer in the last one, such as 4 for block 1
        // of outC = 20.
        const int64_t valid = std::min<int64_t>(BLOCK, c.outC - block * BLOCK);
        for (int64_t r = 0; r < rows; r += TILE_ROWS) {
            const T* a = panel + r * stride;
            uint8_t* out = output + (firstPixel + r) * c.outC + block * BLOCK;
            // Turns the row count into a template argument, so the tile kernels have fixed loop
            // bounds they can unroll.
            const auto tile = [&]<int ROWS>() {
                if constexpr (DOT) {
                    DotTile<ROWS>(c, a, block, out, valid);
                } else {
                    GemmTile<ROWS>(c, a, block, out, valid);
                }
            };
            // Ten rows run as tiles of 4, 4 and 2. The default case means one row, since r < rows
            // holds here.
            switch (std::min<int64_t>(TILE_ROWS, rows - r)) {
                case 4:
                    tile.template operator()<4>();
                    break;
                case 3:
                    tile.template operator()<3>();
                    break;
                case 2:
                    tile.template operator()<2>();
                    break;
                default:
                    tile.template operator()<1>();
                    break;
            }
        }
    }
}

// Each task gathers its pixel group into the part's own panel, then multiplies it with the task's
// channel blocks. Tasks differ in pixels or in blocks and StoreTileRows writes valid channels
// only, so parts write separate output bytes and need no locking.
template <bool U8>
void RunGemm(const GemmConv& c, const uint8_t* input, uint8_t* output, void* scratch,
        KernelThreadPool* pool) {
    // With 20 pixels, groups of 8, 8 parts and 6 blocks there are 3 groups. Each is split min(6,
    // ceil(8 / 3)) = 3 ways, giving 9 tasks of two blocks each.
    const GemmTaskPlan plan(c, TILE_ROWS);
    const size_t panelValues = c.PanelValues();
    ForParts(pool, plan.parts(), plan.tasks(), [&](int part, int64_t begin, int64_t end) {
        int16_t* panel = static_cast<int16_t*>(scratch) + part * panelValues;
        // The byte panel shares the 16-bit panel's memory. A byte row never needs more room: k = 9
        // takes 12 bytes against 20.
        auto* bytePanel = reinterpret_cast<int8_t*>(panel);
        // Filled weightBytes select the dot-product path; PackNeonDotGemm leaves them empty when
        // the 16-bit weights must be used.
        const bool dot = !c.weightBytes.empty();
        // Tasks of one group are numbered consecutively, so remembering the last group gathered
        // avoids repeating the work for its other channel blocks. -1 matches no group.
        int64_t packedGroup = -1;
        for (int64_t task = begin; task < end; ++task) {
            const GemmTask t = plan[task];
            if (dot) {
                if (t.group != packedGroup) {
                    GatherDotRows<U8>(c, input, t.firstRow, t.rows, bytePanel);
                    packedGroup = t.group;
                }
                Tiles<true>(c, bytePanel, c.kQuads * 4, t.firstRow, t.rows, t.blockBegin,
                        t.blockEnd, output);
                continue;
            }
            if (t.group != packedGroup) {
                GatherRows<U8>(c, input, t.firstRow, t.rows, panel);
                packedGroup = t.group;
            }
            Tiles<false>(
                    c, panel, c.kPairs * 2, t.firstRow, t.rows, t.blockBegin, t.blockEnd, output);
        }
    });
}

// Every channel of one output pixel, from the tap pointers `taps`.
template <bool U8>
void DwPixel(
        const DepthwiseConv& c, const uint8_t* const* taps, uint8_t* out, QuantizedRange range) {
    // `tail` is read here as [tap][channel] over all channels from 0 on, not just those past the
    // last block of 8, and the bias and scale are in plain channel order.
    const int16_t* w = c.tail.data();
    const int32_t* bias = c.stage.bias.data();
    const float* scale = c.stage.scale.data();
    const float32x4_t lo = vdupq_n_f32(c.stage.lo), hi = vdupq_n_f32(c.stage.hi);
    const int32x4_t zp = vdupq_n_s32(c.stage.zeroPoint);
    int64_t ch = 0;
    // 19 channels run as two vector steps of 8 and three scalar ones.
    for (; ch + 8 <= c.channels; ch += 8) {
        int32x4_t accLo = vdupq_n_s32(0), accHi = vdupq_n_s32(0);
        for (int64_t t = 0; t < c.taps; ++t) {
            const int16x8_t x = Widen8<U8>(taps[t] + ch);
            const int16x8_t wt = vld1q_s16(w + t * c.channels + ch);
            accLo = vmlal_s16(accLo, vget_low_s16(x), vget_low_s16(wt));
            accHi = vmlal_high_s16(accHi, x, wt);
        }
        const int32x4_t qLo = Requantize4(accLo, bias + ch, scale + ch, lo, hi, zp);
        const int32x4_t qHi = Requantize4(accHi, bias + ch + 4, scale + ch + 4, lo, hi, zp);
        vst1_u8(out + ch, NarrowBytes(qLo, qHi));
    }
    // The scalar path must give the same bytes as the vector one. It takes `range`, whose bounds
    // include the output zero point, where lo and hi exclude it.
    for (; ch < c.channels; ++ch) {
        int32_t acc = 0;
        for (int64_t t = 0; t < c.taps; ++t) {
            acc = AccumulateAdd(acc, WidenOne<U8>(taps[t][ch]) * int32_t{w[t * c.channels + ch]});
        }
        const int32_t q =
                RequantizeFloat(AccumulateAdd(acc, bias[ch]), scale[ch], c.stage.zeroPoint, range);
        out[ch] = static_cast<uint8_t>(q);
    }
}

// Works out the tap pointers for each output pixel in rows [rowBegin, rowEnd), counted through all
// images, and leaves the arithmetic to DwPixel.
template <bool U8>
void DwRows(const DepthwiseConv& c, const uint8_t* input, uint8_t* output, int64_t rowBegin,
        int64_t rowEnd) {
    // A fixed array on the stack, so c.taps must not exceed MAX_DEPTHWISE_TAPS; nothing checks it
    // here.
    const uint8_t* taps[MAX_DEPTHWISE_TAPS];
    // Adds the zero point back to the clamp bounds: lo = -3 with zero point 3 gives a lower bound
    // of 0.
    const QuantizedRange range{static_cast<int32_t>(c.stage.lo) + c.stage.zeroPoint,
            static_cast<int32_t>(c.stage.hi) + c.stage.zeroPoint};
    const int64_t windowH = (c.filterH - 1) * c.dilationH + 1;
    const int64_t windowW = (c.filterW - 1) * c.dilationW + 1;
    for (int64_t row = rowBegin; row < rowEnd; ++row) {
        // Rows are numbered across the batch: with outH = 4, row 6 is row 2 of image 1.
        const int64_t b = row / c.outH, oy = row % c.outH;
        const int64_t iy0 = oy * c.strideH - c.padTop;
        const bool rowInside = iy0 >= 0 && iy0 + windowH <= c.inH;
        for (int64_t ox = 0; ox < c.outW; ++ox) {
            const int64_t ix0 = ox * c.strideW - c.padLeft;
            // With the whole window inside the input, the precomputed offsets from its corner give
            // the tap pointers without a bounds test per tap.
            if (rowInside && ix0 >= 0 && ix0 + windowW <= c.inW) {
                const uint8_t* base = input + ((b * c.inH + iy0) * c.inW + ix0) * c.channels;
                for (int64_t t = 0; t < c.taps; ++t) taps[t] = base + c.tapOffsets[t];
            } else {
                // Taps are numbered row by row through the filter, and the weights in `tail` and
                // tapOffsets must follow the same order.
                int64_t t = 0;
                for (int64_t ky = 0; ky < c.filterH; ++ky) {
                    const int64_t iy = iy0 + ky * c.dilationH;
                    for (int64_t kx = 0; kx < c.filterW; ++kx, ++t) {
                        const int64_t ix = ix0 + kx * c.dilationW;
                        // A tap outside the input points at a row of zero point bytes, so DwPixel
                        // needs no special case and the bias correction cancels it.
                        taps[t] = (iy < 0 || iy >= c.inH || ix < 0 || ix >= c.inW)
                                ? c.zeroRow.data()
                                : input + ((b * c.inH + iy) * c.inW + ix) * c.channels;
                    }
                }
            }
            DwPixel<U8>(c, taps, output + ((b * c.outH + oy) * c.outW + ox) * c.channels, range);
        }
    }
}

}  // namespace

// The dot-product tiles are compiled for an instruction set extension that not every 64-bit Arm
// processor has, and running them without it would fault. The kernel's capability bits are read
// once, on the first call.
bool NeonHasDotProduct() {
    static const bool has = (getauxval(AT_HWCAP) & HWCAP_ASIMDDP) != 0;
    return has;
}

// Repacks finished 16-bit weights as bytes for the dot-product path. It reads the weights, changes
// the bias and then drops the weights, so it must run once, after both are packed and before the
// first run.
void PackNeonDotGemm(GemmConv& c) {
    // Cleared before the early returns, so that a layer that cannot use bytes keeps its 16-bit
    // weights and RunGemm takes that path.
    c.weightBytes.clear();
    c.kQuads = 0;
    if (!NeonHasDotProduct()) return;
    const int64_t depth = c.kPairs * 2;
    // Weights have their zero point removed and may no longer fit int8: a uint8 weight of 255 with
    // zero point 100 is 155. One such value keeps the whole layer on 16 bits.
    for (int16_t w : c.weights) {
        if (w < -128 || w > 127) return;
    }
    c.kQuads = (c.k + 3) / 4;
    // The zero fill covers the unused end of the last quad: k = 9 needs 3 quads, and 3 of their 12
    // weights per channel stay 0.
    c.weightBytes.assign(static_cast<size_t>(c.blocks * c.kQuads * BLOCK * 4), 0);
    for (int64_t block = 0; block < c.blocks; ++block) {
        for (int64_t lane = 0; lane < BLOCK; ++lane) {
            int64_t sum = 0;
            for (int64_t i = 0; i < c.k; ++i) {
                const int16_t w =
                        c.weights[static_cast<size_t>((block * depth + i) * BLOCK + lane)];
                sum += w;
                // Moves from one weight per channel and k to four consecutive weights per channel:
                // in block 0, lane 2, i = 5 falls in quad 1 at ((0 + 1) * 16 + 2) * 4 + 1 = 73.
                const int64_t at = ((block * c.kQuads + i / 4) * BLOCK + lane) * 4 + i % 4;
                c.weightBytes[static_cast<size_t>(at)] = static_cast<int8_t>(w);
            }
            // uint8 activations enter as x - 128: add back 128 * sum(w), wrapping as int32 does.
            if (c.u8) {
                // For x = 200 and w = 3 the tile sums 72 * 3 = 216, and 128 * 3 = 384 brings it
                // back to 600. This comes on top of the input zero point's share already in the
                // bias.
                auto& bias = c.stage.bias[static_cast<size_t>(block * BLOCK + lane)];
                bias = static_cast<int32_t>(
                        static_cast<uint32_t>(bias) + static_cast<uint32_t>(128 * sum));
            }
        }
    }
    // The bytes now replace the 16-bit weights, so GemmTile can no longer run on this layer.
    c.weights.clear();
    c.weights.shrink_to_fit();
}

// Signedness matters only when activations are read; the output stage writes the same low bytes
// for both types.
void RunNeonGemm(const GemmConv& c, const uint8_t* input, uint8_t* output, void* scratch,
        KernelThreadPool* pool) {
    if (c.u8) {
        RunGemm<true>(c, input, output, scratch, pool);
    } else {
        RunGemm<false>(c, input, output, scratch, pool);
    }
}

// Splits the output rows of all images among the parts. Each row is written by one part, and the
// tap pointers live on its stack, so no scratch buffer is needed.
void RunNeonDepthwise(
        const DepthwiseConv& c, const uint8_t* input, uint8_t* output, KernelThreadPool* pool) {
    ForParts(pool, c.parts, c.batches * c.outH, [&](int, int64_t begin, int64_t end) {
        if (c.u8) {
            DwRows<true>(c, input, output, begin, end);
        } else {
            DwRows<false>(c, input, output, begin, end);
        }
    });
}

}  // namespace engine::tflite::fast::qkernels

#else

namespace engine::tflite::fast::qkernels {

// Lets the question be asked on other processors too; the pack and run functions are defined only
// in the NEON branch.
bool NeonHasDotProduct() {
    return false;
}

}  // namespace engine::tflite::fast::qkernels

#endif  // __aarch64__ && __ARM_NEON
