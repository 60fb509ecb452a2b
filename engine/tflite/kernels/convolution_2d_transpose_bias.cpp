// "Convolution2DTransposeBias": a float transposed convolution with bias whose padding and
// strides come from a raw 12-byte options struct; the output size follows from the input.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/kernels/padding.h"

// The inner loops run over contiguous channels; vectorising them needs GCC's full cost
// model, which the default -O2 build does not use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

namespace engine::tflite {
namespace {

// Padding values of the runtime's C enum used in the raw options struct.
constexpr int32_t C_PADDING_SAME = 1;
constexpr int32_t C_PADDING_VALID = 2;

// padH / padW hold the total padding; half of it comes before the first output pixel.
struct OpData : WindowGeometry {
    std::vector<float> packed;  // [KH][KW][I][O]
    bool packedReady = false;
};

// Transposes the weights from [O][KH][KW][I] so that the values of all output channels for one tap
// and input channel lie side by side. With a 1x1 filter, 2 outputs and 3 inputs, a0 a1 a2 b0 b1 b2
// becomes a0 b0 a1 b1 a2 b2. The caller must have sized d.packed already.
void Pack(OpData& d, const float* weights) {
    for (int oc = 0; oc < d.outC; ++oc) {
        for (int ky = 0; ky < d.filterH; ++ky) {
            for (int kx = 0; kx < d.filterW; ++kx) {
                const float* src = weights +
                        ((static_cast<int64_t>(oc) * d.filterH + ky) * d.filterW + kx) * d.inC;
                float* dst = d.packed.data() +
                        (static_cast<int64_t>(ky) * d.filterW + kx) * d.inC * d.outC + oc;
                for (int ic = 0; ic < d.inC; ++ic) dst[static_cast<int64_t>(ic) * d.outC] = src[ic];
            }
        }
    }
    d.packedReady = true;
}

// Copies the bytes because the options buffer need not be aligned for int32_t; the value is taken
// in host byte order. There is no bounds check here, so the caller must ensure at + 4 bytes exist.
int32_t ReadInt32(std::span<const uint8_t> bytes, size_t at) {
    int32_t v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

Status Prepare(KernelContext& context, const Node& node) {
    auto& d = misc::GetOpData<OpData>(node);
    // Drops everything from an earlier Prepare. The VALID case depends on this, since it never
    // writes padH or padW.
    d = OpData{};
    TFLITE_ENSURE(node, node.inputs.size() == 3 && node.outputs.size() == 1,
            "expects 3 inputs (input, weights, bias) and 1 output");
    const Tensor* input = context.Input(node, 0);
    const Tensor* weights = context.Input(node, 1);
    const Tensor* bias = context.Input(node, 2);
    const Tensor* output = context.Output(node, 0);
    TFLITE_ENSURE(node,
            input != nullptr && weights != nullptr && bias != nullptr && output != nullptr,
            "input, weights, bias and output are required");
    if (input->type != ElementType::FLOAT32 || weights->type != ElementType::FLOAT32 ||
            bias->type != ElementType::FLOAT32 || output->type != ElementType::FLOAT32) {
        return NodeUnsupported(node, "prepare", "only float32 tensors are supported");
    }
    // A longer buffer is accepted and its extra bytes are ignored; a shorter one would make the
    // reads below run past the end.
    if (node.customOptions.size() < 12) {
        return NodeError(node, "prepare",
                "custom options hold " + std::to_string(node.customOptions.size()) +
                        " bytes; expected 12 (padding, stride_width, stride_height)");
    }
    const int32_t padding = ReadInt32(node.customOptions, 0);
    d.strideW = ReadInt32(node.customOptions, 4);
    d.strideH = ReadInt32(node.customOptions, 8);
    TFLITE_ENSURE(node, padding == C_PADDING_SAME || padding == C_PADDING_VALID,
            "padding must be SAME (1) or VALID (2)");
    // A stride of at least 1 also keeps the remainder in the SAME padding formula from dividing by
    // zero.
    TFLITE_ENSURE(node, d.strideW >= 1 && d.strideH >= 1 && d.strideW <= 1024 && d.strideH <= 1024,
            "strides must be in [1, 1024]");
    // Weights are [O][KH][KW][I], so their last dimension must equal the input channels. Height
    // and width must be positive because the size formulas use inH - 1 and inW - 1; a batch count
    // of zero is let through.
    if (input->Rank() != 4 || weights->Rank() != 4 || weights->Dim(3) != input->Dim(3) ||
            weights->Dim(0) <= 0 || weights->Dim(1) <= 0 || weights->Dim(2) <= 0 ||
            input->Dim(1) <= 0 || input->Dim(2) <= 0) {
        return NodeError(node, "prepare",
                "weights " + weights->shape.ToString() + " do not match input " +
                        input->shape.ToString());
    }
    d.batches = input->Dim(0);
    d.inH = input->Dim(1);
    d.inW = input->Dim(2);
    d.inC = input->Dim(3);
    d.outC = weights->Dim(0);
    d.filterH = weights->Dim(1);
    d.filterW = weights->Dim(2);
    // Only the element count matters, so the bias may have any shape that holds outC values.
    if (bias->NumElements() != d.outC) {
        return NodeError(node, "prepare",
                "bias " + bias->shape.ToString() + " does not match " + std::to_string(d.outC) +
                        " output channels");
    }
    if (padding == C_PADDING_SAME) {
        // With inH 5, stride 2 and filter 3 the total is 3 - 0 - 1 = 2, and the output height is 2
        // * 4 + 3 - 2 = 9. With inH 4 the remainder is 1, the total is 1 and the height is 8. The
        // max matters when the filter is smaller than the stride: filter 1 with remainder 1 would
        // give -1.
        d.padH = std::max(0, d.filterH - (d.inH - 1) % d.strideH - 1);
        d.padW = std::max(0, d.filterW - (d.inW - 1) % d.strideW - 1);
    }
    // Computed in 64 bits, since stride times input size can exceed int; the range check that
    // follows makes the narrowing casts lossless.
    const int64_t outH = static_cast<int64_t>(d.strideH) * (d.inH - 1) + d.filterH - d.padH;
    const int64_t outW = static_cast<int64_t>(d.strideW) * (d.inW - 1) + d.filterW - d.padW;
    TFLITE_ENSURE(node, outH > 0 && outW > 0 && outH <= (1 << 20) && outW <= (1 << 20),
            "output size out of range");
    d.outH = static_cast<int>(outH);
    d.outW = static_cast<int>(outW);
    // Must come before Pack, which writes through data() and does not grow the vector.
    d.packed.resize(static_cast<size_t>(d.filterH) * d.filterW * d.inC * d.outC);
    if (weights->isConstant && weights->data != nullptr) Pack(d, weights->Data<float>());
    return context.ResizeOutput(node.outputs[0], Shape{d.batches, d.outH, d.outW, d.outC});
}

// Works by scattering: each input pixel adds its weighted filter into the output window it maps
// to, so one output element collects sums from several input pixels. The output therefore has to
// hold its starting value before the main loops begin.
Status Eval(KernelContext& context, const Node& node) {
    auto& d = misc::GetOpData<OpData>(node);
    const Tensor* input = context.Input(node, 0);
    const Tensor* weights = context.Input(node, 1);
    const float* bias = context.Input(node, 2)->Data<float>();
    float* out = context.Output(node, 0)->Data<float>();
    if (!d.packedReady) Pack(d, weights->Data<float>());
    const int64_t pixels = static_cast<int64_t>(d.batches) * d.outH * d.outW;
    // Seeds every output pixel with the bias. Pixels that no tap reaches, as happens when the
    // stride exceeds the filter, end up holding just the bias.
    for (int64_t p = 0; p < pixels; ++p) std::copy(bias, bias + d.outC, out + p * d.outC);
    const float* in = input->Data<float>();
    // An odd total puts the extra row or column at the end: padH 1 gives padTop 0.
    const int padTop = d.padH / 2;
    const int padLeft = d.padW / 2;
    for (int b = 0; b < d.batches; ++b) {
        for (int y = 0; y < d.inH; ++y) {
            for (int x = 0; x < d.inW; ++x) {
                const float* px = in + ((static_cast<int64_t>(b) * d.inH + y) * d.inW + x) * d.inC;
                for (int ky = 0; ky < d.filterH; ++ky) {
                    const int oy = y * d.strideH - padTop + ky;
                    // Taps that land in the trimmed border are dropped. With inH 5, stride 2,
                    // filter 3 and padTop 1, y 0 with ky 0 gives row -1, and y 4 with ky 2 gives
                    // row 9, one past the last of 9 rows.
                    if (oy < 0 || oy >= d.outH) continue;
                    for (int kx = 0; kx < d.filterW; ++kx) {
                        const int ox = x * d.strideW - padLeft + kx;
                        if (ox < 0 || ox >= d.outW) continue;
                        // __restrict promises that output and packed weights do not overlap, which
                        // lets the channel loop below be vectorised.
                        float* __restrict o = out +
                                ((static_cast<int64_t>(b) * d.outH + oy) * d.outW + ox) * d.outC;
                        const float* wTap = d.packed.data() +
                                (static_cast<int64_t>(ky) * d.filterW + kx) * d.inC * d.outC;
                        // Output channels form the innermost loop because both o and w are
                        // contiguous along them in the packed layout.
                        for (int ic = 0; ic < d.inC; ++ic) {
                            const float v = px[ic];
                            const float* __restrict w = wTap + static_cast<int64_t>(ic) * d.outC;
                            for (int oc = 0; oc < d.outC; ++oc) o[oc] += v * w[oc];
                        }
                    }
                }
            }
        }
    }
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(Convolution2DTransposeBias, "Convolution2DTransposeBias")

}  // namespace engine::tflite
