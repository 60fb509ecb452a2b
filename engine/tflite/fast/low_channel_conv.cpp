// Low-channel convolution: packing and the row loops (AVX-512, AVX2+FMA and a portable build of
// the same vector code, picked when the weights are packed).
//
// A row of output pixels is cut into tiles of P pixels whose window lies inside the input
// (the pixels whose window crosses the left or right edge run one by one with their own column
// range; rows above and below the input are skipped per output row). Output channels past the
// layer's count are zero weights; a pixel's last vector is stored whole (its spill into the
// next pixel is overwritten by that pixel's own store), except on the row's last pixel. One
// output channel takes a dot product per pixel instead: the input channels in the lanes, summed
// at the end, so no lane holds padding.

#include "engine/tflite/fast/low_channel_conv.h"

#include <algorithm>

#include "engine/tflite/fast/float_vectors.h"
#include "engine/tflite/fast/work_split.h"

namespace engine::tflite::fast {
namespace {

struct Job {
    LowChannelConvShape s;
    const float* weights;
    const float* bias;
    const float* input;
    float* output;
    const float* residual;
    ClampRange conv, add;
    // Weights per input channel and filter tap (regular: output channels rounded up to
    // `lanes`, the width of the vectors they are loaded in).
    int64_t paddedOutC;
    int64_t lanes;
    // One output channel: weights in the model's layout, `lanes` across the input channels.
    bool dot;
};

// Per output row: the filter rows that fall inside the input.
struct RowWindow {
    int64_t khBegin, khEnd;
    int64_t inRow0;  // input row of filter row 0 (may be outside)
};

inline int64_t CeilDiv(int64_t a, int64_t b) {
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

inline RowWindow WindowOfRow(const LowChannelConvShape& s, int64_t oy) {
    const int64_t iy0 = oy * s.strideH - s.padTop;
    RowWindow w;
    w.inRow0 = iy0;
    w.khBegin = std::clamp<int64_t>(CeilDiv(-iy0, s.dilationH), 0, s.filterH);
    w.khEnd = std::clamp<int64_t>(CeilDiv(s.inH - iy0, s.dilationH), w.khBegin, s.filterH);
    return w;
}

// Filter columns of output column ox that fall inside the input.
inline void ColumnsOf(const LowChannelConvShape& s, int64_t ox, int64_t& kwBegin, int64_t& kwEnd) {
    const int64_t ix0 = ox * s.strideW - s.padLeft;
    kwBegin = std::clamp<int64_t>(CeilDiv(-ix0, s.dilationW), 0, s.filterW);
    kwEnd = std::clamp<int64_t>(CeilDiv(s.inW - ix0, s.dilationW), kwBegin, s.filterW);
}

// Output columns [lo, hi) whose whole window lies inside the input.
inline void InteriorColumns(const LowChannelConvShape& s, int64_t& lo, int64_t& hi) {
    lo = std::min(s.outW, CeilDiv(s.padLeft, s.strideW));
    const int64_t span = (s.filterW - 1) * s.dilationW;
    // ox * strideW - padLeft + span <= inW - 1
    const int64_t last = s.inW - 1 - span + s.padLeft;
    hi = last < 0 ? 0 : std::min(s.outW, last / s.strideW + 1);
    if (hi < lo) hi = lo;
}

template <typename V>
__attribute__((always_inline)) inline V Clamp(V v, ClampRange r) {
    const V lo = Broadcast<V>(r.lo), hi = Broadcast<V>(r.hi);
    v = v < lo ? lo : v;
    return v > hi ? hi : v;
}

// acc (the conv's sums of one pixel's channels [c0, c0 + LanesOf<V>)) through the activation,
// the residual and its activation into out; `count` lanes are real, all of them may be written
// when `whole`.
template <typename V>
__attribute__((always_inline)) inline void Finish(
        const Job& job, V acc, int64_t pixelOffset, int64_t count, bool whole) {
    constexpr int64_t L = LanesOf<V>;
    V v = Clamp(acc, job.conv);
    float* out = job.output + pixelOffset;
    if (whole) {
        if (job.residual != nullptr) v = Clamp(v + LoadAs<V>(job.residual + pixelOffset), job.add);
        StoreAs<V>(out, v);
        return;
    }
    float lanes[L];
    StoreAs<V>(lanes, v);
    for (int64_t i = 0; i < count; ++i) {
        float value = lanes[i];
        if (job.residual != nullptr) {
            value = std::min(
                    std::max(value + job.residual[pixelOffset + i], job.add.lo), job.add.hi);
        }
        out[i] = value;
    }
}

// ---- regular convolution: NV vectors of output channels per pixel ----

// P pixels from column ox0 (all inside; kwBegin/kwEnd for the one-pixel border case).
template <typename V, int NV, int P>
__attribute__((always_inline)) inline void ConvPixels(const Job& job, int64_t b, int64_t oy,
        const RowWindow& row, int64_t ox0, int64_t kwBegin, int64_t kwEnd) {
    constexpr int64_t L = LanesOf<V>;
    const LowChannelConvShape& s = job.s;
    const int64_t inC = s.inC;
    const int64_t tap = inC * job.paddedOutC;
    V acc[P][NV];
    for (int v = 0; v < NV; ++v) {
        const V bias = LoadAs<V>(job.bias + v * L);
        for (int p = 0; p < P; ++p) acc[p][v] = bias;
    }
    const int64_t pixelStep = s.strideW * inC;
    for (int64_t kh = row.khBegin; kh < row.khEnd; ++kh) {
        const float* inRow =
                job.input + ((b * s.inH + row.inRow0 + kh * s.dilationH) * s.inW) * inC;
        const float* wRow = job.weights + kh * s.filterW * tap;
        for (int64_t kw = kwBegin; kw < kwEnd; ++kw) {
            const float* px = inRow + (ox0 * s.strideW - s.padLeft + kw * s.dilationW) * inC;
            const float* w = wRow + kw * tap;
            for (int64_t ic = 0; ic < inC; ++ic, w += job.paddedOutC) {
                V wv[NV];
                for (int v = 0; v < NV; ++v) wv[v] = LoadAs<V>(w + v * L);
                for (int p = 0; p < P; ++p) {
                    const float x = px[p * pixelStep + ic];
                    for (int v = 0; v < NV; ++v) acc[p][v] += x * wv[v];
                }
            }
        }
    }
    const int64_t outC = s.outC;
    const int64_t rowEnd = ((b * s.outH + oy) * s.outW + s.outW) * outC;
    for (int p = 0; p < P; ++p) {
        const int64_t offset = ((b * s.outH + oy) * s.outW + ox0 + p) * outC;
        for (int v = 0; v < NV; ++v) {
            const int64_t c0 = v * L;
            const int64_t count = std::min<int64_t>(L, outC - c0);
            Finish<V>(job, acc[p][v], offset + c0, count, offset + c0 + L <= rowEnd);
        }
    }
}

// Columns [ox, hi) in tiles of P, the rest in tiles of P / 2, P / 4 ... (a tile of one pixel
// is a chain of dependent multiply-adds per vector: slow, so as few as possible).
// run.template operator()<N>(ox) runs N pixels from ox.
template <int P, typename Run>
__attribute__((always_inline)) inline void InteriorTiles(int64_t ox, int64_t hi, Run&& run) {
    for (; ox + P <= hi; ox += P) run.template operator()<P>(ox);
    if constexpr (P > 1) InteriorTiles<P / 2>(ox, hi, run);
}

// The pixels of one output row in order: those whose window crosses the left edge one by one,
// the inside in tiles (InteriorTiles), then the right edge; [lo, hi) from InteriorColumns.
// pixels.template operator()<N>(ox, kwBegin, kwEnd) runs N pixels from ox on filter columns
// [kwBegin, kwEnd).
template <int P, typename Pixels>
__attribute__((always_inline)) inline void RowTiles(
        const LowChannelConvShape& s, int64_t lo, int64_t hi, Pixels&& pixels) {
    int64_t kwBegin = 0, kwEnd = 0;
    for (int64_t ox = 0; ox < lo; ++ox) {
        ColumnsOf(s, ox, kwBegin, kwEnd);
        pixels.template operator()<1>(ox, kwBegin, kwEnd);
    }
    InteriorTiles<P>(
            lo, hi, [&]<int N>(int64_t ox) __attribute__((always_inline)) {
                pixels.template operator()<N>(ox, int64_t{0}, s.filterW);
            });
    for (int64_t ox = hi; ox < s.outW; ++ox) {
        ColumnsOf(s, ox, kwBegin, kwEnd);
        pixels.template operator()<1>(ox, kwBegin, kwEnd);
    }
}

// RowTiles over output rows [rowBegin, rowEnd); the pixels also get (b, oy, row) first.
template <int P, typename Pixels>
__attribute__((always_inline)) inline void ForEachTile(
        const LowChannelConvShape& s, int64_t rowBegin, int64_t rowEnd, Pixels&& pixels) {
    int64_t lo = 0, hi = 0;
    InteriorColumns(s, lo, hi);
    for (int64_t r = rowBegin; r < rowEnd; ++r) {
        const int64_t b = r / s.outH, oy = r % s.outH;
        const RowWindow row = WindowOfRow(s, oy);
        RowTiles<P>(
                s, lo, hi,
                [&]<int N>(int64_t ox, int64_t kwBegin, int64_t kwEnd)
                        __attribute__((always_inline)) {
                            pixels.template operator()<N>(b, oy, row, ox, kwBegin, kwEnd);
                        });
    }
}

template <typename V, int NV, int P>
__attribute__((always_inline)) inline void ConvRows(
        const Job& job, int64_t rowBegin, int64_t rowEnd) {
    ForEachTile<P>(
            job.s, rowBegin, rowEnd,
            [&]<int N>(int64_t b, int64_t oy, const RowWindow& row, int64_t ox, int64_t kwBegin,
                    int64_t kwEnd) __attribute__((always_inline)) {
                ConvPixels<V, NV, N>(job, b, oy, row, ox, kwBegin, kwEnd);
            });
}

// ---- one output channel: a dot product per pixel ----

// P pixels from column ox0 of a convolution with one output channel: each tap's input
// channels against its weights in vectors V (the channel count is a multiple of the lanes),
// the lanes summed at the end.
template <typename V, int P>
__attribute__((always_inline)) inline void DotPixels(const Job& job, int64_t b, int64_t oy,
        const RowWindow& row, int64_t ox0, int64_t kwBegin, int64_t kwEnd) {
    constexpr int64_t L = LanesOf<V>;
    const LowChannelConvShape& s = job.s;
    const int64_t inC = s.inC;
    V acc[P];
    for (int p = 0; p < P; ++p) acc[p] = V{};
    const int64_t pixelStep = s.strideW * inC;
    for (int64_t kh = row.khBegin; kh < row.khEnd; ++kh) {
        const float* inRow =
                job.input + ((b * s.inH + row.inRow0 + kh * s.dilationH) * s.inW) * inC;
        const float* wRow = job.weights + kh * s.filterW * inC;
        for (int64_t kw = kwBegin; kw < kwEnd; ++kw) {
            const float* px = inRow + (ox0 * s.strideW - s.padLeft + kw * s.dilationW) * inC;
            const float* w = wRow + kw * inC;
            for (int64_t c = 0; c < inC; c += L) {
                const V wv = LoadAs<V>(w + c);
                for (int p = 0; p < P; ++p) acc[p] += LoadAs<V>(px + p * pixelStep + c) * wv;
            }
        }
    }
    for (int p = 0; p < P; ++p) {
        float sum = 0.0f;
        for (int64_t i = 0; i < L; ++i) sum += acc[p][i];
        const int64_t offset = (b * s.outH + oy) * s.outW + ox0 + p;
        float value = std::min(std::max(sum + job.bias[0], job.conv.lo), job.conv.hi);
        if (job.residual != nullptr) {
            value = std::min(std::max(value + job.residual[offset], job.add.lo), job.add.hi);
        }
        job.output[offset] = value;
    }
}

template <typename V, int P>
__attribute__((always_inline)) inline void DotRows(
        const Job& job, int64_t rowBegin, int64_t rowEnd) {
    ForEachTile<P>(
            job.s, rowBegin, rowEnd,
            [&]<int N>(int64_t b, int64_t oy, const RowWindow& row, int64_t ox, int64_t kwBegin,
                    int64_t kwEnd) __attribute__((always_inline)) {
                DotPixels<V, N>(job, b, oy, row, ox, kwBegin, kwEnd);
            });
}

// ---- depthwise: channel vectors against their own weights ----

// P pixels from column ox0 of channels [c0, c0 + lanes); KW / SW: the filter width and stride
// known at compile time (0 = read from the shape).
template <typename V, int P, int KW, int SW>
__attribute__((always_inline)) inline void DepthwisePixels(const Job& job, int64_t b, int64_t oy,
        const RowWindow& row, int64_t ox0, int64_t kwBegin, int64_t kwEnd, int64_t c0) {
    const LowChannelConvShape& s = job.s;
    const int64_t C = s.inC;
    const int64_t strideW = SW != 0 ? SW : s.strideW;
    V acc[P];
    const V bias = LoadAs<V>(job.bias + c0);
    for (int p = 0; p < P; ++p) acc[p] = bias;
    const int64_t filterW = KW != 0 ? KW : s.filterW;
    const bool wholeWindow = kwBegin == 0 && kwEnd == filterW;
    for (int64_t kh = row.khBegin; kh < row.khEnd; ++kh) {
        const float* inRow =
                job.input + ((b * s.inH + row.inRow0 + kh * s.dilationH) * s.inW) * C + c0;
        const float* wRow = job.weights + kh * filterW * C + c0;
        const float* px0 = inRow + (ox0 * strideW - s.padLeft) * C;
        if constexpr (KW != 0) {
            if (wholeWindow) {
                // The row's weights stay in registers; each pixel walks its taps from one
                // pointer (a few scaled offsets, no address register per pixel).
                V w[KW];
                for (int kw = 0; kw < KW; ++kw) w[kw] = LoadAs<V>(wRow + kw * C);
                const int64_t tapStep = s.dilationW * C;
                const float* q = px0;
                for (int p = 0; p < P; ++p, q += strideW * C) {
                    for (int kw = 0; kw < KW; ++kw) acc[p] += LoadAs<V>(q + kw * tapStep) * w[kw];
                }
                continue;
            }
        }
        for (int64_t kw = kwBegin; kw < kwEnd; ++kw) {
            const V w = LoadAs<V>(wRow + kw * C);
            const float* px = px0 + kw * s.dilationW * C;
            for (int p = 0; p < P; ++p) acc[p] += LoadAs<V>(px + p * strideW * C) * w;
        }
    }
    for (int p = 0; p < P; ++p) {
        const int64_t offset = ((b * s.outH + oy) * s.outW + ox0 + p) * C + c0;
        Finish<V>(job, acc[p], offset, LanesOf<V>, true);
    }
}

template <typename V, int P, int KW, int SW>
__attribute__((always_inline)) inline void DepthwiseRowBlock(const Job& job, int64_t b, int64_t oy,
        const RowWindow& row, int64_t lo, int64_t hi, int64_t c0) {
    RowTiles<P>(
            job.s, lo, hi,
            [&]<int N>(int64_t ox, int64_t kwBegin, int64_t kwEnd) __attribute__((always_inline)) {
                DepthwisePixels<V, N, KW, SW>(job, b, oy, row, ox, kwBegin, kwEnd, c0);
            });
}

// Channels go in blocks of the widest vector V, then narrower ones for the rest (the channel
// count is a multiple of 4).
template <typename V, int P, int KW, int SW>
__attribute__((always_inline)) inline void DepthwiseRows(
        const Job& job, int64_t rowBegin, int64_t rowEnd) {
    const LowChannelConvShape& s = job.s;
    int64_t lo = 0, hi = 0;
    InteriorColumns(s, lo, hi);
    const int64_t C = s.inC;
    for (int64_t r = rowBegin; r < rowEnd; ++r) {
        const int64_t b = r / s.outH, oy = r % s.outH;
        const RowWindow row = WindowOfRow(s, oy);
        int64_t c0 = 0;
        for (; c0 + LanesOf<V> <= C; c0 += LanesOf<V>) {
            DepthwiseRowBlock<V, P, KW, SW>(job, b, oy, row, lo, hi, c0);
        }
        if constexpr ((LanesOf < V >> 8)) {
            if (c0 + 8 <= C) {
                DepthwiseRowBlock<Vec8, P, KW, SW>(job, b, oy, row, lo, hi, c0);
                c0 += 8;
            }
        }
        if constexpr ((LanesOf < V >> 4)) {
            if (c0 + 4 <= C) DepthwiseRowBlock<Vec4, P, KW, SW>(job, b, oy, row, lo, hi, c0);
        }
    }
}

template <typename V, int P>
__attribute__((always_inline)) inline void DepthwiseDispatch(
        const Job& job, int64_t rowBegin, int64_t rowEnd) {
    const int64_t kw = job.s.filterW, sw = job.s.strideW;
    if (kw == 3 && sw == 1) return DepthwiseRows<V, P, 3, 1>(job, rowBegin, rowEnd);
    if (kw == 3 && sw == 2) return DepthwiseRows<V, P, 3, 2>(job, rowBegin, rowEnd);
    if (kw == 5 && sw == 1) return DepthwiseRows<V, P, 5, 1>(job, rowBegin, rowEnd);
    if (kw == 5 && sw == 2) return DepthwiseRows<V, P, 5, 2>(job, rowBegin, rowEnd);
    DepthwiseRows<V, P, 0, 0>(job, rowBegin, rowEnd);
}

// Pixels per tile for NV vectors of accumulators with `registers` vector registers (the
// weights of one input channel and a broadcast value stay in registers beside them).
constexpr int PixelsFor(int nv, int registers) {
    const int p = (registers - nv - 2) / nv;
    return p > 8 ? 8 : p < 1 ? 1 : p;
}

// The regular convolution on vectors V (lanes of the packed weights), NV of them per pixel.
template <typename V, int REGISTERS>
__attribute__((always_inline)) inline void ConvDispatch(
        const Job& job, int64_t rowBegin, int64_t rowEnd) {
    const int64_t nv = job.paddedOutC / LanesOf<V>;
    switch (nv) {
        case 1:
            return ConvRows<V, 1, PixelsFor(1, REGISTERS)>(job, rowBegin, rowEnd);
        case 2:
            return ConvRows<V, 2, PixelsFor(2, REGISTERS)>(job, rowBegin, rowEnd);
        case 3:
            return ConvRows<V, 3, PixelsFor(3, REGISTERS)>(job, rowBegin, rowEnd);
        default:
            return ConvRows<V, 4, PixelsFor(4, REGISTERS)>(job, rowBegin, rowEnd);
    }
}

template <int MAX_LANES, int REGISTERS>
__attribute__((always_inline)) inline void RunRowsOn(
        const Job& job, int64_t rowBegin, int64_t rowEnd) {
    if (job.s.depthwise) {
        if constexpr (MAX_LANES >= 16) {
            DepthwiseDispatch<Vec16, 8>(job, rowBegin, rowEnd);
        } else if constexpr (MAX_LANES >= 8) {
            DepthwiseDispatch<Vec8, 8>(job, rowBegin, rowEnd);
        } else {
            DepthwiseDispatch<Vec4, 4>(job, rowBegin, rowEnd);
        }
        return;
    }
    if (job.dot) {
        if constexpr (MAX_LANES >= 8) {
            if (job.lanes == 8) return DotRows<Vec8, 8>(job, rowBegin, rowEnd);
        }
        return DotRows<Vec4, 8>(job, rowBegin, rowEnd);
    }
    if constexpr (MAX_LANES >= 16) {
        if (job.lanes == 16) return ConvDispatch<Vec16, REGISTERS>(job, rowBegin, rowEnd);
    }
    if constexpr (MAX_LANES >= 8) {
        if (job.lanes == 8) return ConvDispatch<Vec8, REGISTERS>(job, rowBegin, rowEnd);
    }
    ConvDispatch<Vec4, REGISTERS>(job, rowBegin, rowEnd);
}

// Portable: the vector code for the baseline target (four-lane vectors, sixteen registers).
void RowsPortable(const Job& job, int64_t rowBegin, int64_t rowEnd) {
    RunRowsOn<4, 16>(job, rowBegin, rowEnd);
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void RowsAvx2(
        const Job& job, int64_t rowBegin, int64_t rowEnd) {
    RunRowsOn<8, 16>(job, rowBegin, rowEnd);
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,fma"))) void RowsAvx512(
        const Job& job, int64_t rowBegin, int64_t rowEnd) {
    RunRowsOn<16, 32>(job, rowBegin, rowEnd);
}
#endif

using RowsFn = void (*)(const Job&, int64_t, int64_t);

RowsFn RowsFor(IsaLevel isa) {
#if defined(__x86_64__)
    if (isa >= IsaLevel::AVX512) return RowsAvx512;
    if (isa >= IsaLevel::AVX2) return RowsAvx2;
#else
    (void)isa;
#endif
    return RowsPortable;
}

// Widest lanes the level's regular convolutions use.
int64_t MaxLanes(IsaLevel isa) {
    return isa >= IsaLevel::AVX512 ? 16 : isa >= IsaLevel::AVX2 ? 8 : 4;
}

int64_t LanesFor(int64_t outC, IsaLevel isa) {
    return outC <= 4 ? 4 : outC <= 8 ? std::min<int64_t>(8, MaxLanes(isa)) : MaxLanes(isa);
}

}  // namespace

int64_t LowChannelConvShape::Macs() const {
    const int64_t perOutput = filterH * filterW * (depthwise ? 1 : inC);
    return batches * outH * outW * outC * perOutput;
}

bool LowChannelConv::Supports(const LowChannelConvShape& s) {
    if (s.batches <= 0 || s.inH <= 0 || s.inW <= 0 || s.inC <= 0 || s.outH <= 0 || s.outW <= 0 ||
            s.outC <= 0 || s.filterH <= 0 || s.filterW <= 0 || s.strideH <= 0 || s.strideW <= 0 ||
            s.dilationH <= 0 || s.dilationW <= 0 || s.padTop < 0 || s.padLeft < 0) {
        return false;
    }
    if (s.depthwise) return s.inC == s.outC && s.inC % 4 == 0;
    return s.outC <= MAX_OUT_CHANNELS;
}

bool LowChannelConv::Pays(const LowChannelConvShape& s, IsaLevel isa) {
    // Measured per shape against oneDNN's NHWC kernels on the pose models' layers (1 and 2
    // threads, AVX2 and AVX-512): one output channel from many pixels runs 2-3.5x faster as a
    // dot product per pixel than as oneDNN's GEMM, which fills 1 of 16 lanes. With more output
    // channels oneDNN's kernels are as fast or faster (the layers at 128 x 128 and more are
    // bound by memory traffic in the models, not by the multiply-adds).
    return Supports(s) && !s.depthwise && s.outC == 1 && s.inC % 4 == 0 && isa >= IsaLevel::AVX2 &&
            s.outH * s.outW >= 64 * 64;
}

std::optional<LowChannelConv> LowChannelConv::Pack(const LowChannelConvShape& shape,
        std::span<const float> weights, const float* bias, IsaLevel isa) {
    if (!Supports(shape)) return std::nullopt;
    LowChannelConv conv;
    conv.isa_ = std::min(isa, KernelIsa());
    conv.shape_ = shape;
    const int64_t taps = shape.filterH * shape.filterW;
    if (shape.depthwise) {
        if (static_cast<int64_t>(weights.size()) != taps * shape.outC) return std::nullopt;
        conv.lanes_ = 4;
        conv.weights_.assign(weights.begin(), weights.end());
        conv.bias_.assign(static_cast<size_t>(shape.outC), 0.0f);
        if (bias != nullptr) std::copy(bias, bias + shape.outC, conv.bias_.begin());
        return conv;
    }
    if (static_cast<int64_t>(weights.size()) != taps * shape.inC * shape.outC) return std::nullopt;
    if (shape.outC == 1 && shape.inC % 4 == 0) {
        conv.dot_ = true;
        conv.lanes_ = shape.inC % 8 == 0 ? std::min<int64_t>(8, MaxLanes(conv.isa_)) : 4;
        conv.weights_.assign(weights.begin(), weights.end());
        conv.bias_.assign(1, bias != nullptr ? bias[0] : 0.0f);
        return conv;
    }
    const int64_t lanes = LanesFor(shape.outC, conv.isa_);
    if ((shape.outC + lanes - 1) / lanes > 4) return std::nullopt;
    const int64_t padded = (shape.outC + lanes - 1) / lanes * lanes;
    conv.lanes_ = lanes;
    conv.weights_.assign(static_cast<size_t>(taps * shape.inC * padded), 0.0f);
    // OHWI -> [tap][in][out padded].
    for (int64_t o = 0; o < shape.outC; ++o) {
        for (int64_t t = 0; t < taps; ++t) {
            for (int64_t i = 0; i < shape.inC; ++i) {
                conv.weights_[(t * shape.inC + i) * padded + o] =
                        weights[(o * taps + t) * shape.inC + i];
            }
        }
    }
    conv.bias_.assign(static_cast<size_t>(padded), 0.0f);
    if (bias != nullptr) std::copy(bias, bias + shape.outC, conv.bias_.begin());
    return conv;
}

size_t LowChannelConv::PackedBytes() const {
    return (weights_.size() + bias_.size()) * sizeof(float);
}

void LowChannelConv::Run(const float* input, float* output, const float* residual, ClampRange conv,
        ClampRange add, KernelThreadPool* pool, int parts) const {
    const Job job{shape_, weights_.data(), bias_.data(), input, output, residual, conv, add,
            static_cast<int64_t>(bias_.size()), lanes_, dot_};
    const RowsFn rows = RowsFor(isa_);
    const int64_t rowCount = shape_.batches * shape_.outH;
    const int used = PlanParts(parts, rowCount, shape_.Macs());
    ForParts(pool, used, rowCount, [&](int, int64_t begin, int64_t end) { rows(job, begin, end); });
}

}  // namespace engine::tflite::fast
