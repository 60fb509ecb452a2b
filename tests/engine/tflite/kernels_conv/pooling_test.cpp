// Tests for AVERAGE_POOL_2D and MAX_POOL_2D: padding windows, rounding of quantized averages,
// a double-precision reference and errors.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/kernel_api.h"
#include "tests/engine/tflite/kernel_test_util.h"
#include "tests/engine/tflite/kernels_conv/reference.h"

namespace engine::tflite {

// Runs the average and max pooling kernels through KernelTester and compares output shape and
// values with hand-worked numbers or with a plain walk over each window in double. Input is laid
// out as batch, height, width, channel, and expected values are pushed in that same order, so
// results compare element by element. The small tests fix padding, rounding and activation; the
// later ones share PoolCase, MakePool, PoolOutSize and ReferencePool to cover large overlapping
// windows. Each KernelTester gets its tensors and options before Run or Prepare is called.
const KernelRegistration* Register_AveragePool2D();
const KernelRegistration* Register_MaxPool2D();

namespace {

using testing::KernelTester;
using testing::OptionsBuilder;

// Builds options for a square window with the same stride both ways. Padding 0 is SAME and 1 is
// VALID, as the size formulas below show. Activation 0 leaves values alone, 1 floors them at zero
// and 3 clamps them to 0..6.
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
    // Two outputs need (2-1)*2+2-3 = 1 padding tap per axis, and 1/2 = 0 of it goes in front, so
    // the shortfall is at the right and bottom. The windows are {1,2,4,5}, {3,6}, {7,8} and {9};
    // dividing the last by 4 would give 2.25 in place of 9.
    EXPECT_EQ(avg.Output<float>(0), (std::vector<float>{3, 4.5f, 7.5f, 9}));

    KernelTester max(Register_MaxPool2D(), BuiltinOperator::MAX_POOL_2D);
    // All inputs are negative so that a maximum started at zero, or one that counted padding as
    // zero, would show up as a 0 in the output.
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
    // Sums are rounded by adding half the count with the sum's sign before a truncating division:
    // -11 gives (-11-2)/4 = -3, while -1 gives -3/4 = 0. The last row sums to 507, or 126.75, and
    // checks rounding up to the top of int8.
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
        // VALID padding with a window as big as the input leaves exactly one output to compare.
        t.SetOptions(PoolOptions(1, 2, 2));
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.Output<int8_t>(0), std::vector<int8_t>{c.expected});
    }
    KernelTester u(Register_AveragePool2D(), BuiltinOperator::AVERAGE_POOL_2D);
    u.AddInput<uint8_t>({1, 1, 3, 1}, {10, 11, 200}, testing::QuantParams(0.5f, 12));
    u.AddOutput(ElementType::UINT8, {}, testing::QuantParams(0.5f, 12));
    // Slot 3 is the window width and slot 4 its height, so this window is two wide and one high
    // and slides along the row. SAME padding puts its single extra tap on the right, which is why
    // the last window holds 200 alone.
    u.SetOptions(OptionsBuilder().Enum(0, 0).Int(1, 1).Int(2, 1).Int(3, 2).Int(4, 1).Enum(5, 1));
    ASSERT_TRUE(u.Run().ok());
    // (10+11+1)/2 = 11 -> RELU floor at zp 12; (11+200+1)/2 = 106; last window 200 alone.
    EXPECT_EQ(u.Output<uint8_t>(0), (std::vector<uint8_t>{12, 106, 200}));
}

