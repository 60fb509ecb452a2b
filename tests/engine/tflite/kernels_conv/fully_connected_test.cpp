// Tests for FULLY_CONNECTED: hand-computed rows, keep_num_dims, a double-precision reference,
// bit-exact uint8 and per-channel int8 outputs, and shape errors.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/kernel_api.h"
#include "tests/engine/tflite/kernel_test_util.h"
#include "tests/engine/tflite/kernels_conv/reference.h"

namespace engine::tflite {

// Runs the fully connected kernel on small nodes and checks its results against arithmetic redone
// in the tests. Float results are compared with hand-worked rows and with a double-precision sum,
// while RunQuantized repeats the integer accumulation and requantization and demands identical
// output values. Inputs are added in the order input, weights, bias, and options and outputs are
// set before Run or Prepare. Shape errors are expected from Prepare, before anything is computed.
const KernelRegistration* Register_FullyConnected();

namespace {

using testing::KernelTester;
using testing::OptionsBuilder;

TEST(FullyConnectedTest, HandComputedWithReluAndOutputShapes) {
    struct Case {
        Shape input;
        bool keepNumDims;
        Shape output;
    };
    // All four inputs hold the same six values, and the weight depth of 3 splits them into two
    // rows. Leading dimensions collapse to a single batch dimension, even for the 1-D input,
    // unless keepNumDims is set, in which case only the last dimension changes, from 3 to 2.
    const Case cases[] = {
            {{2, 3}, false, {2, 2}},
            {{1, 2, 3}, false, {2, 2}},
            {{1, 2, 3}, true, {1, 2, 2}},
            {{6}, false, {2, 2}},
    };
    for (const Case& c : cases) {
        KernelTester t(Register_FullyConnected(), BuiltinOperator::FULLY_CONNECTED);
        t.AddInput<float>(c.input, {1, 2, 3, -1, -2, -3});
        t.AddConstantInput<float>({2, 3}, {1, 1, 1, 1, 0, -1});
        t.AddConstantInput<float>({2}, {0.5f, 1.0f});
        t.AddOutput(ElementType::FLOAT32);
        t.SetOptions(OptionsBuilder().Enum(0, 1 /*RELU*/).Bool(2, c.keepNumDims));
        const Status s = t.Run();
        ASSERT_TRUE(s.ok()) << s.message();
        EXPECT_EQ(t.OutputShape(0), c.output);
        // Row 0: 6.5, -2+1 = -1 -> 0. Row 1: -5.5 -> 0, 2 + 1 = 3.
        EXPECT_EQ(t.Output<float>(0), (std::vector<float>{6.5f, 0, 0, 3}));
    }
}

TEST(FullyConnectedTest, FloatMatchesDoubleReferenceWithoutBias) {
    const int batches = 3, depth = 37, outputs = 19;
    const auto in = testing::RandomFloats(batches * depth, -1, 1, 21);
    const auto w = testing::RandomFloats(outputs * depth, -1, 1, 22);
    KernelTester t(Register_FullyConnected(), BuiltinOperator::FULLY_CONNECTED);
    t.AddInput<float>({batches, depth}, in);
    t.AddConstantInput<float>({outputs, depth}, w);
    // The bias is left out by filling its input slot with an absent tensor, so the reference sum
    // starts at 0.
    t.AddAbsentInput();
    t.AddOutput(ElementType::FLOAT32);
    ASSERT_TRUE(t.Run().ok());
    std::vector<double> expected, tolerance;
    for (int b = 0; b < batches; ++b) {
        for (int o = 0; o < outputs; ++o) {
            double s = 0, a = 0;
            for (int i = 0; i < depth; ++i) {
                s += static_cast<double>(in[b * depth + i]) * w[o * depth + i];
                // Sums the magnitudes of the products, because rounding error grows with them and
                // not with the result. Terms that cancel can leave s near 0 while a is 10, and the
                // allowance is then 2e-6 * 11 = 2.2e-5.
                a += std::abs(static_cast<double>(in[b * depth + i]) * w[o * depth + i]);
            }
            expected.push_back(s);
            tolerance.push_back(2e-6 * (1 + a));
        }
    }
    testing::ExpectAllNear(t.Output<float>(0), expected, tolerance);
}

// Compares one quantized configuration with a reference that repeats the integer arithmetic.
// perChannel is valid only where wZp is 0, that is for int8, because the reference subtracts wZp
// while the per-channel parameters declare zero points of 0. A failing ASSERT leaves only this
// helper, so later calls in the calling test still run.
template <typename T>
void RunQuantized(bool perChannel, int activation, uint32_t seed) {
    constexpr bool U8 = std::is_same_v<T, uint8_t>;
    const int32_t qmin = U8 ? 0 : -128, qmax = U8 ? 255 : 127;
    const int batches = 2, depth = 50, outputs = 9;
    const float inScale = 0.05f, outScale = 0.2f;
    const int32_t inZp = U8 ? 127 : -1, outZp = U8 ? 120 : 5, wZp = U8 ? 140 : 0;
    std::vector<float> wScales = {0.006f};
    if (perChannel) {
        wScales.clear();
        // Gives each output row its own scale, from 0.002 to 0.018, so using the wrong row's scale
        // changes the result. The scales apply along dimension 0 of the weights, the output
        // dimension.
        for (int o = 0; o < outputs; ++o) wScales.push_back(0.002f * (o + 1));
    }
    const auto in = testing::RandomInts<T>(batches * depth, qmin, qmax, seed);
    const auto w = testing::RandomInts<T>(outputs * depth, qmin, qmax, seed + 1);
    // Bias values are in units of input scale times weight scale and are added straight to the
    // accumulator. With the single 0.006 scale one output step is 0.2 / (0.05 * 0.006), about 667
    // units, so a bias of 5000 moves the output by 7.5 steps.
    const auto bias = testing::RandomInts<int32_t>(outputs, -5000, 5000, seed + 2);
    KernelTester t(Register_FullyConnected(), BuiltinOperator::FULLY_CONNECTED);
    t.AddInput<T>({batches, depth}, in, testing::QuantParams(inScale, inZp));
    t.AddConstantInput<T>({outputs, depth}, w,
            perChannel ? testing::PerChannelParams(wScales, std::vector<int64_t>(outputs, 0), 0)
                       : testing::QuantParams(wScales[0], wZp));
    t.AddConstantInput<int32_t>({outputs}, bias);
    t.AddOutput(testing::ElementTypeOf<T>(), {}, testing::QuantParams(outScale, outZp));
    t.SetOptions(OptionsBuilder().Enum(0, static_cast<int8_t>(activation)));
    const Status s = t.Run();
    ASSERT_TRUE(s.ok()) << s.message();
    // Real zero is stored as outZp, so RELU raises the lower bound to it: 120 for uint8 and 5 for
    // int8. Without activation the full range of the type stays open.
    const int32_t lo = activation == 1 ? std::max(qmin, outZp) : qmin;
    const auto out = t.Output<T>(0);
    for (int b = 0; b < batches; ++b) {
        for (int o = 0; o < outputs; ++o) {
            int64_t acc = bias[o];
            for (int i = 0; i < depth; ++i) {
                acc += (static_cast<int64_t>(in[b * depth + i]) - inZp) *
                        (static_cast<int64_t>(w[o * depth + i]) - wZp);
            }
            // The clamp to lo..qmax is part of the expected value. For uint8 a sum can reach 50 *
            // 128 * 140 = 896000, which scales by 0.0015 to 1344 steps, far beyond the type.
            const int32_t expected = testing::RefRequantizeFloat(
                    acc, inScale, wScales[perChannel ? o : 0], outScale, outZp, lo, qmax);
            ASSERT_EQ(static_cast<int32_t>(out[b * outputs + o]), expected) << b << "," << o;
        }
    }
}

TEST(FullyConnectedTest, QuantizedIsBitExact) {
    RunQuantized<uint8_t>(false, 0, 31);
    RunQuantized<uint8_t>(false, 1, 32);
    RunQuantized<int8_t>(true, 0, 33);
    RunQuantized<int8_t>(false, 1, 34);
}

TEST(FullyConnectedTest, RejectsMismatchedShapes) {
    struct Case {
        Shape input, weights, bias;
        bool keepNumDims;
    };
    // Apart from the broken rule, the shapes are plausible. The second row has 16 elements, two
    // batches of 8, and fails only because keep_num_dims is set; the last row has the 12 weights
    // of a 3 x 4 matrix but in one dimension.
    const Case cases[] = {
            {{2, 5}, {3, 4}, {3}, false},    // 10 elements not a multiple of 4
            {{2, 2, 4}, {3, 8}, {3}, true},  // keep_num_dims needs last dim == I
            {{2, 4}, {3, 4}, {2}, false},    // bias length
            {{2, 4}, {12}, {3}, false},      // weights not 2-D
    };
    for (const Case& c : cases) {
        KernelTester t(Register_FullyConnected(), BuiltinOperator::FULLY_CONNECTED);
        t.AddInput<float>(c.input, std::vector<float>(c.input.NumElements(), 1.0f));
        t.AddConstantInput<float>(c.weights, std::vector<float>(c.weights.NumElements(), 1.0f));
        t.AddConstantInput<float>(c.bias, std::vector<float>(c.bias.NumElements(), 1.0f));
        t.AddOutput(ElementType::FLOAT32);
        t.SetOptions(OptionsBuilder().Bool(2, c.keepNumDims));
        const Status s = t.Prepare();
        ASSERT_FALSE(s.ok()) << c.input.ToString();
        EXPECT_NE(s.message().find("FULLY_CONNECTED node 0"), std::string::npos) << s.message();
    }
}

}  // namespace
}  // namespace engine::tflite
