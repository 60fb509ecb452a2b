// Our 8-bit GEMM and depthwise convolutions on every instruction-set level this processor runs
// (GEMM: AVX2's 16-bit operands, the bytes of AVX-VNNI and AVX-512 VNNI; depthwise: 16- and
// 32-channel blocks)
// against a plain integer sum with the reference's output stage: bit-exact on odd channel
// counts (1, 3, 15, 17, ...), padding, strides, dilation, weight zero points that need the int8
// shift, and threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "engine/tflite/fast/cpu_isa.h"
#include "engine/tflite/fast/omp_thread_pool.h"
#include "engine/tflite/fast/quantized_kernels.h"
#include "engine/tflite/fast/quantized_kernels_neon.h"
#include "engine/tflite/kernels/quantization_util.h"
#include "tests/engine/tflite/fast/random_values.h"

namespace engine::tflite::fast::qkernels {
namespace {

// One GEMM convolution to check. The filter is filter x filter, and stride and dilation hold for
// both axes. Zero points are already in the range of the type that u8 selects, so int8 cases can
// use values such as -128. With samePadding false there is no padding at all, and the input must
// be at least as large as the dilated filter or the output size comes out below one.
struct GemmCase {
    std::string name;
    bool u8;
    int64_t inH, inW, inC, outC, filter, stride, dilation;
    bool samePadding;
    int32_t inputZeroPoint, weightZeroPoint;
    int threads;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it the
// struct would be dumped as raw bytes in the test listing and in failures.
void PrintTo(const GemmCase& c, std::ostream* os) {
    *os << c.name;
}

// Both types travel as uint8_t vectors, and the signedness is applied here at reading: byte 0xFD
// is 253 for uint8 and -3 for int8.
int32_t ByteValue(const std::vector<uint8_t>& bytes, size_t i, bool u8) {
    return u8 ? bytes[i] : static_cast<int8_t>(bytes[i]);
}

// The geometry that PlainOutput needs. Bottom and right padding are left out because the bounds
// check there drops taps past those edges by itself.
struct Window {
    int64_t inH, inW, filter, stride, dilation, padTop, padLeft;
};

// The plain sum: output (oy, ox, o) = bias[o] + tapSum(o, input pixel, tap) over the window's
// taps inside the image, requantized as the reference does.
template <typename TapSum>
std::vector<uint8_t> PlainOutput(const Window& win, int64_t outH, int64_t outW, int64_t outC,
        const std::vector<int32_t>& bias, const std::vector<float>& scales, int32_t outZeroPoint,
        QuantizedRange range, TapSum tapSum) {
    std::vector<uint8_t> out(outH * outW * outC);
    for (int64_t oy = 0; oy < outH; ++oy) {
        for (int64_t ox = 0; ox < outW; ++ox) {
            for (int64_t o = 0; o < outC; ++o) {
                // The sum starts at the bias and stays in int32 until RequantizeFloat, so rounding
                // happens once per output value.
                int32_t acc = bias[o];
                for (int64_t ky = 0; ky < win.filter; ++ky) {
                    for (int64_t kx = 0; kx < win.filter; ++kx) {
                        // Position of the tap in the input, which may lie outside it. With stride
                        // 2, padTop 1 and dilation 1, output row 0 reads rows -1, 0 and 1 for a
                        // 3-tap filter.
                        const int64_t iy = oy * win.stride - win.padTop + ky * win.dilation;
                        const int64_t ix = ox * win.stride - win.padLeft + kx * win.dilation;
                        // Skipping a tap equals padding with the input zero point, since x -
                        // inputZeroPoint would be 0 there. A kernel that pads with byte 0 instead
                        // would differ wherever the zero point is not 0.
                        if (iy < 0 || iy >= win.inH || ix < 0 || ix >= win.inW) continue;
                        // Pixel and tap go out as flat indices without a channel. The caller's
                        // tapSum adds the channel layout, which lets the GEMM and the depthwise
                        // test share this loop.
                        acc += tapSum(o, iy * win.inW + ix, ky * win.filter + kx);
                    }
                }
                const int32_t q = RequantizeFloat(acc, scales[o], outZeroPoint, range);
                // The cast keeps the low byte, so a negative int8 result survives and ByteValue
                // reads it back.
                out[(oy * outW + ox) * outC + o] = static_cast<uint8_t>(q);
            }
        }
    }
    return out;
}

// The levels a kernel is built for here, up to KernelIsa(): the x86 ones, or on Arm the portable
// level alone (its NEON kernels).
std::vector<IsaLevel> KernelLevels(std::initializer_list<IsaLevel> x86) {
    // The x86 list is dropped here, so the callers' loops run once on Arm with SCALAR as the
    // level.
    if (HAVE_NEON_KERNELS) return {IsaLevel::SCALAR};
    return x86;
}

class GemmConvTest : public ::testing::TestWithParam<GemmCase> {};

// Works out the geometry, computes the expected bytes once, then prepares and runs the same layer
// at each level that can run, comparing all of them with that one result.
TEST_P(GemmConvTest, EveryIsaIsBitExactWithThePlainSum) {
    const GemmCase& t = GetParam();
    if (!Supported()) GTEST_SKIP() << "our 8-bit kernels need AVX2 or NEON";
    GemmConv base;
    base.u8 = t.u8;
    base.batches = 1, base.inH = t.inH, base.inW = t.inW, base.inC = t.inC, base.outC = t.outC;
    base.filterH = base.filterW = t.filter;
    base.strideH = base.strideW = t.stride;
    base.dilationH = base.dilationW = t.dilation;
    // Extent of the dilated filter in input pixels: 3 taps at dilation 2 cover (3 - 1) * 2 + 1 =
    // 5.
    const int64_t window = (t.filter - 1) * t.dilation + 1;
    if (t.samePadding) {
        // SAME output size is the input size divided by the stride, rounded up: 17 rows at stride
        // 2 give 9.
        base.outH = (t.inH + t.stride - 1) / t.stride;
        base.outW = (t.inW + t.stride - 1) / t.stride;
        // Half of the padding goes on top. For first_layer_3x3_s2 that is ((9 - 1) * 2 + 3 - 17) /
        // 2 = 1. The clamp to 0 matters when the stride is larger than the window, where the total
        // would be negative.
        base.padTop = std::max<int64_t>(0, ((base.outH - 1) * t.stride + window - t.inH) / 2);
        base.padLeft = std::max<int64_t>(0, ((base.outW - 1) * t.stride + window - t.inW) / 2);
    } else {
        base.outH = (t.inH - window) / t.stride + 1;
        base.outW = (t.inW - window) / t.stride + 1;
    }
    base.inputZeroPoint = t.inputZeroPoint;
    // Weights per output channel. The weight buffer is outC consecutive rows of k bytes, and the
    // lambda below indexes it as o * k + tap * inC + i.
    const int64_t k = t.filter * t.filter * t.inC;
    const auto input = testing::RandomIntegers<uint8_t>(t.inH * t.inW * t.inC, 11);
    const auto weights = testing::RandomIntegers<uint8_t>(t.outC * k, 12);
    std::vector<int32_t> bias(t.outC);
    std::vector<float> scales(t.outC);
    for (int64_t o = 0; o < t.outC; ++o) {
        // Biases run from -10000 to 9999 and the scales cycle through seven values, so a kernel
        // that applies a neighbouring channel's bias or scale gives different bytes.
        bias[o] = static_cast<int32_t>(o * 997 % 20000) - 10000;
        scales[o] = 0.0007f + 0.00013f * static_cast<float>(o % 7);
    }
    const int32_t outZeroPoint = t.u8 ? 120 : -3;
    const QuantizedRange range = t.u8 ? QuantizedRange{0, 255} : QuantizedRange{-128, 127};

    const Window win{t.inH, t.inW, t.filter, t.stride, t.dilation, base.padTop, base.padLeft};
    const std::vector<uint8_t> expected = PlainOutput(win, base.outH, base.outW, t.outC, bias,
            scales, outZeroPoint, range, [&](int64_t o, int64_t pixel, int64_t tap) {
                // The definition with both zero points subtracted inside each product. Kernels may
                // expand it into raw products and correction sums, but must end at the same
                // integer.
                int32_t sum = 0;
                for (int64_t i = 0; i < t.inC; ++i) {
                    const int32_t x = ByteValue(input, pixel * t.inC + i, t.u8);
                    const int32_t w = ByteValue(weights, o * k + tap * t.inC + i, t.u8);
                    sum += (x - t.inputZeroPoint) * (w - t.weightZeroPoint);
                }
                return sum;
            });

    OmpThreadPool pool(t.threads);
    int levels = 0;
    for (IsaLevel isa : KernelLevels({IsaLevel::AVX2, IsaLevel::AVX_VNNI, IsaLevel::AVX512_VNNI})) {
        // This goes on instead of stopping because CpuRuns is asked per level: a processor may
        // lack one level of the list and still run a later one.
        if (isa > KernelIsa() || !CpuRuns(isa)) continue;
        // Preparation writes into the conv, so each level starts from a fresh copy of the bare
        // geometry.
        GemmConv conv = base;
        PrepareGemmConv(conv, weights.data(), t.weightZeroPoint, bias.data(), scales, outZeroPoint,
                range.min, range.max, t.threads, isa);
        // Short gathered rows stay on the 16-bit path.
        const bool pointwise = t.filter == 1 && t.stride == 1;
        // The condition groups as (k >= 32 || pointwise) ? isa : min. short_rows has k = 15 at
        // stride 2 and falls back to AVX2, while pointwise_short_rows has the same k at stride 1
        // and keeps the requested level. The min leaves SCALAR alone on Arm.
        EXPECT_EQ(conv.isa, conv.k >= 32 || pointwise ? isa : std::min(isa, IsaLevel::AVX2));
        // int8 weights need no shift, so int8 rows need no sums.
        if (conv.isa > IsaLevel::AVX2 && !t.u8) {
            EXPECT_EQ(conv.weightShift, 0);
        }
        if (HAVE_NEON_KERNELS) {
            // Dot products take the layer when every centred weight fits int8.
            bool fits = true;
            // Fit is judged on the actual weights, not on the zero point. With zero point 128 any
            // uint8 weight lands in -128..127; with zero point 0 a byte of 200 stays 200 and rules
            // dot products out.
            for (size_t i = 0; i < weights.size(); ++i) {
                const int32_t w = ByteValue(weights, i, t.u8) - t.weightZeroPoint;
                fits = fits && w >= -128 && w <= 127;
            }
            EXPECT_EQ(!conv.weightBytes.empty(), fits && NeonHasDotProduct());
        }
        // The scratch size is asked of the prepared conv, so this has to follow PrepareGemmConv.
        std::vector<uint8_t> scratch(conv.ScratchBytes());
        // The fill value makes bytes that the kernel never writes show up as mismatches, unless
        // the expected byte happens to be 0xA5.
        std::vector<uint8_t> output(expected.size(), 0xA5);
        RunGemmConv(conv, input.data(), output.data(), scratch.data(), &pool);
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(ByteValue(output, i, t.u8), ByteValue(expected, i, t.u8))
                    << t.name << " " << IsaName(isa) << " value " << i;
        }
        ++levels;
    }
    // Without this the test would pass when every level was skipped and nothing had been compared.
    EXPECT_GE(levels, 1);
}

// Case names become part of the test names, so they must be unique and use just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Shapes, GemmConvTest,
        ::testing::Values(
                // Pointwise: read straight from the input on the byte path when k % 4 == 0.
                GemmCase{"pointwise_u8", true, 5, 7, 16, 17, 1, 1, 1, false, 131, 119, 1},
                // Zero point 0: uint8 weights minus it do not fit int8, the shifted path.
                GemmCase{"pointwise_u8_shifted", true, 4, 5, 32, 64, 1, 1, 1, false, 7, 0, 1},
                GemmCase{"pointwise_u8_top_zero_point", true, 3, 3, 47, 1, 1, 1, 1, false, 255, 255,
                        1},
                // int8 pointwise with whole quads: flipped into unsigned bytes in one pass.
                GemmCase{"pointwise_s8_direct", false, 5, 9, 64, 17, 1, 1, 1, false, -7, 0, 2},
                GemmCase{"pointwise_s8_odd_depth", false, 6, 5, 33, 15, 1, 1, 1, false, -5, 0, 1},
                GemmCase{"short_rows", false, 6, 5, 15, 17, 1, 2, 1, false, -5, 0, 1},
                GemmCase{"pointwise_short_rows", false, 6, 5, 15, 17, 1, 1, 1, false, -5, 0, 1},
                GemmCase{"one_channel", false, 9, 9, 1, 1, 1, 1, 1, false, 0, 0, 1},
                GemmCase{"first_layer_3x3_s2", true, 17, 15, 3, 17, 3, 2, 1, true, 128, 100, 1},
                GemmCase{"u8_3x3_s2_padded", true, 17, 15, 5, 17, 3, 2, 1, true, 128, 2, 1},
                GemmCase{"s8_3x3_same", false, 8, 9, 17, 70, 3, 1, 1, true, -128, 0, 2},
                GemmCase{"s8_dilated", false, 11, 10, 16, 33, 3, 1, 2, true, 3, 0, 1},
                GemmCase{"u8_5x5_valid_shift", true, 9, 9, 8, 24, 5, 1, 1, false, 60, 3, 1},
                // More threads than pixel groups: the channel blocks split too.
                GemmCase{"wide_few_pixels", true, 2, 2, 64, 200, 1, 1, 1, false, 10, 128, 4},
                GemmCase{"fully_connected_like", false, 1, 1, 1001, 19, 1, 1, 1, false, -1, 0, 2}),
        [](const ::testing::TestParamInfo<GemmCase>& info) { return info.param.name; });

// One depthwise convolution with a square filter. There is no padding flag, as the test pads all
// cases as SAME, and no multiplier: each input channel gives one output channel.
struct DepthwiseCase {
    std::string name;
    bool u8;
    int64_t inH, inW, channels, filter, stride, dilation;
    int32_t inputZeroPoint, weightZeroPoint;
    int threads;
};

void PrintTo(const DepthwiseCase& c, std::ostream* os) {
    *os << c.name;
}

class DepthwiseConvTest : public ::testing::TestWithParam<DepthwiseCase> {};

TEST_P(DepthwiseConvTest, EveryIsaIsBitExactWithThePlainSum) {
    const DepthwiseCase& t = GetParam();
    if (!Supported()) GTEST_SKIP() << "our 8-bit kernels need AVX2 or NEON";
    DepthwiseConv base;
    base.u8 = t.u8;
    base.batches = 1, base.inH = t.inH, base.inW = t.inW, base.channels = t.channels;
    base.filterH = base.filterW = t.filter;
    base.strideH = base.strideW = t.stride;
    base.dilationH = base.dilationW = t.dilation;
    // Same geometry as the GEMM test's SAME branch. In seventeen_channels_s2 the width 8 gives
    // outW 4 and a total padding of 3 * 2 + 3 - 8 = 1, so padLeft is 0 and the odd column falls on
    // the right.
    const int64_t window = (t.filter - 1) * t.dilation + 1;
    base.outH = (t.inH + t.stride - 1) / t.stride;
    base.outW = (t.inW + t.stride - 1) / t.stride;
    base.padTop = std::max<int64_t>(0, ((base.outH - 1) * t.stride + window - t.inH) / 2);
    base.padLeft = std::max<int64_t>(0, ((base.outW - 1) * t.stride + window - t.inW) / 2);
    base.inputZeroPoint = t.inputZeroPoint;
    const int64_t taps = t.filter * t.filter;
    const auto input = testing::RandomIntegers<uint8_t>(t.inH * t.inW * t.channels, 21);
    const auto weights = testing::RandomIntegers<uint8_t>(taps * t.channels, 22);
    std::vector<int32_t> bias(t.channels);
    std::vector<float> scales(t.channels);
    for (int64_t ch = 0; ch < t.channels; ++ch) {
        bias[ch] = static_cast<int32_t>(ch * 613 % 9000) - 4500;
        scales[ch] = 0.002f + 0.0003f * static_cast<float>(ch % 5);
    }
    const int32_t outZeroPoint = t.u8 ? 130 : 2;
    const QuantizedRange range = t.u8 ? QuantizedRange{0, 255} : QuantizedRange{-128, 127};

    const Window win{t.inH, t.inW, t.filter, t.stride, t.dilation, base.padTop, base.padLeft};
    const std::vector<uint8_t> expected = PlainOutput(win, base.outH, base.outW, t.channels, bias,
            scales, outZeroPoint, range, [&](int64_t ch, int64_t pixel, int64_t tap) {
                // Pixels and taps both interleave their channels, and channel ch reads just its
                // own byte of each.
                const int32_t x = ByteValue(input, pixel * t.channels + ch, t.u8);
                const int32_t w = ByteValue(weights, tap * t.channels + ch, t.u8);
                return (x - t.inputZeroPoint) * (w - t.weightZeroPoint);
            });

    OmpThreadPool pool(t.threads);
    for (IsaLevel isa : KernelLevels({IsaLevel::AVX2, IsaLevel::AVX512})) {
        // Stopping at the first level above KernelIsa() is right as long as the list ascends.
        if (isa > KernelIsa()) break;
        DepthwiseConv conv = base;
        PrepareDepthwiseConv(conv, weights.data(), t.weightZeroPoint, bias.data(), scales,
                outZeroPoint, range.min, range.max, t.threads, isa);
        // Unlike the GEMM, no case here may fall back to a lower level, however few its channels.
        EXPECT_EQ(conv.isa, isa);
        std::vector<uint8_t> output(expected.size(), 0xA5);
        RunDepthwiseConv(conv, input.data(), output.data(), &pool);
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(ByteValue(output, i, t.u8), ByteValue(expected, i, t.u8))
                    << t.name << " " << IsaName(isa) << " value " << i;
        }
    }
}

