// RESIZE_BILINEAR: bilinear resampling of NHWC images to the size in input 1, with
// align_corners / half_pixel_centers (float32 and uint8 in float, int8 with 11-bit weights,
// int16 in 10-bit fixed point). A run-time size makes the output dynamic.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/tflite/kernels/misc_util.h"

namespace engine::tflite {
namespace {

constexpr int ALIGN_CORNERS_SLOT = 2;
constexpr int HALF_PIXEL_CENTERS_SLOT = 3;

Status ComputeShape(KernelContext& context, const Node& node, std::string_view verb, Shape& out) {
    const Tensor& in = *context.Input(node, 0);
    misc::IndexValues size;
    RETURN_IF_ERROR(misc::ReadIndexValues(node, context.Input(node, 1), "size", size, verb));
    if (size.size != 2 || size[0] < 1 || size[1] < 1 || size[0] > (1 << 24) ||
            size[1] > (1 << 24)) {
        return NodeError(node, verb, "size must hold two positive dimensions");
    }
    out = Shape{
            in.shape[0], static_cast<int32_t>(size[0]), static_cast<int32_t>(size[1]), in.shape[3]};
    return Status::Ok();
}

Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 2, 1));
    const Tensor& in = *context.Input(node, 0);
    RETURN_IF_ERROR(misc::RequireSameType(node, in, *context.Output(node, 0)));
    if (in.Rank() != 4)
        return NodeError(node, "prepare", "input must be 4-D, is " + in.shape.ToString());
    switch (in.type) {
    case ElementType::FLOAT32:
    case ElementType::UINT8:
    case ElementType::INT8:
    case ElementType::INT16: break;
    default: return misc::UnsupportedType(node, in.type);
    }
    if (node.options.GetBool(ALIGN_CORNERS_SLOT) && node.options.GetBool(HALF_PIXEL_CENTERS_SLOT)) {
        return NodeError(node, "prepare", "align_corners and half_pixel_centers are exclusive");
    }
    if (in.shape[1] < 1 || in.shape[2] < 1)
        return NodeError(node, "prepare", "input image is empty");
    if (!context.Input(node, 1)->isConstant) return context.MarkOutputDynamic(node.outputs[0]);
    Shape shape;
    RETURN_IF_ERROR(ComputeShape(context, node, "prepare", shape));
    return misc::ResizeNodeOutput(context, node, 0, shape);
}

float AxisScale(int64_t in, int64_t out, bool alignCorners) {
    if (alignCorners && out > 1) return static_cast<float>(in - 1) / static_cast<float>(out - 1);
    return static_cast<float>(in) / static_cast<float>(out);
}

struct Tap {
    int64_t i0 = 0, i1 = 0;
    float frac = 0.0f;
};

Tap FloatTap(int64_t o, int64_t in, float scale, bool halfPixel) {
    const float src = halfPixel ? (static_cast<float>(o) + 0.5f) * scale - 0.5f
                                : static_cast<float>(o) * scale;
    Tap t;
    t.i0 = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(std::floor(src)), 0), in - 1);
    t.i1 = std::min<int64_t>(static_cast<int64_t>(std::ceil(src)), in - 1);
    t.frac = src - static_cast<float>(t.i0);
    return t;
}

template <typename T, bool ROUND>
void ResizeFloat(const Tensor& in, Tensor& out, bool alignCorners, bool halfPixel) {
    const int64_t n = in.shape[0], inH = in.shape[1], inW = in.shape[2], c = in.shape[3];
    const int64_t outH = out.shape[1], outW = out.shape[2];
    const float sy = AxisScale(inH, outH, alignCorners), sx = AxisScale(inW, outW, alignCorners);
    const T* src = in.Data<T>();
    T* dst = out.Data<T>();
    for (int64_t b = 0; b < n; ++b) {
        const T* image = src + b * inH * inW * c;
        for (int64_t oy = 0; oy < outH; ++oy) {
            const Tap ty = FloatTap(oy, inH, sy, halfPixel);
            const T* row0 = image + ty.i0 * inW * c;
            const T* row1 = image + ty.i1 * inW * c;
            for (int64_t ox = 0; ox < outW; ++ox) {
                const Tap tx = FloatTap(ox, inW, sx, halfPixel);
                const float dy = ty.frac, dx = tx.frac;
                const T* p00 = row0 + tx.i0 * c;
                const T* p01 = row0 + tx.i1 * c;
                const T* p10 = row1 + tx.i0 * c;
                const T* p11 = row1 + tx.i1 * c;
                for (int64_t k = 0; k < c; ++k) {
                    // Each weight is applied as two separate products, in this order: the
                    // rounding then matches the runtime the models were converted for
                    // (segmentation heads amplify a one-ulp difference here).
                    const float v = static_cast<float>(p00[k]) * (1.0f - dy) * (1.0f - dx) +
                                    static_cast<float>(p10[k]) * dy * (1.0f - dx) +
                                    static_cast<float>(p01[k]) * (1.0f - dy) * dx +
                                    static_cast<float>(p11[k]) * dy * dx;
                    if constexpr (ROUND) {
                        *dst++ = static_cast<T>(v + 0.5f);
                    } else {
                        *dst++ = static_cast<T>(v);
                    }
                }
            }
        }
    }
}

struct FixedTap {
    int64_t i0 = 0, i1 = 0;
    int64_t frac = 0;  // in 1/1024 units
};

int64_t FixedScale(int64_t in, int64_t out, bool alignCorners) {
    if (alignCorners && out > 1) return (((in - 1) << 10) + (out - 1) / 2) / (out - 1);
    return ((in << 10) + out / 2) / out;
}

