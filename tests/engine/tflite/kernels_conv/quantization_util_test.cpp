// Tests for the fixed-point requantization helpers and fused activation ranges.

#include "engine/tflite/kernels/quantization_util.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "tests/engine/tflite/kernels_conv/reference.h"

namespace engine::tflite {
namespace {

// Checks the integer and float arithmetic that scales accumulators to output values, together with
// the clamp ranges of fused activations. A real factor is split into a 31-bit mantissa and a
// shift, applied by a rounding high multiply and a rounding power-of-two division, and the
// combined result is compared with a separately written reference. Later tests cover the float
// path, per-channel factors and division by a count. Helpers that can refuse their input return a
// status-like result, and its ok() is tested for bad arguments.
TEST(QuantizationUtilTest, QuantizeMultiplierSplitsMantissaAndExponent) {
    struct Case {
        double real;
        int32_t multiplier;
        int shift;
    };
    // The value represented is multiplier * 2^(shift-31), with a nonzero multiplier kept in [2^30,
    // 2^31). So 3.0 is 0.75 * 2^2: 0.75 * 2^31 = 1610612736 with shift 2.
    const Case cases[] = {
            {0.0, 0, 0}, {0.5, 1 << 30, 0}, {1.0, 1 << 30, 1}, {0.75, 1610612736, 0},
            {0.25, 1 << 30, -1}, {3.0, 1610612736, 2},
            // 1 - 2^-33 rounds up to 2^31 and is renormalised to 2^30 with one more bit.
            {1.0 - 1.0 / 8589934592.0, 1 << 30, 1}, {1e-12, 0, 0},  // below 2^-32: flushed to zero
    };
    for (const Case& c : cases) {
        const QuantizedMultiplier m = QuantizeMultiplier(c.real);
        EXPECT_EQ(m.multiplier, c.multiplier) << c.real;
        EXPECT_EQ(m.shift, c.shift) << c.real;
    }
}

TEST(QuantizationUtilTest, HighMultiplyRoundsAndSaturates) {
    constexpr int32_t MIN = std::numeric_limits<int32_t>::min();
    constexpr int32_t MAX = std::numeric_limits<int32_t>::max();
    // The function returns a*b/2^31 rounded. MIN times MIN gives 2^31, one more than int32 holds,
    // and is the only pair that overflows, so it saturates.
    EXPECT_EQ(SaturatingRoundingDoublingHighMul(MIN, MIN), MAX);
    EXPECT_EQ(SaturatingRoundingDoublingHighMul(1 << 30, 1 << 30), 1 << 29);
    // 3 * 2^30 / 2^31 = 1.5 -> 2; for -1.5 the negative nudge is one short of a half, so the
    // truncating division gives -1, while -1.75 still goes to -2.
    EXPECT_EQ(SaturatingRoundingDoublingHighMul(3, 1 << 30), 2);
    EXPECT_EQ(SaturatingRoundingDoublingHighMul(-3, 1 << 30), -1);
    EXPECT_EQ(SaturatingRoundingDoublingHighMul(-7, 1 << 29), -2);
    // (2^31-1)^2 / 2^31 is just above 2^31-2, so the largest positive pair rounds to MAX-1 and
    // needs no saturation.
    EXPECT_EQ(SaturatingRoundingDoublingHighMul(MAX, MAX), MAX - 1);
}

TEST(QuantizationUtilTest, RoundingDivideByPowerOfTwoRoundsHalfAwayFromZero) {
    struct Case {
        int32_t x;
        int exponent;
        int32_t expected;
    };
    // Ties move away from zero: 10/4 = 2.5 gives 3 and -10/4 gives -3. A plain arithmetic shift
    // would turn -1 >> 31 into -1, where the rounded quotient is 0. Exponent 0 must return x
    // unchanged.
    const Case cases[] = {{5, 1, 3}, {-5, 1, -3}, {7, 2, 2}, {6, 2, 2}, {-6, 2, -2}, {-7, 2, -2},
            {-10, 2, -3}, {10, 2, 3}, {9, 2, 2}, {100, 0, 100}, {-1, 31, 0},
            {std::numeric_limits<int32_t>::min(), 31, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(RoundingDivideByPOT(c.x, c.exponent), c.expected) << c.x << " >> " << c.exponent;
    }
}

TEST(QuantizationUtilTest, MultiplyByQuantizedMultiplierMatchesIndependentRounding) {
    const auto values = testing::RandomInts<int32_t>(2000, -4000000, 4000000, 7);
    // The factors lie on both sides of 1, so both shift directions are used: 0.0003 has shift -11
    // and 5.5 has shift 3. Even shifted left by 3, values up to four million still fit int32.
    const double reals[] = {0.0003, 0.0123, 0.25, 0.499, 0.73, 1.0, 1.9, 5.5};
    for (double real : reals) {
        const QuantizedMultiplier m = QuantizeMultiplier(real);
        const testing::RefMultiplier ref = testing::RefQuantizeMultiplier(real);
        // The split is compared first, so a failure in the loop below points to the rounding of
        // the product and not to the multiplier.
        ASSERT_EQ(m.multiplier, ref.m);
        ASSERT_EQ(m.shift, ref.shift);
        for (int32_t x : values) {
            ASSERT_EQ(MultiplyByQuantizedMultiplier(x, m), testing::RefRequantize(x, ref))
                    << x << " * " << real;
        }
    }
}

TEST(QuantizationUtilTest, FloatRequantizationRoundsHalfToEvenAndClamps) {
    const QuantizedRange u8{0, 255};
    struct Case {
        int32_t acc;
        float scale;
        int32_t zeroPoint;
        QuantizedRange range;
        int32_t expected;
    };
    // The product is rounded before the zero point is added: -2.5 goes to -2, then 10 makes 8.
    // INT32_MAX becomes 2^31 as a float, which int32 cannot hold, so the limit has to be applied
    // before converting back.
    const Case cases[] = {
            {5, 0.5f, 0, u8, 2},                         // 2.5 -> 2
            {7, 0.5f, 0, u8, 4},                         // 3.5 -> 4
            {-5, 0.5f, 10, u8, 8},                       // -2.5 -> -2
            {-7, 0.5f, 10, u8, 6},                       // -3.5 -> -4
            {1000, 0.5f, 10, u8, 255},                   // clamped high
            {-1000, 0.5f, 10, u8, 0},                    // clamped low
            {2147483647, 1.0f, -128, {-128, 127}, 127},  // huge accumulators stay in range
            {100, 0.25f, 3, {10, 20}, 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RequantizeFloat(c.acc, c.scale, c.zeroPoint, c.range), c.expected) << c.acc;
    }
    const float filterScales[] = {0.5f, 0.25f};
    auto scales = ComputePerChannelScales(0.1f, filterScales, 0.2f, 2);
    ASSERT_TRUE(scales.ok());
    // Each scale is input * filter / output, here 0.125. Exact equality relies on the same order
    // of float operations on both sides.
    EXPECT_EQ((*scales)[1], 0.1f * 0.25f / 0.2f);
    EXPECT_FALSE(ComputePerChannelScales(0.1f, filterScales, 0.2f, 3).ok());
}

TEST(QuantizationUtilTest, QuantizedActivationRanges) {
    struct Case {
        FusedActivation activation;
        float scale;
        int32_t zeroPoint;
        int32_t qmin, qmax;
        int32_t lo, hi;
    };
    // A real bound b maps to zeroPoint + b/scale and is then limited to qmin..qmax. RELU6 at scale
    // 0.1 gives 10+60 = 70, and RELU_N1_TO_1 at 0.25 gives -3-4 = -7 and -3+4 = 1.
    const Case cases[] = {
            {FusedActivation::NONE, 0.1f, 10, 0, 255, 0, 255},
            {FusedActivation::RELU, 0.1f, 10, 0, 255, 10, 255},
            {FusedActivation::RELU6, 0.1f, 10, 0, 255, 10, 70},
            {FusedActivation::RELU6, 0.01f, 0, 0, 255, 0, 255},  // 6 / 0.01 beyond qmax
            {FusedActivation::RELU_N1_TO_1, 0.25f, -3, -128, 127, -7, 1},
            {FusedActivation::RELU, 0.5f, -200, -128, 127, -128, 127},  // bound below qmin
    };
    for (const Case& c : cases) {
        auto r =
                ComputeQuantizedActivationRange(c.activation, c.scale, c.zeroPoint, c.qmin, c.qmax);
        ASSERT_TRUE(r.ok()) << r.status().message();
        EXPECT_EQ(r->min, c.lo) << FusedActivationName(c.activation);
        EXPECT_EQ(r->max, c.hi) << FusedActivationName(c.activation);
    }
    // TANH is not a clamp and so has no range, a scale of 0 cannot divide the bounds, and 9 maps
    // to no fused activation.
    EXPECT_FALSE(ComputeQuantizedActivationRange<uint8_t>(FusedActivation::TANH, 0.1f, 0).ok());
    EXPECT_FALSE(ComputeQuantizedActivationRange<uint8_t>(FusedActivation::RELU, 0.0f, 0).ok());
    EXPECT_FALSE(ToFusedActivation(9).ok());
}

TEST(QuantizationUtilTest, FloatActivationRanges) {
    EXPECT_EQ(ComputeFloatActivationRange(FusedActivation::RELU6)->max, 6.0f);
    EXPECT_EQ(ComputeFloatActivationRange(FusedActivation::RELU_N1_TO_1)->min, -1.0f);
    EXPECT_EQ(ComputeFloatActivationRange(FusedActivation::RELU)->min, 0.0f);
    EXPECT_FALSE(ComputeFloatActivationRange(FusedActivation::SIGN_BIT).ok());
}

TEST(QuantizationUtilTest, PerChannelMultipliersBroadcastAndValidate) {
    const float one[] = {0.5f};
    auto m = ComputePerChannelMultipliers(0.5f, one, 0.25f, 3);
    ASSERT_TRUE(m.ok());
    ASSERT_EQ(m->size(), 3u);
    // A single filter scale serves all three channels. The factor is 0.5*0.5/0.25 = 1, stored as
    // 2^30 with shift 1.
    EXPECT_EQ((*m)[2].multiplier, 1 << 30);
    EXPECT_EQ((*m)[2].shift, 1);
    const float two[] = {0.5f, 0.25f};
    // Two scales for three channels are neither one shared value nor one per channel, so they are
    // refused.
    EXPECT_FALSE(ComputePerChannelMultipliers(0.5f, two, 0.25f, 3).ok());
    EXPECT_FALSE(ComputePerChannelMultipliers(0.0f, one, 0.25f, 3).ok());
}

TEST(QuantizationUtilTest, DivideMultiplierByCountKeepsPrecision) {
    const QuantizedMultiplier m = QuantizeMultiplier(0.8);
    for (int64_t count : {1, 2, 3, 49, 256, 1000}) {
        const QuantizedMultiplier d = DivideMultiplierByCount(m, count);
        // Turns the mantissa and shift back into a real number. The tolerance shrinks with the
        // expected value, so at count 1000 the error may be at most 8e-10.
        const double real = d.multiplier * std::ldexp(1.0, d.shift - 31);
        EXPECT_NEAR(real, 0.8 / static_cast<double>(count), 0.8 / count * 1e-6) << count;
    }
}

}  // namespace
}  // namespace engine::tflite
