// The low-channel convolution against a plain sum at every instruction-set level: tiles and
// their rest, border columns and rows, stride, dilation, padding (also past the window),
// channel counts off the vector width, depthwise channel blocks, the residual sum, clamps and
// threads; what it refuses; and a one-channel mask head on the oneDNN table (which runs it here)
// against the reference kernel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/fast/low_channel_conv.h"
#include "engine/tflite/fast/omp_thread_pool.h"
#include "tests/engine/tflite/fast/random_values.h"
#include "tests/engine/tflite/kernel_test_util.h"

namespace engine::tflite::fast {
namespace {

struct LowChannelCase {
    std::string name;
    // side: input height and width; k: filter size.
    int64_t inH, inW, inC, outC, k, stride, dilation, pad;
    bool depthwise, residual;
    int convActivation, addActivation;
    int threads;
    int64_t batches = 1;
};

void PrintTo(const LowChannelCase& c, std::ostream* os) {
    *os << c.name;
}

LowChannelConvShape ShapeOf(const LowChannelCase& c) {
    LowChannelConvShape s;
    s.batches = c.batches;
    s.inH = c.inH;
    s.inW = c.inW;
    s.inC = c.inC;
    s.outC = c.outC;
    s.filterH = s.filterW = c.k;
    s.strideH = s.strideW = c.stride;
    s.dilationH = s.dilationW = c.dilation;
    s.padTop = s.padLeft = c.pad;
    s.depthwise = c.depthwise;
    // The same padding after as before.
    const int64_t span = (c.k - 1) * c.dilation + 1;
    s.outH = (c.inH + 2 * c.pad - span) / c.stride + 1;
    s.outW = (c.inW + 2 * c.pad - span) / c.stride + 1;
    return s;
}

// The convolution in double, straight from the model's weight layout.
std::vector<double> PlainSums(const LowChannelConvShape& s, const std::vector<float>& input,
        const std::vector<float>& weights, const std::vector<float>& bias) {
    std::vector<double> out(static_cast<size_t>(s.batches * s.outH * s.outW * s.outC));
    for (int64_t b = 0; b < s.batches; ++b) {
        for (int64_t oy = 0; oy < s.outH; ++oy) {
            for (int64_t ox = 0; ox < s.outW; ++ox) {
                for (int64_t o = 0; o < s.outC; ++o) {
                    double sum = bias[o];
                    for (int64_t kh = 0; kh < s.filterH; ++kh) {
                        const int64_t iy = oy * s.strideH - s.padTop + kh * s.dilationH;
                        if (iy < 0 || iy >= s.inH) continue;
                        for (int64_t kw = 0; kw < s.filterW; ++kw) {
                            const int64_t ix = ox * s.strideW - s.padLeft + kw * s.dilationW;
                            if (ix < 0 || ix >= s.inW) continue;
                            const float* px = &input[((b * s.inH + iy) * s.inW + ix) * s.inC];
                            if (s.depthwise) {
                                sum += static_cast<double>(px[o]) *
                                        weights[(kh * s.filterW + kw) * s.outC + o];
                                continue;
                            }
                            for (int64_t i = 0; i < s.inC; ++i) {
                                sum += static_cast<double>(px[i]) *
                                        weights[((o * s.filterH + kh) * s.filterW + kw) * s.inC +
                                                i];
                            }
                        }
                    }
                    out[((b * s.outH + oy) * s.outW + ox) * s.outC + o] = sum;
                }
            }
        }
    }
    return out;
}

class LowChannelConvTest : public ::testing::TestWithParam<LowChannelCase> {};

TEST_P(LowChannelConvTest, EveryIsaMatchesPlainSum) {
    const LowChannelCase& c = GetParam();
    const LowChannelConvShape s = ShapeOf(c);
    ASSERT_TRUE(LowChannelConv::Supports(s));
    const int64_t taps = s.filterH * s.filterW;
    const std::vector<float> weights =
            testing::RandomValues(taps * s.outC * (s.depthwise ? 1 : s.inC), 1);
    const std::vector<float> bias = testing::RandomValues(s.outC, 2);
    const std::vector<float> input = testing::RandomValues(s.batches * s.inH * s.inW * s.inC, 3);
    const size_t outSize = static_cast<size_t>(s.batches * s.outH * s.outW * s.outC);
    const std::vector<float> residual = testing::RandomValues(outSize, 4);
    const ClampRange convClamp = *ClampOfActivation(c.convActivation);
    const ClampRange addClamp = *ClampOfActivation(c.addActivation);
    const std::vector<double> sums = PlainSums(s, input, weights, bias);
    OmpThreadPool pool(c.threads);
    for (IsaLevel isa : {IsaLevel::SCALAR, IsaLevel::AVX2, IsaLevel::AVX512}) {
        if (isa > KernelIsa()) break;
        const std::optional<LowChannelConv> conv =
                LowChannelConv::Pack(s, weights, bias.data(), isa);
        // Wide outputs take more vectors than the narrower levels keep in registers.
        if (!conv.has_value()) {
            EXPECT_TRUE(!s.depthwise && s.outC > 16 && isa < IsaLevel::AVX512) << IsaName(isa);
            continue;
        }
        EXPECT_EQ(conv->Isa(), isa);
        // One value past the end: nothing may write there.
        std::vector<float> output(outSize + 1, -99.0f);
        conv->Run(input.data(), output.data(), c.residual ? residual.data() : nullptr, convClamp,
                addClamp, &pool, c.threads);
        double worst = 0.0;
        for (size_t i = 0; i < outSize; ++i) {
            double expected = std::clamp<double>(sums[i], convClamp.lo, convClamp.hi);
            if (c.residual) {
                expected = std::clamp<double>(expected + residual[i], addClamp.lo, addClamp.hi);
            }
            worst = std::max(worst, std::fabs(expected - output[i]));
        }
        EXPECT_LE(worst, 1e-4) << IsaName(isa);
        EXPECT_EQ(output[outSize], -99.0f) << IsaName(isa);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LowChannelConvTest,
        ::testing::Values(
                // The pose models' stem: 3 channels in, 24 out, stride 2, SAME padding.
                LowChannelCase{
                        "stem_3_to_24_stride2", 34, 34, 3, 24, 3, 2, 1, 0, false, false, 3, 0, 1},
                LowChannelCase{
                        "pointwise_24_to_16", 9, 21, 24, 16, 1, 1, 1, 0, false, false, 0, 0, 1},
                // Output channels off the vector width: 8 + 1, and one.
                LowChannelCase{
                        "three_by_three_8_to_9", 11, 13, 8, 9, 3, 1, 1, 1, false, true, 1, 0, 1},
                // One output channel: a dot product per pixel (8 lanes, 4 lanes, and 3 input
                // channels on the general path).
                LowChannelCase{"mask_head_8_to_1", 12, 19, 8, 1, 3, 1, 1, 1, false, false, 0, 0, 2},
                LowChannelCase{
                        "dot_12_to_1_stride2", 15, 22, 12, 1, 3, 2, 1, 1, false, true, 1, 2, 1},
                LowChannelCase{"three_to_1", 9, 10, 3, 1, 3, 1, 1, 1, false, false, 0, 0, 1},
                // Four vectors of output channels; 37 columns: tiles of six and a rest.
                LowChannelCase{
                        "pointwise_16_to_64", 5, 37, 16, 64, 1, 1, 1, 0, false, true, 3, 3, 2},
                LowChannelCase{
                        "pointwise_5_to_40", 4, 23, 5, 40, 1, 1, 1, 0, false, false, 2, 0, 1},
                LowChannelCase{"dilated_5x5", 17, 18, 4, 12, 5, 1, 2, 3, false, false, 0, 0, 1},
                // Padding wider than the window reaches: rows and columns of bias only.
                LowChannelCase{"padding_past_window", 6, 7, 3, 8, 3, 1, 1, 3, false, true, 1, 2, 1},
                LowChannelCase{"two_batches", 7, 9, 6, 20, 3, 2, 1, 1, false, false, 0, 0, 2, 2},
                // Depthwise: 24 = 16 + 8, 28 = 16 + 8 + 4, 4 = one short block.
                LowChannelCase{"depthwise_24", 19, 23, 24, 24, 3, 1, 1, 1, true, false, 3, 0, 1},
                LowChannelCase{
                        "depthwise_28_residual", 10, 27, 28, 28, 3, 1, 1, 1, true, true, 1, 3, 2},
                LowChannelCase{
                        "depthwise_4_stride2", 21, 20, 4, 4, 3, 2, 1, 1, true, false, 0, 0, 1},
                LowChannelCase{
                        "depthwise_5x5_stride2", 23, 30, 32, 32, 5, 2, 1, 2, true, false, 3, 0, 2},
                LowChannelCase{
                        "depthwise_5x5_stride1", 13, 19, 48, 48, 5, 1, 1, 2, true, false, 0, 0, 1},
                LowChannelCase{"depthwise_dilated", 16, 17, 8, 8, 3, 1, 2, 2, true, false, 0, 0, 1},
                LowChannelCase{"depthwise_7x7", 12, 12, 16, 16, 7, 1, 1, 3, true, false, 0, 0, 1},
                LowChannelCase{"depthwise_stride3_valid", 17, 20, 12, 12, 3, 3, 1, 0, true, false,
                        0, 0, 1},
                // More threads than output rows.
                LowChannelCase{"threads_over_rows", 2, 40, 8, 8, 1, 1, 1, 0, false, true, 0, 0, 4}),
        [](const ::testing::TestParamInfo<LowChannelCase>& info) { return info.param.name; });

TEST(LowChannelConvPack, RefusesWhatItCannotRun) {
    LowChannelConvShape s;
    s.inH = s.inW = s.outH = s.outW = 8;
    s.inC = 4;
    s.outC = 65;
    EXPECT_FALSE(LowChannelConv::Supports(s));  // more output channels than registers hold
    s.outC = 8;
    EXPECT_TRUE(LowChannelConv::Supports(s));
    EXPECT_FALSE(LowChannelConv::Pack(s, std::vector<float>(31), nullptr).has_value());
    EXPECT_TRUE(LowChannelConv::Pack(s, std::vector<float>(32), nullptr).has_value());
    s.depthwise = true;
    EXPECT_FALSE(LowChannelConv::Supports(s));  // depthwise needs in == out channels
    s.inC = s.outC = 6;
    EXPECT_FALSE(LowChannelConv::Supports(s));  // and a multiple of four
    s.inC = s.outC = 0;
    EXPECT_FALSE(LowChannelConv::Supports(s));
}

// A 3 x 3 CONV_2D from 8 channels to one over 64 x 72 pixels (a mask head): the oneDNN table
// runs it on the low-channel kernel; the reference kernel gives the same sums.
TEST(LowChannelConvNode, MaskHeadMatchesReference) {
    const Shape input{1, 64, 72, 8};
    const Shape filter{1, 3, 3, 8};
    LowChannelConvShape shape;
    shape.inH = shape.outH = 64;
    shape.inW = shape.outW = 72;
    shape.inC = 8;
    shape.outC = 1;
    shape.filterH = shape.filterW = 3;
    shape.padTop = shape.padLeft = 1;
    EXPECT_EQ(LowChannelConv::Pays(shape), KernelIsa() >= IsaLevel::AVX2);
    std::vector<float> results[2];
    const FastEngine engines[2] = {FastEngine::REFERENCE, FastEngine::ONEDNN};
    for (int k = 0; k < 2; ++k) {
        testing::KernelTester t(FastOps(engines[k]).FindBuiltin(BuiltinOperator::CONV_2D),
                BuiltinOperator::CONV_2D);
        t.AddInput<float>(input, testing::RandomValues(input.NumElements(), 11));
        t.AddConstantInput<float>(filter, testing::RandomValues(filter.NumElements(), 12));
        t.AddConstantInput<float>(Shape{1}, testing::RandomValues(1, 13));
        t.AddOutput(ElementType::FLOAT32);
        // padding SAME, stride 1, RELU.
        t.SetOptions(
                testing::OptionsBuilder().Enum(0, 0).Int(1, 1).Int(2, 1).Enum(3, 1).Int(4, 1).Int(
                        5, 1));
        const Status status = t.Run();
        ASSERT_TRUE(status.ok()) << status.message();
        results[k] = t.Output<float>(0);
    }
    ASSERT_EQ(results[0].size(), static_cast<size_t>(64 * 72));
    ASSERT_EQ(results[0].size(), results[1].size());
    for (size_t i = 0; i < results[0].size(); ++i) {
        EXPECT_NEAR(results[0][i], results[1][i], 1e-5) << i;
    }
}

}  // namespace
}  // namespace engine::tflite::fast