FixedTap FixedPointTap(int64_t o, int64_t in, int64_t scale, bool halfPixel) {
    const int64_t src = halfPixel ? o * scale + scale / 2 - 512 : o * scale;
    FixedTap t;
    t.i0 = std::min<int64_t>(std::max<int64_t>(src / 1024, 0), in - 1);
    t.i1 = std::min<int64_t>((src + 1023) / 1024, in - 1);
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
        src = std::min(std::max(src, 0.0f), static_cast<float>(in - 1));
    }
    Q11Tap t;
    t.i0 = std::min<int64_t>(static_cast<int64_t>(src), in - 1);
    t.i1 = std::min<int64_t>(t.i0 + 1, in - 1);
    t.weight = static_cast<int32_t>(std::lrintf((src - static_cast<float>(t.i0)) * 2048.0f));
    return t;
}

void ResizeInt8(const Tensor& in, Tensor& out, bool alignCorners, bool halfPixel) {
    const int64_t n = in.shape[0], inH = in.shape[1], inW = in.shape[2], c = in.shape[3];
    const int64_t outH = out.shape[1], outW = out.shape[2];
    const float sy = AxisScale(inH, outH, alignCorners), sx = AxisScale(inW, outW, alignCorners);
    const int8_t* src = in.Data<int8_t>();
    int8_t* dst = out.Data<int8_t>();
    for (int64_t b = 0; b < n; ++b) {
        const int8_t* image = src + b * inH * inW * c;
        for (int64_t oy = 0; oy < outH; ++oy) {
            const Q11Tap ty = Q11PointTap(oy, inH, sy, halfPixel);
            const int8_t* row0 = image + ty.i0 * inW * c;
            const int8_t* row1 = image + ty.i1 * inW * c;
            for (int64_t ox = 0; ox < outW; ++ox) {
                const Q11Tap tx = Q11PointTap(ox, inW, sx, halfPixel);
                const int8_t* p00 = row0 + tx.i0 * c;
                const int8_t* p01 = row0 + tx.i1 * c;
                const int8_t* p10 = row1 + tx.i0 * c;
                const int8_t* p11 = row1 + tx.i1 * c;
                for (int64_t k = 0; k < c; ++k) {
                    const int32_t top = p00[k] * 2048 + (p01[k] - p00[k]) * tx.weight;
                    const int32_t bottom = p10[k] * 2048 + (p11[k] - p10[k]) * tx.weight;
                    const int32_t acc = top * 2048 + (bottom - top) * ty.weight;
                    // Arithmetic shift of the biased sum: ties go up, also below zero.
                    *dst++ = static_cast<int8_t>((acc + (1 << 21)) >> 22);
                }
            }
        }
    }
}

template <typename T>
void ResizeFixedPoint(const Tensor& in, Tensor& out, bool alignCorners, bool halfPixel) {
    const int64_t n = in.shape[0], inH = in.shape[1], inW = in.shape[2], c = in.shape[3];
    const int64_t outH = out.shape[1], outW = out.shape[2];
    const int64_t sy = FixedScale(inH, outH, alignCorners),
                  sx = FixedScale(inW, outW, alignCorners);
    const T* src = in.Data<T>();
    T* dst = out.Data<T>();
    for (int64_t b = 0; b < n; ++b) {
        const T* image = src + b * inH * inW * c;
        for (int64_t oy = 0; oy < outH; ++oy) {
            const FixedTap ty = FixedPointTap(oy, inH, sy, halfPixel);
            const T* row0 = image + ty.i0 * inW * c;
            const T* row1 = image + ty.i1 * inW * c;
            const int64_t fy = ty.frac, gy = 1024 - fy;
            for (int64_t ox = 0; ox < outW; ++ox) {
                const FixedTap tx = FixedPointTap(ox, inW, sx, halfPixel);
                const int64_t fx = tx.frac, gx = 1024 - fx;
                const T* p00 = row0 + tx.i0 * c;
                const T* p01 = row0 + tx.i1 * c;
                const T* p10 = row1 + tx.i0 * c;
                const T* p11 = row1 + tx.i1 * c;
                for (int64_t k = 0; k < c; ++k) {
                    const int64_t acc = p00[k] * gy * gx + p10[k] * fy * gx + p01[k] * gy * fx +
                                        p11[k] * fy * fx;
                    const int64_t r = (acc + (acc > 0 ? (1 << 19) : -(1 << 19))) / (1 << 20);
                    *dst++ = static_cast<T>(r);
                }
            }
        }
    }
}

Status Eval(KernelContext& context, const Node& node) {
    if (context.Output(node, 0)->isDynamic) {
        Shape shape;
        RETURN_IF_ERROR(ComputeShape(context, node, "eval", shape));
        RETURN_IF_ERROR(misc::ResizeNodeOutput(context, node, 0, shape));
    }
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    const bool alignCorners = node.options.GetBool(ALIGN_CORNERS_SLOT);
    const bool halfPixel = node.options.GetBool(HALF_PIXEL_CENTERS_SLOT);
    switch (in.type) {
    case ElementType::FLOAT32: ResizeFloat<float, false>(in, out, alignCorners, halfPixel); break;
    case ElementType::UINT8: ResizeFloat<uint8_t, true>(in, out, alignCorners, halfPixel); break;
    case ElementType::INT8: ResizeInt8(in, out, alignCorners, halfPixel); break;
    case ElementType::INT16: ResizeFixedPoint<int16_t>(in, out, alignCorners, halfPixel); break;
    default: return misc::UnsupportedType(node, in.type, "eval");
    }
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(ResizeBilinear, "RESIZE_BILINEAR")

}  // namespace engine::tflite