TEST(PoolingTest, FloatMatchesDoubleReference) {
    struct Case {
        int n, h, w, c, filter, stride, padding, activation;
    };
    // Fields run n, h, w, c, filter, stride, padding, activation. The rows cover SAME with one
    // padding tap in front, VALID that leaves the seventh column unused, one window over the whole
    // 7x7 input, and SAME at stride 1 with a zero floor.
    const Case cases[] = {{1, 9, 9, 3, 3, 2, 0, 0}, {2, 8, 7, 5, 2, 2, 1, 3},
            {1, 7, 7, 4, 7, 1, 1, 0}, {1, 10, 6, 2, 3, 1, 0, 1}};
    uint32_t seed = 50;
    for (const Case& c : cases) {
        // The input is drawn once per case, so both kernels see the same data, and the seed moves
        // on so that cases differ.
        const auto in = testing::RandomFloats(c.n * c.h * c.w * c.c, -8, 8, seed++);
        for (bool isMax : {false, true}) {
            KernelTester t(isMax ? Register_MaxPool2D() : Register_AveragePool2D(),
                    isMax ? BuiltinOperator::MAX_POOL_2D : BuiltinOperator::AVERAGE_POOL_2D);
            t.AddInput<float>({c.n, c.h, c.w, c.c}, in);
            t.AddOutput(ElementType::FLOAT32);
            t.SetOptions(PoolOptions(c.padding, c.stride, c.filter, c.activation));
            ASSERT_TRUE(t.Run().ok());
            // SAME rounds the size up, so 9 at stride 2 gives 5; VALID counts just the windows
            // that fit, so 7 with filter 2 and stride 2 gives 3.
            const int oh = c.padding == 0 ? (c.h + c.stride - 1) / c.stride
                                          : (c.h - c.filter) / c.stride + 1;
            const int ow = c.padding == 0 ? (c.w + c.stride - 1) / c.stride
                                          : (c.w - c.filter) / c.stride + 1;
            // Half of the missing taps, rounded down, go in front: for 9 rows, (5-1)*2+3-9 = 2
            // gives 1. Under VALID the difference is zero or negative and std::max turns it into
            // no padding.
            const int padH = std::max(0, (oh - 1) * c.stride + c.filter - c.h) / 2;
            const int padW = std::max(0, (ow - 1) * c.stride + c.filter - c.w) / 2;
            ASSERT_EQ(t.OutputShape(0), (Shape{c.n, oh, ow, c.c}));
            std::vector<double> expected;
            for (int b = 0; b < c.n; ++b)
                for (int y = 0; y < oh; ++y)
                    for (int x = 0; x < ow; ++x)
                        for (int ch = 0; ch < c.c; ++ch) {
                            // The start value only has to lie below the inputs, which are drawn
                            // between -8 and 8.
                            double sum = 0, best = -1e30;
                            int count = 0;
                            for (int fy = 0; fy < c.filter; ++fy)
                                for (int fx = 0; fx < c.filter; ++fx) {
                                    const int iy = y * c.stride - padH + fy;
                                    const int ix = x * c.stride - padW + fx;
                                    // A tap outside the input adds to neither the sum nor the
                                    // count, so a border average divides by the number of real
                                    // taps.
                                    if (iy < 0 || iy >= c.h || ix < 0 || ix >= c.w) continue;
                                    const double v = in[((b * c.h + iy) * c.w + ix) * c.c + ch];
                                    sum += v;
                                    best = std::max(best, v);
                                    ++count;
                                }
                            double v = isMax ? best : sum / count;
                            // The activation is applied to the finished average or maximum.
                            // Clamping single taps first would change an average that mixes values
                            // inside and outside the range.
                            if (c.activation == 1) v = std::max(v, 0.0);
                            if (c.activation == 3) v = std::clamp(v, 0.0, 6.0);
                            expected.push_back(v);
                        }
            // A maximum is one of the inputs or an exact clamp bound, so it must match with zero
            // tolerance. An average is summed in float by the kernel and may differ slightly from
            // the double result.
            testing::ExpectAllNear(t.Output<float>(0), expected,
                    std::vector<double>(expected.size(), isMax ? 0.0 : 1e-5));
        }
    }
}

// Unlike the square cases above, window height and width are separate here; one stride still
// serves both axes, and padding 0 means SAME.
struct PoolCase {
    int n, h, w, c, filterH, filterW, stride, padding;
};

// Average of every window's in-bounds taps, summed in double in window order (NaN when a
// window holds NaN or both infinities, an infinity when it holds one), or their maximum folded
// with std::max from the lowest value (NaN taps are skipped).
std::vector<double> ReferencePool(const PoolCase& c, const std::vector<double>& in, int oh, int ow,
        bool isMax, double lowest) {
    const int padH = std::max(0, (oh - 1) * c.stride + c.filterH - c.h) / 2;
    const int padW = std::max(0, (ow - 1) * c.stride + c.filterW - c.w) / 2;
    std::vector<double> expected;
    for (int b = 0; b < c.n; ++b)
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x)
                for (int ch = 0; ch < c.c; ++ch) {
                    double sum = 0;
                    // The caller passes the lowest value of the kernel's element type, because
                    // that value is the result when no tap compares greater, as in a window of NaN
                    // only.
                    double best = lowest;
                    int count = 0;
                    // The loop bounds are clipped to the input instead of testing each tap, so a
                    // huge window costs no more than the input's size. With 25 rows and a filter
                    // of 101 the front padding is 50, and each window then covers rows 0 to 24.
                    for (int iy = std::max(0, y * c.stride - padH);
                            iy < std::min(c.h, y * c.stride - padH + c.filterH); ++iy)
                        for (int ix = std::max(0, x * c.stride - padW);
                                ix < std::min(c.w, x * c.stride - padW + c.filterW); ++ix) {
                            const double v = in[((b * c.h + iy) * c.w + ix) * c.c + ch];
                            sum += v;
                            // The argument order matters: std::max returns its first argument when
                            // the comparison is false, as it is with NaN, so best survives.
                            // Swapped, a NaN tap would replace it.
                            best = std::max(best, v);
                            ++count;
                        }
                    expected.push_back(isMax ? best : (count > 0 ? sum / count : 0.0));
                }
    return expected;
}

