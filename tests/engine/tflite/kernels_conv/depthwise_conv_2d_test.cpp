// Tests for DEPTHWISE_CONV_2D: a hand-computed case, a double-precision reference over seeded
// random shapes (multipliers, dilation, strides), bit-exact quantized outputs and errors.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/kernel_api.h"
#include "tests/engine/tflite/kernel_test_util.h"
#include "tests/engine/tflite/kernels_conv/reference.h"

namespace engine::tflite {

// Checks the DEPTHWISE_CONV_2D kernel, where each input channel feeds its own set of output
// channels. One table of DwCase rows drives both the float test and RunQuantized, and the latter
// runs every row as uint8 and as int8. ReferenceDepthwise gives the sums before bias and
// activation; the callers then finish them in real or quantized arithmetic. Remaining tests cover
// a small case worked by hand and shapes that Prepare must refuse.
const KernelRegistration* Register_DepthwiseConv2D();

namespace {

using testing::KernelTester;
using testing::OptionsBuilder;

// The output channel count is not stored; it is inC * multiplier wherever it is needed. Rows are
// positional, so inserting a field shifts the meaning of every initializer.
struct DwCase {
    int batches, inH, inW, inC, multiplier, kH, kW;
    int strideH, strideW, dilationH, dilationW;
    int padding, activation;
    bool bias;
};

// The multiplier is passed separately from the case so that a test can store a value that
// disagrees with the shapes. It takes slot 3, which puts the activation in slot 4 and the
// dilations in 5 and 6.
OptionsBuilder DwOptions(const DwCase& c, int storedMultiplier) {
    return OptionsBuilder()
            .Enum(0, static_cast<int8_t>(c.padding))
            .Int(1, c.strideW)
            .Int(2, c.strideH)
            .Int(3, storedMultiplier)
            .Enum(4, static_cast<int8_t>(c.activation))
            .Int(5, c.dilationW)
            .Int(6, c.dilationH);
}

struct RefResult {
    // sum holds the accumulators without bias, and absSum the total magnitude of the same terms,
    // both with the channel varying fastest.
    std::vector<double> sum, absSum;
    int outH = 0, outW = 0;
};

// Output channel oc = ic * m + j reads input channel ic and filter column oc.
template <typename TIn, typename TW>
RefResult ReferenceDepthwise(const DwCase& c, const std::vector<TIn>& in, double inOffset,
        const std::vector<TW>& w, double wOffset) {
    RefResult r;
    // The span covered by a dilated kernel: 3 taps with dilation 2 reach across 5 elements.
    const int effH = (c.kH - 1) * c.dilationH + 1, effW = (c.kW - 1) * c.dilationW + 1;
    // SAME rounds the input size over the stride upwards; VALID counts only positions where the
    // whole span fits.
    r.outH = c.padding == 0 ? (c.inH + c.strideH - 1) / c.strideH : (c.inH - effH) / c.strideH + 1;
    r.outW = c.padding == 0 ? (c.inW + c.strideW - 1) / c.strideW : (c.inW - effW) / c.strideW + 1;
    // Padding before the input, rounded down. With kernel 3 and stride 2, height 9 gives 5 outputs
    // and 1 row before; width 8 gives 4 outputs and a total of 1, which all goes after.
    const int padH = std::max(0, (r.outH - 1) * c.strideH + effH - c.inH) / 2;
    const int padW = std::max(0, (r.outW - 1) * c.strideW + effW - c.inW) / 2;
    const int outC = c.inC * c.multiplier;
    for (int b = 0; b < c.batches; ++b)
        for (int oy = 0; oy < r.outH; ++oy)
            for (int ox = 0; ox < r.outW; ++ox)
                for (int oc = 0; oc < outC; ++oc) {
                    double s = 0, a = 0;
                    for (int ky = 0; ky < c.kH; ++ky)
                        for (int kx = 0; kx < c.kW; ++kx) {
                            const int iy = oy * c.strideH - padH + ky * c.dilationH;
                            const int ix = ox * c.strideW - padW + kx * c.dilationW;
                            // Taps outside the input add nothing, which equals padding with real
                            // zero, or with the input zero point in the quantized runs.
                            if (iy < 0 || iy >= c.inH || ix < 0 || ix >= c.inW) continue;
                            // Integer division finds the source channel: with multiplier 2, output
                            // channels 2 and 3 both read input channel 1.
                            const double x = in[((b * c.inH + iy) * c.inW + ix) * c.inC +
                                                     oc / c.multiplier] +
                                    inOffset;
                            // Each tap stores one weight per output channel, and there is no sum
                            // over input channels.
                            const double wv = w[(ky * c.kW + kx) * outC + oc] + wOffset;
                            s += x * wv;
                            a += std::abs(x * wv);
                        }
                    r.sum.push_back(s);
                    r.absSum.push_back(a);
                }
    return r;
}

TEST(DepthwiseConv2DTest, HandComputedWithMultiplier) {
    // 2x2 input with 2 channels, multiplier 2, 2x2 VALID filter: one output pixel, 4 channels.
    KernelTester t(Register_DepthwiseConv2D(), BuiltinOperator::DEPTHWISE_CONV_2D);
    t.AddInput<float>({1, 2, 2, 2}, {1, 10, 2, 20, 3, 30, 4, 40});
    // Each group of four holds the weights of one tap for output channels 0 to 3. Channel 1 has
    // weights 0, 0, 1, 0 and so picks up only the third pixel.
    t.AddConstantInput<float>(
            {1, 2, 2, 4}, {1, 0, 1, 0, /**/ 1, 0, 0, 1, /**/ 1, 1, 0, 0, /**/ 1, 0, 0, 0});
    t.AddConstantInput<float>({4}, {0, 1, 2, 3});
    t.AddOutput(ElementType::FLOAT32);
    t.SetOptions(DwOptions({1, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 0, true}, 2));
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.OutputShape(0), (Shape{1, 1, 1, 4}));
    // ch0 (in 0): 1+2+3+4; ch1 (in 0): 3 + 1; ch2 (in 1): 10 + 2; ch3 (in 1): 20 + 3.
    EXPECT_EQ(t.Output<float>(0), (std::vector<float>{10, 4, 12, 23}));
}

// Shared by the float and quantized tests, so the activation codes used here, 0 to 3, must be
// handled in both.
const DwCase CASES[] = {
        {1, 7, 7, 4, 1, 3, 3, 1, 1, 1, 1, 0, 0, true},
        {2, 9, 8, 3, 2, 3, 3, 2, 2, 1, 1, 0, 3, true},
        {1, 12, 12, 5, 1, 3, 3, 1, 1, 2, 2, 0, 1, false},  // dilated, as in segmentation nets
        {1, 10, 9, 2, 3, 5, 5, 2, 1, 1, 1, 1, 2, true},
        {1, 8, 8, 16, 1, 3, 3, 2, 2, 1, 1, 0, 3, true},
};

TEST(DepthwiseConv2DTest, FloatMatchesDoubleReference) {
    uint32_t seed = 300;
    for (const DwCase& c : CASES) {
        const int outC = c.inC * c.multiplier;
        const auto in = testing::RandomFloats(
                static_cast<size_t>(c.batches) * c.inH * c.inW * c.inC, -1, 1, seed++);
        const auto w =
                testing::RandomFloats(static_cast<size_t>(c.kH) * c.kW * outC, -1, 1, seed++);
        // Drawn for every row, used or not, so that the bias flag does not shift later seeds.
        const auto bias = testing::RandomFloats(outC, -1, 1, seed++);
        KernelTester t(Register_DepthwiseConv2D(), BuiltinOperator::DEPTHWISE_CONV_2D);
        t.AddInput<float>({c.batches, c.inH, c.inW, c.inC}, in);
        t.AddConstantInput<float>({1, c.kH, c.kW, outC}, w);
        if (c.bias) t.AddConstantInput<float>({outC}, bias);
        t.AddOutput(ElementType::FLOAT32);
        // A wrong stored multiplier is ignored: the shapes decide.
        t.SetOptions(DwOptions(c, 7));
        const Status s = t.Run();
        ASSERT_TRUE(s.ok()) << s.message();
        const RefResult ref = ReferenceDepthwise(c, in, 0.0, w, 0.0);
        EXPECT_EQ(t.OutputShape(0), (Shape{c.batches, ref.outH, ref.outW, outC}));
        std::vector<double> expected, tolerance;
        for (size_t i = 0; i < ref.sum.size(); ++i) {
            // The bias goes in before the clamp, as the activation applies to the finished sum.
            double v = ref.sum[i] + (c.bias ? bias[i % outC] : 0.0);
            if (c.activation == 1) v = std::max(v, 0.0);
            if (c.activation == 2) v = std::clamp(v, -1.0, 1.0);
            if (c.activation == 3) v = std::clamp(v, 0.0, 6.0);
            expected.push_back(v);
            // Rounding error grows with the magnitude of the terms and not with the result, so the
            // allowance follows absSum.
            tolerance.push_back(2e-6 * (1.0 + ref.absSum[i]));
        }
        testing::ExpectAllNear(t.Output<float>(0), expected, tolerance);
    }
}

// The element type alone decides the filter quantization: one scale with a nonzero zero point for
// uint8_t, one scale per output channel with zero point 0 for int8_t.
template <typename T>
void RunQuantized(const DwCase& c, uint32_t seed) {
    constexpr bool U8 = std::is_same_v<T, uint8_t>;
    const int32_t qmin = U8 ? 0 : -128, qmax = U8 ? 255 : 127;
    const int outC = c.inC * c.multiplier;
    const float inScale = 0.03f, outScale = 0.04f;
    const int32_t inZp = U8 ? 100 : 7, outZp = U8 ? 140 : -10, wZp = U8 ? 118 : 0;
    std::vector<float> wScales;
    if (U8) {
        wScales = {0.01f};
    } else {
        // Scales run from 0.004 to 0.012 and repeat every five channels, so neighbouring channels
        // always differ while the values stay small for 16 channels.
        for (int oc = 0; oc < outC; ++oc) wScales.push_back(0.004f + 0.002f * (oc % 5));
    }
    const auto in = testing::RandomInts<T>(
            static_cast<size_t>(c.batches) * c.inH * c.inW * c.inC, qmin, qmax, seed);
    const auto w =
            testing::RandomInts<T>(static_cast<size_t>(c.kH) * c.kW * outC, qmin, qmax, seed + 1);
    const auto bias = testing::RandomInts<int32_t>(outC, -2000, 2000, seed + 2);
    KernelTester t(Register_DepthwiseConv2D(), BuiltinOperator::DEPTHWISE_CONV_2D);
    t.AddInput<T>({c.batches, c.inH, c.inW, c.inC}, in, testing::QuantParams(inScale, inZp));
    // The per-channel axis is 3 because a depthwise filter keeps its output channels in the last
    // dimension.
    t.AddConstantInput<T>({1, c.kH, c.kW, outC}, w,
            U8 ? testing::QuantParams(wScales[0], wZp)
               : testing::PerChannelParams(wScales, std::vector<int64_t>(outC, 0), 3));
    if (c.bias) t.AddConstantInput<int32_t>({outC}, bias);
    t.AddOutput(testing::ElementTypeOf<T>(), {}, testing::QuantParams(outScale, outZp));
    t.SetOptions(DwOptions(c, c.multiplier));
    const Status s = t.Run();
    ASSERT_TRUE(s.ok()) << s.message();
    // Negated zero points turn the stored values into zero-based integers, so the sums are whole
    // numbers that double holds exactly.
    const RefResult ref = ReferenceDepthwise(c, in, -inZp, w, -wZp);
    int32_t lo = qmin, hi = qmax;
    // The limits must stay inside the element type. RELU6 spans 6/0.04 = 150 steps, which would
    // reach 290 for uint8 and 140 for int8, so hi stays at 255 and 127.
    if (c.activation == 1 || c.activation == 3) lo = std::max(qmin, outZp);
    if (c.activation == 3)
        hi = std::min(qmax, outZp + static_cast<int32_t>(std::round(6 / outScale)));
    // One real unit is 25 steps, so the bounds are 115 to 165 for uint8 and -35 to 15 for int8.
    if (c.activation == 2) {
        lo = std::max(qmin, outZp + static_cast<int32_t>(std::round(-1 / outScale)));
        hi = std::min(qmax, outZp + static_cast<int32_t>(std::round(1 / outScale)));
    }
    const auto out = t.Output<T>(0);
    ASSERT_EQ(out.size(), ref.sum.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const int oc = static_cast<int>(i % outC);
        // The bias is already in accumulator units and is added before scaling.
        const auto acc = static_cast<int64_t>(ref.sum[i]) + (c.bias ? bias[oc] : 0);
        const int32_t expected = testing::RefRequantizeFloat(
                acc, inScale, wScales[U8 ? 0 : oc], outScale, outZp, lo, hi);
        ASSERT_EQ(static_cast<int32_t>(out[i]), expected) << "element " << i;
    }
}

TEST(DepthwiseConv2DTest, QuantizedIsBitExact) {
    uint32_t seed = 400;
    for (const DwCase& c : CASES) {
        RunQuantized<uint8_t>(c, seed);
        // The uint8 run uses seed to seed+2 and this one seed+5 to seed+7, so neither overlaps the
        // other or the next row.
        RunQuantized<int8_t>(c, seed + 5);
        seed += 10;
    }
}

TEST(DepthwiseConv2DTest, RejectsBadShapes) {
    struct Case {
        Shape input, filter;
        const char* message;
    };
    // The rows break one rule each: output channels must be a multiple of the input channels, the
    // first filter dimension must be 1, and the input must have rank 4.
    const Case cases[] = {
            {{1, 4, 4, 3}, {1, 3, 3, 4}, "does not match input"},  // 4 not a multiple of 3
            {{1, 4, 4, 3}, {2, 3, 3, 3}, "[1,KH,KW,O]"},
            {{4, 4, 3}, {1, 3, 3, 3}, "must be 4-D"},
    };
    for (const Case& c : cases) {
        KernelTester t(Register_DepthwiseConv2D(), BuiltinOperator::DEPTHWISE_CONV_2D);
        t.AddInput<float>(c.input, std::vector<float>(c.input.NumElements(), 0.0f));
        t.AddConstantInput<float>(c.filter, std::vector<float>(c.filter.NumElements(), 0.0f));
        t.AddOutput(ElementType::FLOAT32);
        const Status s = t.Prepare();
        ASSERT_FALSE(s.ok());
        EXPECT_NE(s.message().find("DEPTHWISE_CONV_2D node 0"), std::string::npos) << s.message();
        // Checking the text as well as the failure ties each row to its own rule.
        EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    }
}

}  // namespace
}  // namespace engine::tflite
