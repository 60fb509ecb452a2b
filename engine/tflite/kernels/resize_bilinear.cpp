// RESIZE_BILINEAR: bilinear resampling of NHWC images to the size in input 1, with
// align_corners / half_pixel_centers (float32 and uint8 in float, int8 with 11-bit weights,
// int16 in 10-bit fixed point). A run-time size makes the output dynamic.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/tflite/kernels/computed_shape.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/kernels/resize_common.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

// Resamples each output pixel as a weighted mix of four input pixels. Prepare checks types and
// flags and settles the output size if it is constant; Eval settles a dynamic one, then picks a
// routine by element type. Each routine derives a scale per axis and gives Resample two functions
// that map an output index to source indices and a weight, plus one that blends. The three index
// and weight forms differ in rounding and clamping, so they are not interchangeable. Nothing is
// kept between the stages, so Eval reads the options again.
Status Prepare(KernelContext& context, const Node& node) {
    const fb::ResizeBilinearOptionsT& options = OrDefaults(OptionsOf(node).AsRESIZE_BILINEAR());
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 2, 1));
    const Tensor& in = *context.Input(node, 0);
    RETURN_IF_ERROR(misc::RequireSameType(node, in, *context.Output(node, 0)));
    if (in.Rank() != 4)
        return NodeError(node, "prepare", "input must be 4-D, is " + in.shape.ToString());
    switch (in.type) {
        case ElementType::FLOAT32:
        case ElementType::UINT8:
        case ElementType::INT8:
        case ElementType::INT16:
            break;
        default:
            return misc::UnsupportedType(node, in.type);
    }
    // The scale helpers and the tap functions test these flags separately, so with both set they
    // would mix two coordinate systems.
    if (options.alignCorners && options.halfPixelCenters) {
        return NodeError(node, "prepare", "align_corners and half_pixel_centers are exclusive");
    }
    // The tap functions clamp source indices to in - 1, which would be -1 for an empty axis.
    if (in.shape[1] < 1 || in.shape[2] < 1)
        return NodeError(node, "prepare", "input image is empty");
    return misc::PrepareComputedShape<ComputeResizeShape>(
            context, node, context.Input(node, 1)->isConstant);
}

// Source step per output step. With corners aligned, 4 to 7 pixels gives 3 / 6 = 0.5, so output 6
// lands on source 3; otherwise it is 4 / 7. A single output pixel takes the plain ratio, because
// out - 1 would be a zero divisor.
float AxisScale(int64_t in, int64_t out, bool alignCorners) {
    if (alignCorners && out > 1) return static_cast<float>(in - 1) / static_cast<float>(out - 1);
    return static_cast<float>(in) / static_cast<float>(out);
}

// Walks every output pixel of an NHWC resize: `rowTap(oy)` and `colTap(ox)` give the two
// source indices (i0, i1) along each axis and their weights, `blend(p00, p01, p10, p11, ty,
// tx)` one output element from the four neighbours (row 0/1, column 0/1).
template <typename T, typename RowTap, typename ColTap, typename Blend>
void Resample(const Tensor& in, Tensor& out, RowTap&& rowTap, ColTap&& colTap, Blend&& blend) {
    // Batch and channel counts come from the input; only height and width differ in the output.
    const int64_t n = in.shape[0], inH = in.shape[1], inW = in.shape[2], c = in.shape[3];
    const int64_t outH = out.shape[1], outW = out.shape[2];
    const T* src = in.Data<T>();
    // dst just advances by one element per blend, so the loops must keep the order batch, row,
    // column, channel.
    T* dst = out.Data<T>();
    for (int64_t b = 0; b < n; ++b) {
        const T* image = src + b * inH * inW * c;
        for (int64_t oy = 0; oy < outH; ++oy) {
            const auto ty = rowTap(oy);
            const T* row0 = image + ty.i0 * inW * c;
            const T* row1 = image + ty.i1 * inW * c;
            for (int64_t ox = 0; ox < outW; ++ox) {
                const auto tx = colTap(ox);
                const T* p00 = row0 + tx.i0 * c;
                const T* p01 = row0 + tx.i1 * c;
                const T* p10 = row1 + tx.i0 * c;
                const T* p11 = row1 + tx.i1 * c;
                for (int64_t k = 0; k < c; ++k) {
                    *dst++ = blend(p00[k], p01[k], p10[k], p11[k], ty, tx);
                }
            }
        }
    }
}

// Indices of the two neighbours along one axis and the weight of i1; i0 gets 1 - frac.
struct Tap {
    int64_t i0 = 0, i1 = 0;
    float frac = 0.0f;
};