// Output length along one axis. For example, 33 at stride 2 under SAME gives 17, and 40 with
// filter 16 at stride 1 under VALID gives 25. VALID needs a filter no larger than the input.
int PoolOutSize(int in, int filter, int stride, int padding) {
    return padding == 0 ? (in + stride - 1) / stride : (in - filter) / stride + 1;
}

// Large windows at small strides overlap heavily; they are reduced in one or two passes over
// the input and must equal the tap-by-tap results (exactly for maxima and quantized averages).
const PoolCase OVERLAPPING_CASES[] = {{1, 30, 20, 3, 15, 15, 1, 0}, {2, 40, 40, 2, 16, 16, 1, 1},
        {1, 33, 17, 1, 31, 9, 2, 0}, {1, 25, 25, 2, 101, 101, 1, 0}, {1, 37, 29, 2, 12, 7, 1, 0}};

// A pool kernel with the case's options.
std::unique_ptr<KernelTester> MakePool(bool isMax, const PoolCase& c) {
    auto t = std::make_unique<KernelTester>(isMax ? Register_MaxPool2D() : Register_AveragePool2D(),
            isMax ? BuiltinOperator::MAX_POOL_2D : BuiltinOperator::AVERAGE_POOL_2D);
    // Sets padding, strides and window size but no activation, which matches ReferencePool, where
    // nothing is clamped. The caller still has to add the input and output before running.
    t->SetOptions(OptionsBuilder()
                          .Enum(0, static_cast<int8_t>(c.padding))
                          .Int(1, c.stride)
                          .Int(2, c.stride)
                          .Int(3, c.filterW)
                          .Int(4, c.filterH));
    return t;
}

// Runs each overlapping case through both kernels on the same random floats. The shape is asserted
// before the values because the reference is built from the same oh and ow.
TEST(PoolingTest, OverlappingFloatWindowsMatchTaps) {
    uint32_t seed = 70;
    for (const PoolCase& c : OVERLAPPING_CASES) {
        const auto in = testing::RandomFloats(c.n * c.h * c.w * c.c, -8, 8, seed++);
        for (bool isMax : {false, true}) {
            auto pool = MakePool(isMax, c);
            KernelTester& t = *pool;
            t.AddInput<float>({c.n, c.h, c.w, c.c}, in);
            t.AddOutput(ElementType::FLOAT32);
            ASSERT_TRUE(t.Run().ok());
            const int oh = PoolOutSize(c.h, c.filterH, c.stride, c.padding);
            const int ow = PoolOutSize(c.w, c.filterW, c.stride, c.padding);
            ASSERT_EQ(t.OutputShape(0), (Shape{c.n, oh, ow, c.c}));
            // The floats widen to double without loss, so the reference maximum is exactly one of
            // the inputs and can be held to zero tolerance below.
            const auto expected = ReferencePool(c, std::vector<double>(in.begin(), in.end()), oh,
                    ow, isMax, std::numeric_limits<float>::lowest());
            testing::ExpectAllNear(t.Output<float>(0), expected,
                    std::vector<double>(expected.size(), isMax ? 0.0 : 1e-5));
        }
    }
}

