// RESIZE_NEAREST_NEIGHBOR: nearest-pixel resampling of NHWC images to the size in input 1, with
// align_corners / half_pixel_centers (any element type). A run-time size makes the output
// dynamic.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/tflite/kernels/computed_shape.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/kernels/resize_common.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite {
namespace {

// Copies one whole input pixel to each output pixel, byte for byte, so the element type matters
// only through its size. Prepare validates the tensors and settles the output size when input 1 is
// constant; otherwise Eval does so before it reads the output shape. Eval then asks Nearest for a
// source row and a source column and appends the pixel at a running output pointer.
Status Prepare(KernelContext& context, const Node& node) {
    RETURN_IF_ERROR(misc::RequireTensors(node, context, 2, 1));
    const Tensor& in = *context.Input(node, 0);
    RETURN_IF_ERROR(misc::RequireMovableTypes(node, in, *context.Output(node, 0)));
    if (in.Rank() != 4)
        return NodeError(node, "prepare", "input must be 4-D, is " + in.shape.ToString());
    if (in.shape[1] < 1 || in.shape[2] < 1)
        return NodeError(node, "prepare", "input image is empty");
    return misc::PrepareComputedShape<ComputeResizeShape>(
            context, node, context.Input(node, 1)->isConstant);
}

// Source index of output index o along an axis.
int64_t Nearest(int64_t o, int64_t in, int64_t out, bool alignCorners, bool halfPixel) {
    // The out > 1 test avoids a zero divisor; a single output pixel uses the plain ratio.
    const float scale = alignCorners && out > 1
            ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
            : static_cast<float>(in) / static_cast<float>(out);
    const float offset = halfPixel ? 0.5f : 0.0f;
    // Both flags may be set here, and then both take effect. From 4 to 2 pixels the scale is 2, so
    // output 1 maps to source 2, or to 1.5 * 2 = 3 with half-pixel centres.
    const float src = (static_cast<float>(o) + offset) * scale;
    // std::round sends ties away from zero: aligning 3 to 5 pixels gives a scale of 0.5, and
    // output 1 at 0.5 picks source 1.
    int64_t i = static_cast<int64_t>(alignCorners ? std::round(src) : std::floor(src));
    // The upper clamp is needed: with both flags, 5 to 3 pixels gives output 2 the position 2.5 *
    // 2 = 5, one past the last index.
    i = std::min(i, in - 1);
    return std::max<int64_t>(i, 0);
}

Status Eval(KernelContext& context, const Node& node) {
    const fb::ResizeNearestNeighborOptionsT& options =
            OrDefaults(OptionsOf(node).AsRESIZE_NEAREST_NEIGHBOR());
    RETURN_IF_ERROR(misc::ResizeDynamicOutput<ComputeResizeShape>(context, node));
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    const bool alignCorners = options.alignCorners;
    const bool halfPixel = options.halfPixelCenters;
    const int64_t n = in.shape[0], inH = in.shape[1], inW = in.shape[2];
    const int64_t outH = out.shape[1], outW = out.shape[2];
    // Bytes in one pixel with all its channels, the unit of each copy and offset below.
    const size_t pixel = static_cast<size_t>(in.shape[3]) * ElementSize(in.type);
    const auto* src = static_cast<const uint8_t*>(in.data);
    auto* dst = static_cast<uint8_t*>(out.data);
    // Zero channels leave nothing to copy.
    if (pixel == 0) return Status::Ok();
    for (int64_t b = 0; b < n; ++b) {
        for (int64_t oy = 0; oy < outH; ++oy) {
            const int64_t iy = Nearest(oy, inH, outH, alignCorners, halfPixel);
            // Start of the source row, found once per output row; ix then selects a pixel within
            // it.
            const uint8_t* row = src + ((b * inH + iy) * inW) * static_cast<int64_t>(pixel);
            for (int64_t ox = 0; ox < outW; ++ox) {
                const int64_t ix = Nearest(ox, inW, outW, alignCorners, halfPixel);
                std::memcpy(dst, row + ix * static_cast<int64_t>(pixel), pixel);
                dst += pixel;
            }
        }
    }
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(ResizeNearestNeighbor, "RESIZE_NEAREST_NEIGHBOR")

}  // namespace engine::tflite