// Going from 2 to 4 pixels with half-pixel centres, the scale is 0.5 and output 1 maps to 1.5 *
// 0.5 - 0.5 = 0.25: i0 = 0, i1 = 1, frac = 0.25.
Tap FloatTap(int64_t o, int64_t in, float scale, bool halfPixel) {
    const float src = halfPixel ? (static_cast<float>(o) + 0.5f) * scale - 0.5f
                                : static_cast<float>(o) * scale;
    Tap t;
    t.i0 = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(std::floor(src)), 0), in - 1);
    // Needs no lower clamp: src stays above -0.5, so its ceiling is at least 0.
    t.i1 = std::min<int64_t>(static_cast<int64_t>(std::ceil(src)), in - 1);
    // May fall outside 0 to 1 at the border: output 0 in the example above has src = -0.25 and
    // frac = -0.25. Both indices are then 0 and the weights 1.25 and -0.25 still sum to 1, so the
    // edge pixel comes through unchanged.
    t.frac = src - static_cast<float>(t.i0);
    return t;
}

// ROUND selects rounding to the nearest integer for integer element types; float results are
// stored as computed.
template <typename T, bool ROUND>
void ResizeFloat(const Tensor& in, Tensor& out, bool alignCorners, bool halfPixel) {
    const int64_t inH = in.shape[1], inW = in.shape[2];
    const float sy = AxisScale(inH, out.shape[1], alignCorners);
    const float sx = AxisScale(inW, out.shape[2], alignCorners);
    Resample<T>(
            in, out, [&](int64_t oy) { return FloatTap(oy, inH, sy, halfPixel); },
            [&](int64_t ox) { return FloatTap(ox, inW, sx, halfPixel); },
            [](T p00, T p01, T p10, T p11, const Tap& ty, const Tap& tx) {
                const float dy = ty.frac, dx = tx.frac;
                // Each weight is applied as two separate products, in this order: the
                // rounding then matches the runtime the models were converted for
                // (segmentation heads amplify a one-ulp difference here).
                const float v = static_cast<float>(p00) * (1.0f - dy) * (1.0f - dx) +
                        static_cast<float>(p10) * dy * (1.0f - dx) +
                        static_cast<float>(p01) * (1.0f - dy) * dx +
                        static_cast<float>(p11) * dy * dx;
                if constexpr (ROUND) {
                    // The cast truncates, so adding 0.5 first rounds to nearest; this holds for
                    // non-negative values such as uint8 pixels, where 99.5 becomes 100.
                    return static_cast<T>(v + 0.5f);
                } else {
                    return static_cast<T>(v);
                }
            });
}

// Integer counterpart of Tap: frac is the weight of i1, and i0 gets 1024 - frac.
struct FixedTap {
    int64_t i0 = 0, i1 = 0;
    int64_t frac = 0;  // in 1/1024 units
};

// AxisScale in 1/1024 units; adding half the divisor rounds to nearest. 4 to 7 pixels gives (3072
// + 3) / 6 = 512 with corners aligned and (4096 + 3) / 7 = 585 without.
int64_t FixedScale(int64_t in, int64_t out, bool alignCorners) {
    if (alignCorners && out > 1) return (((in - 1) << 10) + (out - 1) / 2) / (out - 1);
    return ((in << 10) + out / 2) / out;
}

// 512 is half a pixel in 1/1024 units. From 2 to 4 pixels the scale is 512, so with half-pixel
// centres output 1 has src = 512 + 256 - 512 = 256, hence i0 = 0, i1 = 1, frac = 256.
FixedTap FixedPointTap(int64_t o, int64_t in, int64_t scale, bool halfPixel) {
    const int64_t src = halfPixel ? o * scale + scale / 2 - 512 : o * scale;
    FixedTap t;
    t.i0 = std::min<int64_t>(std::max<int64_t>(src / 1024, 0), in - 1);
    // Adding 1023 makes the division round up, so an exact source position gives i1 == i0 and a
    // frac of 0.
    t.i1 = std::min<int64_t>((src + 1023) / 1024, in - 1);
    // Taken from the clamped i0, so it can be negative at the near edge; both indices then
    // coincide and the weights still sum to 1024.
    t.frac = src - 1024 * t.i0;
    return t;
}

// int8 as the runtime's CPU path resamples it: source positions in float (truncated; with
// half-pixel centres shifted and clamped into the image first), weights rounded to 1/2048,
// rows then columns interpolated exactly in int32 and the result rounded half up.
struct Q11Tap {
    int64_t i0 = 0, i1 = 0;
    int32_t weight = 0;  // in 1/2048 units
};