// Fills each case with pseudo-random bytes and demands equality with the reference for both
// kernels. T is an 8-bit type: the fill takes just the top byte of the state.
template <typename T>
void ExpectQuantizedOverlappingWindowsExact(uint32_t seed) {
    for (const PoolCase& c : OVERLAPPING_CASES) {
        std::vector<T> in(static_cast<size_t>(c.n * c.h * c.w * c.c));
        uint32_t state = seed++;
        for (T& v : in) {
            // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each run. The
            // top byte is taken because the low bits of such a generator repeat after short
            // periods.
            state = state * 1664525u + 1013904223u;
            v = static_cast<T>(state >> 24);
        }
        for (bool isMax : {false, true}) {
            auto pool = MakePool(isMax, c);
            KernelTester& t = *pool;
            // Input and output use equal scale and zero point, so the expected values are averages
            // or maxima of the stored integers and neither parameter enters the reference.
            t.AddInput<T>({c.n, c.h, c.w, c.c}, in, testing::QuantParams(0.25f, 3));
            t.AddOutput(testing::ElementTypeOf<T>(), {}, testing::QuantParams(0.25f, 3));
            ASSERT_TRUE(t.Run().ok());
            const int oh = PoolOutSize(c.h, c.filterH, c.stride, c.padding);
            const int ow = PoolOutSize(c.w, c.filterW, c.stride, c.padding);
            // Averages of integers are rounded half away from zero.
            const auto reference = ReferencePool(c, std::vector<double>(in.begin(), in.end()), oh,
                    ow, isMax, std::numeric_limits<T>::lowest());
            std::vector<T> expected;
            // Sums of 8-bit values are exact in double, so a true half reaches std::round intact:
            // 2.5 becomes 3 and -2.5 becomes -3. Maxima are already whole and pass through
            // unchanged.
            for (double m : reference) expected.push_back(static_cast<T>(std::round(m)));
            EXPECT_EQ(t.Output<T>(0), expected)
                    << c.h << "x" << c.w << " filter " << c.filterH << " max " << isMax;
        }
    }
}

// The seed advances once per case, so the five cases use 80 to 84 for uint8 and 90 to 94 for int8,
// and no two share a start state.
TEST(PoolingTest, OverlappingQuantizedWindowsAreExact) {
    ExpectQuantizedOverlappingWindowsExact<uint8_t>(80);
    ExpectQuantizedOverlappingWindowsExact<int8_t>(90);
}

TEST(PoolingTest, OverlappingWindowsKeepNonFiniteTaps) {
    // Averages: NaN, +inf and -inf reach exactly the windows that hold them. Maxima skip NaN
    // and give the lowest value for a window of NaN only.
    const PoolCase c{1, 24, 24, 1, 11, 11, 1, 0};
    // SAME padding puts 5 taps in front, so a value at row r and column c reaches the outputs
    // within 5 rows and columns of it. A running sum that subtracted leaving taps would fail here,
    // since NaN minus NaN stays NaN and would spread to later windows.
    std::vector<float> in = testing::RandomFloats(24 * 24, -1, 1, 7);
    const float inf = std::numeric_limits<float>::infinity();
    in[2 * 24 + 2] = std::numeric_limits<float>::quiet_NaN();
    in[12 * 24 + 12] = inf;
    // This lies close enough to the +inf at (12, 12) for 72 windows to hold both. Their average is
    // NaN, while their maximum is +inf.
    in[14 * 24 + 15] = -inf;
    in[21 * 24 + 3] = inf;
    for (bool isMax : {false, true}) {
        auto pool = MakePool(isMax, c);
        KernelTester& t = *pool;
        t.AddInput<float>({1, 24, 24, 1}, in);
        t.AddOutput(ElementType::FLOAT32);
        ASSERT_TRUE(t.Run().ok());
        const auto expected = ReferencePool(c, std::vector<double>(in.begin(), in.end()), 24, 24,
                isMax, std::numeric_limits<float>::lowest());
        const auto out = t.Output<float>(0);
        ASSERT_EQ(out.size(), expected.size());
        int nonFinite = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            // NaN and infinity need their own branches: NaN is unequal to itself, and the
            // difference of two equal infinities is NaN, so EXPECT_NEAR would fail on correct
            // output.
            if (std::isnan(expected[i])) {
                EXPECT_TRUE(std::isnan(out[i])) << i;
            } else if (std::isinf(expected[i])) {
                EXPECT_EQ(out[i], static_cast<float>(expected[i])) << i;
            } else {
                EXPECT_NEAR(out[i], expected[i], 1e-5) << i;
                continue;
            }
            ++nonFinite;
        }
        // Guards against a pass in which few special values were compared. The positions above
        // give 301 non-finite averages and 189 infinite maxima.
        EXPECT_GT(nonFinite, 100);  // the cases above are all exercised
    }
    // Windows of NaN only: the maximum stays at the lowest float.
    for (int w : {8, 400}) {
        // Widths 8 and 400 give filters of 6 and 300, and so 3 and 101 outputs.
        const int filter = w * 3 / 4;
        auto pool = MakePool(true, {1, 1, w, 1, 1, filter, 1, 1});
        KernelTester& t = *pool;
        std::vector<float> row(w, std::numeric_limits<float>::quiet_NaN());
        // The one real number sits in the last column, which only the last VALID window reaches.
        // So just the final output is 2 and the others keep the start value.
        row[w - 1] = 2;
        t.AddInput<float>({1, 1, w, 1}, row);
        t.AddOutput(ElementType::FLOAT32);
        ASSERT_TRUE(t.Run().ok());
        std::vector<float> expected(w - filter + 1, std::numeric_limits<float>::lowest());
        expected.back() = 2;
        EXPECT_EQ(t.Output<float>(0), expected) << w;
    }
}

