// "TransformTensorBilinear": resamples an NHWC tensor through a 4x4 affine matrix (row-major)
// that maps output coordinates to input coordinates, with bilinear interpolation and zeros
// outside the input.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <flatbuffers/flexbuffers.h>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/op_data.h"

namespace engine::tflite {
namespace {

// Fills each output pixel by mapping its position through the matrix and blending the four input
// pixels around the point it lands on. Prepare validates the tensors, reads the output size from
// the custom options into OpData and sizes the output, keeping the input's batch and channel
// counts. Eval takes the size from OpData through node.userData, so a successful Prepare must come
// first. The matrix values are read only in Eval, so they need not be constant.
struct OpData {
    int outputHeight = 0;
    int outputWidth = 0;
};

Status Prepare(KernelContext& context, const Node& node) {
    auto& d = misc::GetOpData<OpData>(node);
    // Clears sizes left by an earlier Prepare, so a failure below cannot leave old ones in place.
    d = OpData{};
    TFLITE_ENSURE(node, node.inputs.size() == 2 && node.outputs.size() == 1,
            "expects 2 inputs (tensor, matrix) and 1 output");
    const Tensor* input = context.Input(node, 0);
    const Tensor* matrix = context.Input(node, 1);
    const Tensor* output = context.Output(node, 0);
    TFLITE_ENSURE(node, input != nullptr && matrix != nullptr && output != nullptr,
            "inputs and output are required");
    TFLITE_ENSURE(node,
            input->type == ElementType::FLOAT32 && matrix->type == ElementType::FLOAT32 &&
                    output->type == ElementType::FLOAT32,
            "tensors must be float32");
    if (input->Rank() != 4) {
        return NodeError(node, "prepare", "input " + input->shape.ToString() + " must be 4-D");
    }
    if (matrix->NumElements() != 16 || matrix->Dim(-1) != 4) {
        return NodeError(node, "prepare", "matrix " + matrix->shape.ToString() + " must be 4x4");
    }
    const std::span<const uint8_t> bytes = node.customOptions;
    std::vector<uint8_t> reuse;
    // The order matters: GetRoot reads the buffer's trailing bytes, so an empty or malformed
    // buffer has to be rejected first.
    if (bytes.empty() || !flexbuffers::VerifyBuffer(bytes.data(), bytes.size(), &reuse) ||
            !flexbuffers::GetRoot(bytes.data(), bytes.size()).IsMap()) {
        return NodeError(node, "prepare", "custom options are not a FlexBuffer map");
    }
    const flexbuffers::Map map = flexbuffers::GetRoot(bytes.data(), bytes.size()).AsMap();
    // A missing key reads as 0, which the range check below rejects.
    d.outputHeight = map["output_height"].AsInt32();
    d.outputWidth = map["output_width"].AsInt32();
    TFLITE_ENSURE(node,
            d.outputHeight > 0 && d.outputWidth > 0 && d.outputHeight <= 16384 &&
                    d.outputWidth <= 16384,
            "output_height and output_width must be in [1, 16384]");
    return context.ResizeOutput(
            node.outputs[0], Shape{input->Dim(0), d.outputHeight, d.outputWidth, input->Dim(3)});
}

Status Eval(KernelContext& context, const Node& node) {
    const auto& d = *static_cast<const OpData*>(node.userData);
    const Tensor* input = context.Input(node, 0);
    const float* m = context.Input(node, 1)->Data<float>();
    float* out = context.Output(node, 0)->Data<float>();
    const int batches = input->Dim(0), inH = input->Dim(1), inW = input->Dim(2);
    const int channels = input->Dim(3);
    const float* in = input->Data<float>();
    for (int b = 0; b < batches; ++b) {
        const float* image = in + static_cast<int64_t>(b) * inH * inW * channels;
        for (int oy = 0; oy < d.outputHeight; ++oy) {
            for (int ox = 0; ox < d.outputWidth; ++ox) {
                // Output element (ox, oy) samples the input at M * (ox, oy, 0, 1), both in
                // element-index units (element i sits at coordinate i).
                const auto u = static_cast<float>(ox), v = static_cast<float>(oy);
                // Column 2 is skipped because z is 0 for the output point, and rows 2 and 3 are
                // not used, so there is no division by w.
                const float sx = m[0] * u + m[1] * v + m[3];
                const float sy = m[4] * u + m[5] * v + m[7];
                float* px = out +
                        ((static_cast<int64_t>(b) * d.outputHeight + oy) * d.outputWidth + ox) *
                                channels;
                // Clearing comes before the early exits so that skipped pixels are zero, and
                // because the taps below add to px.
                for (int c = 0; c < channels; ++c) px[c] = 0.0f;
                // NaN would slip through the range test below, since its comparisons are all
                // false, and converting NaN to int is undefined.
                if (!std::isfinite(sx) || !std::isfinite(sy)) continue;
                const float fx0 = std::floor(sx), fy0 = std::floor(sy);
                // A floor of -1 is kept because the tap at x0 + 1 = 0 is still inside. The test
                // also bounds the floors before they are converted to int.
                if (fx0 < -1.0f || fy0 < -1.0f || fx0 >= static_cast<float>(inW) ||
                        fy0 >= static_cast<float>(inH)) {
                    continue;  // all four taps outside
                }
                const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
                const float ax = sx - fx0, ay = sy - fy0;
                // The weights add up to 1. With sx = 2.25 and sy = 5.5, ax is 0.25 and ay is 0.5,
                // giving 0.375, 0.125, 0.375 and 0.125.
                const float weights[4] = {
                        (1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
                const int xs[4] = {x0, x0 + 1, x0, x0 + 1};
                const int ys[4] = {y0, y0, y0 + 1, y0 + 1};
                for (int t = 0; t < 4; ++t) {
                    // A tap outside adds nothing and the other weights are not rescaled, so
                    // borders fade to zero: at sx = -0.25 and sy = 0, column 0 counts for 0.75.
                    if (xs[t] < 0 || xs[t] >= inW || ys[t] < 0 || ys[t] >= inH) continue;
                    const float* src =
                            image + (static_cast<int64_t>(ys[t]) * inW + xs[t]) * channels;
                    for (int c = 0; c < channels; ++c) px[c] += weights[t] * src[c];
                }
            }
        }
    }
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(TransformTensorBilinear, "TransformTensorBilinear")

}  // namespace engine::tflite