// The 59 channels of all_block_widths split as 32 + 16 + 8 + 3, which puts each block width and
// the scalar tail into one row.
INSTANTIATE_TEST_SUITE_P(Shapes, DepthwiseConvTest,
        ::testing::Values(DepthwiseCase{"one_channel", true, 7, 6, 1, 3, 1, 1, 128, 120, 1},
                DepthwiseCase{"fifteen_channels", false, 6, 7, 15, 3, 1, 1, -3, 0, 1},
                DepthwiseCase{"seventeen_channels_s2", true, 9, 8, 17, 3, 2, 1, 100, 127, 1},
                // 32-, 16- and 8-blocks and a tail on the AVX-512 level.
                DepthwiseCase{"all_block_widths", false, 8, 8, 59, 3, 1, 1, 5, 0, 2},
                DepthwiseCase{"five_by_five", true, 10, 9, 64, 5, 1, 1, 77, 140, 1},
                DepthwiseCase{"dilated", false, 11, 11, 33, 3, 1, 2, -128, 0, 1},
                // Eight channels at stride 1: two pixels a block.
                DepthwiseCase{"eight_channels_pairs", true, 6, 9, 8, 3, 1, 1, 3, 128, 1},
                DepthwiseCase{"seven_by_seven_taps", true, 9, 9, 40, 7, 1, 1, 128, 128, 2}),
        [](const ::testing::TestParamInfo<DepthwiseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace engine::tflite::fast::qkernels
