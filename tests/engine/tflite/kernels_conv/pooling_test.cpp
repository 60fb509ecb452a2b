// Tests for AVERAGE_POOL_2D and MAX_POOL_2D: padding windows, rounding of quantized averages,
// a double-precision reference and errors.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/kernel_api.h"
#include "tests/engine/tflite/kernel_test_util.h"
#include "tests/engine/tflite/kernels_conv/reference.h"

namespace engine::tflite {

const KernelRegistration* Register_AveragePool2D();
const KernelRegistration* Register_MaxPool2D();

namespace {

using testing::KernelTester;
using testing::OptionsBuilder;

OptionsBuilder PoolOptions(int padding, int stride, int filter, int activation = 0) {
    return OptionsBuilder()
            .Enum(0, static_cast<int8_t>(padding))
            .Int(1, stride)
            .Int(2, stride)
            .Int(3, filter)
            .Int(4, filter)
            .Enum(5, static_cast<int8_t>(activation));
}

TEST(PoolingTest, SamePaddingAveragesOnlyValidTaps) {
    // 3x3 input, 2x2 window, stride 2, SAME: windows at the right/bottom edge hold fewer taps.
    const std::vector<float> in = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    KernelTester avg(Register_AveragePool2D(), BuiltinOperator::AVERAGE_POOL_2D);
    avg.AddInput<float>({1, 3, 3, 1}, in);
    avg.AddOutput(ElementType::FLOAT32);
    avg.SetOptions(PoolOptions(0, 2, 2));
    ASSERT_TRUE(avg.Run().ok());
    EXPECT_EQ(avg.OutputShape(0), (Shape{1, 2, 2, 1}));
    EXPECT_EQ(avg.Output<float>(0), (std::vector<float>{3, 4.5f, 7.5f, 9}));

    KernelTester max(Register_MaxPool2D(), BuiltinOperator::MAX_POOL_2D);
    max.AddInput<float>({1, 3, 3, 1}, {-1, -2, -3, -4, -5, -6, -7, -8, -9});
    max.AddOutput(ElementType::FLOAT32);
    max.SetOptions(PoolOptions(0, 2, 2));
    ASSERT_TRUE(max.Run().ok());
    EXPECT_EQ(max.Output<float>(0), (std::vector<float>{-1, -3, -7, -9}));
}

TEST(PoolingTest, QuantizedAverageRoundsHalfAwayFromZero) {
    // Pairs averaged with a 1x2 window... as 2x2 window over [1,2,2,1]: n = 4.
    struct Case {
        std::vector<int8_t> in;
        int8_t expected;
    };
    const Case cases[] = {
            {{1, 1, 0, 0}, 1},       // 0.5 -> 1
            {{-1, -1, 0, 0}, -1},    // -0.5 -> -1
            {{-1, 0, 0, 0}, 0},      // -0.25 -> 0
            {{-3, -3, -3, -2}, -3},  // -2.75 -> -3
            {{127, 127, 127, 126}, 127},
    };
    for (const Case& c : cases) {
        KernelTester t(Register_AveragePool2D(), BuiltinOperator::AVERAGE_POOL_2D);
        t.AddInput<int8_t>({1, 2, 2, 1}, c.in, testing::QuantParams(0.1f, 0));
        t.AddOutput(ElementType::INT8, {}, testing::QuantParams(0.1f, 0));
        t.SetOptions(PoolOptions(1, 2, 2));
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.Output<int8_t>(0), std::vector<int8_t>{c.expected});
    }
    KernelTester u(Register_AveragePool2D(), BuiltinOperator::AVERAGE_POOL_2D);
    u.AddInput<uint8_t>({1, 1, 3, 1}, {10, 11, 200}, testing::QuantParams(0.5f, 12));
    u.AddOutput(ElementType::UINT8, {}, testing::QuantParams(0.5f, 12));
    u.SetOptions(OptionsBuilder().Enum(0, 0).Int(1, 1).Int(2, 1).Int(3, 2).Int(4, 1).Enum(5, 1));
    ASSERT_TRUE(u.Run().ok());
    // (10+11+1)/2 = 11 -> RELU floor at zp 12; (11+200+1)/2 = 106; last window 200 alone.
    EXPECT_EQ(u.Output<uint8_t>(0), (std::vector<uint8_t>{12, 106, 200}));
}

TEST(PoolingTest, FloatMatchesDoubleReference) {
    struct Case {
        int n, h, w, c, filter, stride, padding, activation;
    };
    const Case cases[] = {{1, 9, 9, 3, 3, 2, 0, 0}, {2, 8, 7, 5, 2, 2, 1, 3},
            {1, 7, 7, 4, 7, 1, 1, 0}, {1, 10, 6, 2, 3, 1, 0, 1}};
    uint32_t seed = 50;
    for (const Case& c : cases) {
        const auto in = testing::RandomFloats(c.n * c.h * c.w * c.c, -8, 8, seed++);
        for (bool isMax : {false, true}) {
            KernelTester t(isMax ? Register_MaxPool2D() : Register_AveragePool2D(),
                    isMax ? BuiltinOperator::MAX_POOL_2D : BuiltinOperator::AVERAGE_POOL_2D);
            t.AddInput<float>({c.n, c.h, c.w, c.c}, in);
            t.AddOutput(ElementType::FLOAT32);
            t.SetOptions(PoolOptions(c.padding, c.stride, c.filter, c.activation));
            ASSERT_TRUE(t.Run().ok());
            const int oh = c.padding == 0 ? (c.h + c.stride - 1) / c.stride
                                          : (c.h - c.filter) / c.stride + 1;
            const int ow = c.padding == 0 ? (c.w + c.stride - 1) / c.stride
                                          : (c.w - c.filter) / c.stride + 1;
            const int padH = std::max(0, (oh - 1) * c.stride + c.filter - c.h) / 2;
            const int padW = std::max(0, (ow - 1) * c.stride + c.filter - c.w) / 2;
            ASSERT_EQ(t.OutputShape(0), (Shape{c.n, oh, ow, c.c}));
            std::vector<double> expected;
            for (int b = 0; b < c.n; ++b)
                for (int y = 0; y < oh; ++y)
                    for (int x = 0; x < ow; ++x)
                        for (int ch = 0; ch < c.c; ++ch) {
                            double sum = 0, best = -1e30;
                            int count = 0;
                            for (int fy = 0; fy < c.filter; ++fy)
                                for (int fx = 0; fx < c.filter; ++fx) {
                                    const int iy = y * c.stride - padH + fy;
                                    const int ix = x * c.stride - padW + fx;
                                    if (iy < 0 || iy >= c.h || ix < 0 || ix >= c.w) continue;
                                    const double v = in[((b * c.h + iy) * c.w + ix) * c.c + ch];
                                    sum += v;
                                    best = std::max(best, v);
                                    ++count;
                                }
                            double v = isMax ? best : sum / count;
                            if (c.activation == 1) v = std::max(v, 0.0);
                            if (c.activation == 3) v = std::clamp(v, 0.0, 6.0);
                            expected.push_back(v);
                        }
            testing::ExpectAllNear(t.Output<float>(0), expected,
                    std::vector<double>(expected.size(), isMax ? 0.0 : 1e-5));
        }
    }
}

TEST(PoolingTest, RejectsBadInput) {
    for (bool isMax : {false, true}) {
        KernelTester t(isMax ? Register_MaxPool2D() : Register_AveragePool2D(),
                isMax ? BuiltinOperator::MAX_POOL_2D : BuiltinOperator::AVERAGE_POOL_2D);
        t.AddInput<uint8_t>({1, 2, 2, 1}, {1, 2, 3, 4}, testing::QuantParams(0.1f, 0));
        t.AddOutput(ElementType::UINT8, {}, testing::QuantParams(0.2f, 0));
        t.SetOptions(PoolOptions(1, 1, 2));
        Status s = t.Prepare();
        ASSERT_FALSE(s.ok());
        EXPECT_NE(s.message().find("quantization parameters must be equal"), std::string::npos);

        KernelTester r(isMax ? Register_MaxPool2D() : Register_AveragePool2D(),
                isMax ? BuiltinOperator::MAX_POOL_2D : BuiltinOperator::AVERAGE_POOL_2D);
        r.AddInput<float>({2, 2, 1}, {1, 2, 3, 4});
        r.AddOutput(ElementType::FLOAT32);
        r.SetOptions(PoolOptions(1, 0, 2));
        s = r.Prepare();
        ASSERT_FALSE(s.ok());
        EXPECT_NE(s.message().find(isMax ? "MAX_POOL_2D node 0" : "AVERAGE_POOL_2D node 0"),
                std::string::npos);
    }
}

}  // namespace
}  // namespace engine::tflite