TEST(PoolingTest, WindowsFarLargerThanTheInputAverageWholeColumns) {
    // SAME padding with a window of a million rows: every output is its column's mean.
    const int h = 3000;
    std::vector<float> in(h * 2);
    double sums[2] = {0, 0};
    for (int i = 0; i < h * 2; ++i) {
        // The values are whole numbers from -50 to 50, so the float input and the double sums are
        // exact. With a width of 1 and two channels, i % 2 is the channel.
        in[i] = static_cast<float>((i * 37) % 101) - 50.0f;
        sums[i % 2] += in[i];
    }
    KernelTester t(Register_AveragePool2D(), BuiltinOperator::AVERAGE_POOL_2D);
    t.AddInput<float>({1, h, 1, 2}, in);
    t.AddOutput(ElementType::FLOAT32);
    // Slot 4, the height, is 2^20. Front padding is (2999+1048576-3000)/2 = 524287, so the window
    // for row 0 and the one for row 2999 both span all 3000 rows. Stepping through padding taps as
    // well would cost over three billion steps per channel.
    t.SetOptions(OptionsBuilder().Enum(0, 0).Int(1, 1).Int(2, 1).Int(3, 1).Int(4, 1 << 20));
    ASSERT_TRUE(t.Run().ok());
    ASSERT_EQ(t.OutputShape(0), (Shape{1, h, 1, 2}));
    const auto out = t.Output<float>(0);
    for (int i = 0; i < h * 2; ++i) ASSERT_NEAR(out[i], sums[i % 2] / h, 1e-4) << i;
}

TEST(PoolingTest, EmptyOutputsWalkNoWindows) {
    // Zero channels: nothing to compute, however many (empty) windows the shape implies.
    for (bool isMax : {false, true}) {
        KernelTester t(isMax ? Register_MaxPool2D() : Register_AveragePool2D(),
                isMax ? BuiltinOperator::MAX_POOL_2D : BuiltinOperator::AVERAGE_POOL_2D);
        // The shape implies 2^30 window positions of 2^32 taps each but holds zero elements. The
        // kernel has to notice the empty output before looping, and still report the full shape.
        t.AddInput<float>({4, 1 << 16, 1 << 12, 0}, {});
        t.AddOutput(ElementType::FLOAT32);
        t.SetOptions(PoolOptions(0, 1, 1 << 16));
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.OutputShape(0), (Shape{4, 1 << 16, 1 << 12, 0}));
    }
}

TEST(PoolingTest, RejectsBadInput) {
    for (bool isMax : {false, true}) {
        KernelTester t(isMax ? Register_MaxPool2D() : Register_AveragePool2D(),
                isMax ? BuiltinOperator::MAX_POOL_2D : BuiltinOperator::AVERAGE_POOL_2D);
        t.AddInput<uint8_t>({1, 2, 2, 1}, {1, 2, 3, 4}, testing::QuantParams(0.1f, 0));
        // The scales 0.1 and 0.2 differ while the window fits the input, so the mismatch is the
        // one thing wrong. Pooling works on the stored integers and does not rescale, hence the
        // demand for equal parameters. Prepare alone must report it.
        t.AddOutput(ElementType::UINT8, {}, testing::QuantParams(0.2f, 0));
        t.SetOptions(PoolOptions(1, 1, 2));
        Status s = t.Prepare();
        ASSERT_FALSE(s.ok());
        EXPECT_NE(s.message().find("quantization parameters must be equal"), std::string::npos);

        KernelTester r(isMax ? Register_MaxPool2D() : Register_AveragePool2D(),
                isMax ? BuiltinOperator::MAX_POOL_2D : BuiltinOperator::AVERAGE_POOL_2D);
        // Both the rank of 3 and the stride of 0 below are invalid, so the check is only that the
        // message names the operator and node, not which of the two was found first.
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