Q11Tap Q11PointTap(int64_t o, int64_t in, float scale, bool halfPixel) {
    float src = static_cast<float>(o) * scale;
    if (halfPixel) {
        src += 0.5f * scale - 0.5f;
        // Clamping before the split keeps the weight from going negative, unlike in FloatTap; it
        // also lets the cast below act as a floor.
        src = std::min(std::max(src, 0.0f), static_cast<float>(in - 1));
    }
    Q11Tap t;
    t.i0 = std::min<int64_t>(static_cast<int64_t>(src), in - 1);
    // Always the next pixel, even for an exact position, where the weight of 0 cancels it. At the
    // last pixel both indices coincide, so the weight has no effect.
    t.i1 = std::min<int64_t>(t.i0 + 1, in - 1);
    // A fraction of 0.25 becomes 512; one just below 1 can round up to the full 2048.
    t.weight = static_cast<int32_t>(std::lrintf((src - static_cast<float>(t.i0)) * 2048.0f));
    return t;
}

void ResizeInt8(const Tensor& in, Tensor& out, bool alignCorners, bool halfPixel) {
    const int64_t inH = in.shape[1], inW = in.shape[2];
    const float sy = AxisScale(inH, out.shape[1], alignCorners);
    const float sx = AxisScale(inW, out.shape[2], alignCorners);
    Resample<int8_t>(
            in, out, [&](int64_t oy) { return Q11PointTap(oy, inH, sy, halfPixel); },
            [&](int64_t ox) { return Q11PointTap(ox, inW, sx, halfPixel); },
            [](int32_t p00, int32_t p01, int32_t p10, int32_t p11, const Q11Tap& ty,
                    const Q11Tap& tx) {
                // Parameters are int32_t, so the int8 pixels are widened before any arithmetic.
                // Pixels 10 and 20 with weight 512 give 20480 + 5120 = 25600, which is 12.5 in
                // 1/2048 units.
                const int32_t top = p00 * 2048 + (p01 - p00) * tx.weight;
                const int32_t bottom = p10 * 2048 + (p11 - p10) * tx.weight;
                // Carries 22 fraction bits. The result is a weighted mean of the pixels, so its
                // magnitude is at most 128 * 2^22 = 2^29; the product with ty.weight stays below
                // 255 * 2^22, which also fits int32.
                const int32_t acc = top * 2048 + (bottom - top) * ty.weight;
                // Arithmetic shift of the biased sum: ties go up, also below zero.
                return static_cast<int8_t>((acc + (1 << 21)) >> 22);
            });
}

template <typename T>
void ResizeFixedPoint(const Tensor& in, Tensor& out, bool alignCorners, bool halfPixel) {
    const int64_t inH = in.shape[1], inW = in.shape[2];
    const int64_t sy = FixedScale(inH, out.shape[1], alignCorners);
    const int64_t sx = FixedScale(inW, out.shape[2], alignCorners);
    Resample<T>(
            in, out, [&](int64_t oy) { return FixedPointTap(oy, inH, sy, halfPixel); },
            [&](int64_t ox) { return FixedPointTap(ox, inW, sx, halfPixel); },
            [](int64_t p00, int64_t p01, int64_t p10, int64_t p11, const FixedTap& ty,
                    const FixedTap& tx) {
                const int64_t fy = ty.frac, gy = 1024 - fy, fx = tx.frac, gx = 1024 - fx;
                // The four weight products sum to 2^20, so acc is the pixel value scaled by 2^20.
                const int64_t acc = p00 * gy * gx + p10 * fy * gx + p01 * gy * fx + p11 * fy * fx;
                // Division truncates toward zero, so the bias takes the sign of acc and ties go
                // away from zero: 2.5 becomes 3 and -2.5 becomes -3. The int8 path would turn -2.5
                // into -2.
                return static_cast<T>((acc + (acc > 0 ? (1 << 19) : -(1 << 19))) / (1 << 20));
            });
}

Status Eval(KernelContext& context, const Node& node) {
    const fb::ResizeBilinearOptionsT& options = OrDefaults(OptionsOf(node).AsRESIZE_BILINEAR());
    // Must precede the dispatch: the routines take their scales and loop bounds from the output's
    // shape.
    RETURN_IF_ERROR(misc::ResizeDynamicOutput<ComputeResizeShape>(context, node));
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    const bool alignCorners = options.alignCorners;
    const bool halfPixel = options.halfPixelCenters;
    switch (in.type) {
        case ElementType::FLOAT32:
            ResizeFloat<float, false>(in, out, alignCorners, halfPixel);
            break;
        case ElementType::UINT8:
            ResizeFloat<uint8_t, true>(in, out, alignCorners, halfPixel);
            break;
        case ElementType::INT8:
            ResizeInt8(in, out, alignCorners, halfPixel);
            break;
        case ElementType::INT16:
            ResizeFixedPoint<int16_t>(in, out, alignCorners, halfPixel);
            break;
        default:
            return misc::UnsupportedType(node, in.type, "eval");
    }
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(ResizeBilinear, "RESIZE_BILINEAR")

}  // namespace engine::tflite
