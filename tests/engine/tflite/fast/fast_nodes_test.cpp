// Fast nodes against the reference kernels: convolutions, depthwise convolutions and fully
// connected layers over a table of shapes, strides, dilations, paddings and activations, plus
// the cases a fast node hands back to the reference kernel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/tflite/fast/fast_ops.h"
#include "tests/engine/tflite/fast/random_values.h"
#include "tests/engine/tflite/kernel_test_util.h"

namespace engine::tflite::fast {
namespace {

using testing::KernelTester;
using testing::OptionsBuilder;

// Runs single nodes through the reference table and through the table of the engine under test,
// and compares the results. In the comparing tests slot 0 holds the reference result and slot 1
// the engine's, and both runs get the same seeded inputs, so a difference comes from the kernels.
// Convolutions and fully connected layers with constant weights may differ by 1e-4 and the sigmoid
// by 3e-7, while the other comparisons demand equal floats. The parameterized tests run once per
// fast engine; the last test inspects the operator tables without running a node.
std::vector<float> Random(size_t n, uint32_t seed) {
    return testing::RandomValues(n, seed);
}

// Runs one node description through the reference table and through `engine`'s table.
struct NodeCase {
    std::string name;
    BuiltinOperator op;
    Shape input;
    // The layout follows the operator: {outputs, height, width, inputs} for CONV_2D, {1, height,
    // width, outputs} for DEPTHWISE_CONV_2D and {units, inputs} for FULLY_CONNECTED.
    Shape filter;
    bool bias;
    // Option values are keyed by field number, and the numbering differs between operators, so
    // options built for one must not be reused for another.
    OptionsBuilder options;
};

// A failed ASSERT leaves only this function, so the caller's loop still goes on to the next case.
void ExpectSameAsReference(const NodeCase& c, FastEngine engine) {
    std::vector<float> results[2];
    Shape shapes[2];
    const FastEngine engines[2] = {FastEngine::REFERENCE, engine};
    for (int k = 0; k < 2; ++k) {
        KernelTester t(FastOps(engines[k]).FindBuiltin(c.op), c.op);
        t.AddInput<float>(c.input, Random(c.input.NumElements(), 1));
        t.AddConstantInput<float>(c.filter, Random(c.filter.NumElements(), 2));
        // The bias needs one value per output channel, and that dimension moves with the operator:
        // {17, 40} of a fully connected layer gives 17, {7, 3, 3, 5} of a convolution gives 7, and
        // {1, 5, 5, 6} of a depthwise one gives 6.
        const int32_t units = c.op == BuiltinOperator::FULLY_CONNECTED
                ? c.filter.Dim(0)
                : c.filter.Dim(c.op == BuiltinOperator::CONV_2D ? 0 : 3);
        if (c.bias) {
            t.AddConstantInput<float>(Shape{units}, Random(units, 3));
        } else {
            // The third input is declared absent instead of being left out, so the node still
            // lists three inputs.
            t.AddAbsentInput();
        }
        t.AddOutput(ElementType::FLOAT32);
        t.SetOptions(c.options);
        const Status status = t.Run();
        ASSERT_TRUE(status.ok()) << c.name << ": " << status.message();
        results[k] = t.Output<float>(0);
        shapes[k] = t.OutputShape(0);
    }
    // Shapes and sizes must agree before the loop, which indexes both results by the length of the
    // first.
    ASSERT_EQ(shapes[0], shapes[1]) << c.name;
    ASSERT_EQ(results[0].size(), results[1].size()) << c.name;
    double worst = 0.0;
    for (size_t i = 0; i < results[0].size(); ++i) {
        worst = std::max(worst, std::fabs(static_cast<double>(results[0][i]) - results[1][i]));
    }
    // Sums of up to a few hundred products of values in [-1, 1]: float rounding stays far below.
    EXPECT_LE(worst, 1e-4) << c.name << " on " << FastEngineName(engine);
}

// Conv2D options: padding(0) stride_w(1) stride_h(2) activation(3) dilation_w(4) dilation_h(5).
OptionsBuilder Conv(int padding, int stride, int activation, int dilation = 1) {
    // One stride and one dilation serve both axes. Padding 0 is SAME and 1 is VALID; activation 0
    // is none, 1 RELU, 2 RELU_N1_1 and 3 RELU6.
    return OptionsBuilder()
            .Enum(0, padding)
            .Int(1, stride)
            .Int(2, stride)
            .Enum(3, activation)
            .Int(4, dilation)
            .Int(5, dilation);
}
// Depthwise options: padding(0) stride_w(1) stride_h(2) multiplier(3) activation(4) dilations.
OptionsBuilder Depthwise(
        int padding, int stride, int multiplier, int activation, int dilation = 1) {
    // The multiplier takes field 3, which pushes the activation to 4 and the dilations to 5 and 6,
    // one later than for Conv.
    return OptionsBuilder()
            .Enum(0, padding)
            .Int(1, stride)
            .Int(2, stride)
            .Int(3, multiplier)
            .Enum(4, activation)
            .Int(5, dilation)
            .Int(6, dilation);
}

std::vector<NodeCase> Cases() {
    using B = BuiltinOperator;
    // Shapes must fit together when a row is added. A depthwise filter's last dimension is input
    // channels times multiplier: 3 * 2 = 6 in dw5x5_multiplier. In fc_flattened_nobias the input
    // {2, 4, 5} holds 40 values, read as 2 rows of 20 to match the filter {9, 20}. The stride-2
    // row with height 10 needs (5 - 1) * 2 + 3 - 10 = 1 row of SAME padding, which cannot be split
    // evenly between top and bottom.
    return {
            {"conv3x3_same_relu", B::CONV_2D, {1, 9, 11, 5}, {7, 3, 3, 5}, true, Conv(0, 1, 1)},
            {"conv3x3_s2_same_odd", B::CONV_2D, {2, 10, 7, 3}, {8, 3, 3, 3}, true, Conv(0, 2, 3)},
            {"conv5x5_valid_nobias", B::CONV_2D, {1, 12, 9, 4}, {6, 5, 5, 4}, false, Conv(1, 1, 0)},
            {"conv1x1_relu_n1_1", B::CONV_2D, {1, 6, 6, 16}, {24, 1, 1, 16}, true, Conv(0, 1, 2)},
            {"conv3x3_dilated", B::CONV_2D, {1, 13, 13, 3}, {4, 3, 3, 3}, true, Conv(0, 1, 0, 2)},
            {"conv2x2_s2_valid", B::CONV_2D, {1, 8, 8, 8}, {16, 2, 2, 8}, true, Conv(1, 2, 1)},
            {"dw3x3_same_relu6", B::DEPTHWISE_CONV_2D, {1, 10, 10, 12}, {1, 3, 3, 12}, true,
                    Depthwise(0, 1, 1, 3)},
            {"dw3x3_s2_same", B::DEPTHWISE_CONV_2D, {1, 9, 8, 8}, {1, 3, 3, 8}, true,
                    Depthwise(0, 2, 1, 0)},
            {"dw5x5_multiplier", B::DEPTHWISE_CONV_2D, {2, 7, 7, 3}, {1, 5, 5, 6}, false,
                    Depthwise(0, 1, 2, 1)},
            {"dw3x3_dilated_valid", B::DEPTHWISE_CONV_2D, {1, 12, 12, 4}, {1, 3, 3, 4}, true,
                    Depthwise(1, 1, 1, 0, 2)},
            {"fc_relu", B::FULLY_CONNECTED, {3, 40}, {17, 40}, true, OptionsBuilder().Enum(0, 1)},
            {"fc_flattened_nobias", B::FULLY_CONNECTED, {2, 4, 5}, {9, 20}, false,
                    OptionsBuilder()},
            {"fc_keep_dims_relu6", B::FULLY_CONNECTED, {2, 3, 8}, {5, 8}, true,
                    OptionsBuilder().Enum(0, 3).Bool(2, true)},
    };
}

class FastNodeTest : public ::testing::TestWithParam<FastEngine> {};

TEST_P(FastNodeTest, MatchesReferenceKernels) {
    for (const NodeCase& c : Cases()) ExpectSameAsReference(c, GetParam());
}

// A non-constant filter is not something the libraries pack ahead: the node runs the
// reference kernel and still gives its result.
TEST_P(FastNodeTest, NonConstantWeightsRunOnTheReferenceKernel) {
    std::vector<float> results[2];
    const FastEngine engines[2] = {FastEngine::REFERENCE, GetParam()};
    for (int k = 0; k < 2; ++k) {
        KernelTester t(FastOps(engines[k]).FindBuiltin(BuiltinOperator::CONV_2D),
                BuiltinOperator::CONV_2D);
        t.AddInput<float>({1, 5, 5, 2}, Random(50, 4));
        // AddInput in place of AddConstantInput is what makes the filter non-constant. The count
        // is 3 * 3 * 3 * 2 = 54 values.
        t.AddInput<float>({3, 3, 3, 2}, Random(54, 5));
        t.AddAbsentInput();
        t.AddOutput(ElementType::FLOAT32);
        t.SetOptions(Conv(0, 1, 0));
        ASSERT_TRUE(t.Run().ok());
        results[k] = t.Output<float>(0);
    }
    // Exact equality fits here, unlike the tolerance for packed weights, because both runs end in
    // the same kernel.
    EXPECT_EQ(results[0], results[1]);
}

// Invalid nodes fail with the reference kernel's message on every engine.
TEST_P(FastNodeTest, InvalidNodesFailAsOnTheReference) {
    KernelTester t(
            FastOps(GetParam()).FindBuiltin(BuiltinOperator::CONV_2D), BuiltinOperator::CONV_2D);
    t.AddInput<float>({1, 5, 5, 2}, Random(50, 4));
    // The filter expects 4 input channels while the input has 2.
    t.AddConstantInput<float>({3, 3, 3, 4}, Random(108, 5));
    t.AddAbsentInput();
    t.AddOutput(ElementType::FLOAT32);
    // The second argument makes the stride 0, so the node is invalid in this respect as well.
    t.SetOptions(Conv(0, 0, 0));
    const Status status = t.Run();
    EXPECT_FALSE(status.ok());
    // Only the operator name is looked for, so the rest of the message may be reworded without
    // breaking the test.
    EXPECT_NE(status.message().find("CONV_2D"), std::string::npos) << status.message();
}

// Element-wise nodes: same shapes and per-channel operands run on our kernels, other broadcasts
// on the reference; results are bit-identical either way (one rounding per element).
TEST_P(FastNodeTest, ElementwiseMatchesReferenceKernels) {
    struct Case {
        BuiltinOperator op;
        Shape a, b;
        int activation;
    };
    // The rows cover equal shapes, a per-channel operand on either side, and broadcasts of other
    // kinds. {2, 1, 3} with {1, 4, 1} stretches both operands to {2, 4, 3}, and the PRELU slope
    // {4, 1, 3} varies by row as well as by channel, so it is not one value per channel.
    const Case cases[] = {
            {BuiltinOperator::ADD, {1, 7, 9, 24}, {1, 7, 9, 24}, 0},
            {BuiltinOperator::ADD, {2, 5, 5, 8}, {2, 5, 5, 8}, 1},
            {BuiltinOperator::ADD, {1, 6, 6, 16}, {16}, 3},
            {BuiltinOperator::ADD, {1, 1, 1, 12}, {1, 40, 40, 12}, 2},
            {BuiltinOperator::ADD, {2, 1, 3}, {1, 4, 1}, 0},
            {BuiltinOperator::MUL, {1, 9, 9, 20}, {1, 1, 1, 20}, 0},
            {BuiltinOperator::MUL, {1, 9, 9, 20}, {1, 9, 9, 20}, 1},
            {BuiltinOperator::PRELU, {1, 48, 48, 16}, {1, 1, 16}, 0},
            {BuiltinOperator::PRELU, {3, 10}, {10}, 0},
            {BuiltinOperator::PRELU, {1, 4, 4, 3}, {4, 1, 3}, 0},
    };
    for (const Case& c : cases) {
        std::vector<float> results[2];
        const FastEngine engines[2] = {FastEngine::REFERENCE, GetParam()};
        for (int k = 0; k < 2; ++k) {
            KernelTester t(FastOps(engines[k]).FindBuiltin(c.op), c.op);
            t.AddInput<float>(c.a, Random(c.a.NumElements(), 6));
            t.AddConstantInput<float>(c.b, Random(c.b.NumElements(), 7));
            t.AddOutput(ElementType::FLOAT32);
            if (c.op == BuiltinOperator::ADD) t.SetOptions(OptionsBuilder().Enum(0, c.activation));
            const Status status = t.Run();
            ASSERT_TRUE(status.ok()) << c.a.ToString() << ": " << status.message();
            results[k] = t.Output<float>(0);
        }
        // Vector equality uses float comparison: one differing element fails the case, and a NaN
        // would fail even if both sides had it.
        EXPECT_EQ(results[0], results[1])
                << BuiltinOperatorName(c.op) << " " << c.a.ToString() << " " << c.b.ToString();
    }
}

TEST_P(FastNodeTest, ActivationsMatchReferenceKernels) {
    for (BuiltinOperator op :
            {BuiltinOperator::RELU, BuiltinOperator::RELU6, BuiltinOperator::HARD_SWISH}) {
        // The element count 3 * 37 * 41 = 4551 is odd, so a loop over vectors of 4, 8 or 16 floats
        // leaves a remainder and the tail handling is tested too.
        std::vector<float> input = Random(3 * 37 * 41, 8);
        for (float& v : input) v *= 9.0f;  // past both ends of RELU6 and HARD_SWISH
        std::vector<float> results[2];
        const FastEngine engines[2] = {FastEngine::REFERENCE, GetParam()};
        for (int k = 0; k < 2; ++k) {
            KernelTester t(FastOps(engines[k]).FindBuiltin(op), op);
            t.AddInput<float>({3, 37, 41}, input);
            t.AddOutput(ElementType::FLOAT32);
            ASSERT_TRUE(t.Run().ok()) << BuiltinOperatorName(op);
            results[k] = t.Output<float>(0);
        }
        EXPECT_EQ(results[0], results[1]) << BuiltinOperatorName(op);
    }
}

// The sigmoid computes e^x with its own polynomial: within a few float steps of the reference
// over the whole range, saturating at both ends, NaN kept.
TEST_P(FastNodeTest, LogisticIsCloseToReferenceKernel) {
    // 4099 is 4096 + 3, so three elements remain after full vectors of 4, 8 or 16 floats.
    std::vector<float> input = Random(4099, 9);
    for (float& v : input) v *= 30.0f;
    // These values surround the limits of float e^x, which overflows a little above 88.7 and drops
    // below the smallest normal float near -87.3. So 88.5 is still finite, 100 is not, and -88.5
    // gives a subnormal.
    const float extremes[] = {0.0f, -0.0f, 1e-8f, -1e-8f, 87.0f, -87.0f, 88.5f, -88.5f, 100.0f,
            -100.0f, 1e30f, -1e30f, std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity()};
    // The 14 listed values replace the first random ones, and the NaN goes right after them at
    // index 14. The other elements stay random.
    for (size_t i = 0; i < std::size(extremes); ++i) input[i] = extremes[i];
    input[std::size(extremes)] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> results[2];
    const FastEngine engines[2] = {FastEngine::REFERENCE, GetParam()};
    for (int k = 0; k < 2; ++k) {
        KernelTester t(FastOps(engines[k]).FindBuiltin(BuiltinOperator::LOGISTIC),
                BuiltinOperator::LOGISTIC);
        t.AddInput<float>({1, 4099}, input);
        t.AddOutput(ElementType::FLOAT32);
        ASSERT_TRUE(t.Run().ok());
        results[k] = t.Output<float>(0);
    }
    for (size_t i = 0; i < input.size(); ++i) {
        // NaN needs its own check, since EXPECT_NEAR fails whenever a NaN takes part.
        if (std::isnan(input[i])) {
            EXPECT_TRUE(std::isnan(results[1][i]));
            continue;
        }
        // Floats just below 1 are about 6e-8 apart, so the bound allows around five steps there.
        EXPECT_NEAR(results[0][i], results[1][i], 3e-7f) << "x = " << input[i];
    }
}

// Bilinear resize in every coordinate mode, up and down, gives the reference's values exactly.
TEST_P(FastNodeTest, ResizeBilinearMatchesReferenceKernel) {
    struct Case {
        Shape input;
        int32_t outH, outW;
        bool alignCorners, halfPixel;
    };
    // Each row scales height and width by its own ratio. With aligned corners, width 9 to 5 steps
    // by (9 - 1) / (5 - 1) = 2, landing on source pixels, while height 7 to 20 steps by 6 / 19.
    // With half pixels, height 9 to 4 has scale 2.25, so the first output row samples at 0.5 *
    // 2.25 - 0.5 = 0.625. For 16 to 64 the first sample is at -0.375, before the first pixel, so
    // the edge is exercised.
    const Case cases[] = {{{1, 8, 6, 5}, 16, 12, false, false}, {{2, 7, 9, 3}, 20, 5, true, false},
            {{1, 16, 16, 8}, 64, 64, false, true}, {{1, 9, 9, 4}, 4, 3, false, true}};
    for (const Case& c : cases) {
        std::vector<float> results[2];
        const FastEngine engines[2] = {FastEngine::REFERENCE, GetParam()};
        for (int k = 0; k < 2; ++k) {
            KernelTester t(FastOps(engines[k]).FindBuiltin(BuiltinOperator::RESIZE_BILINEAR),
                    BuiltinOperator::RESIZE_BILINEAR);
            t.AddInput<float>(c.input, Random(c.input.NumElements(), 9));
            // The target size is a constant int32 tensor holding height first, then width.
            t.AddConstantInput<int32_t>({2}, {c.outH, c.outW});
            t.AddOutput(ElementType::FLOAT32);
            t.SetOptions(OptionsBuilder().Bool(2, c.alignCorners).Bool(3, c.halfPixel));
            const Status status = t.Run();
            ASSERT_TRUE(status.ok()) << status.message();
            results[k] = t.Output<float>(0);
        }
        EXPECT_EQ(results[0], results[1])
                << c.input.ToString() << " -> " << c.outH << "x" << c.outW;
    }
}

// REFERENCE is not listed because it is already the baseline inside the comparing tests.
INSTANTIATE_TEST_SUITE_P(Engines, FastNodeTest,
        ::testing::Values(FastEngine::ONEDNN, FastEngine::XNNPACK),
        [](const auto& info) { return std::string(FastEngineName(info.param)); });

TEST(FastOpsTest, EveryTableHasTheReferenceOperators) {
    const OpResolver& reference = OpResolver::BuiltinOps();
    for (FastEngine e : {FastEngine::REFERENCE, FastEngine::ONEDNN, FastEngine::XNNPACK}) {
        // Only the number of entries is compared here, so a fast table may swap a kernel but must
        // not gain or lose operators overall.
        EXPECT_EQ(FastOps(e).BuiltinCodes().size(), reference.BuiltinCodes().size());
        EXPECT_EQ(FastOps(e).CustomNames().size(), reference.CustomNames().size());
    }
    EXPECT_EQ(FastOps(FastEngine::REFERENCE).FindBuiltin(BuiltinOperator::CONV_2D),
            reference.FindBuiltin(BuiltinOperator::CONV_2D));
    // Shows that the oneDNN table really replaces the convolution entry. If it returned the
    // reference entry, the comparisons above would pass by testing the reference against itself.
    EXPECT_NE(FastOps(FastEngine::ONEDNN).FindBuiltin(BuiltinOperator::CONV_2D),
            reference.FindBuiltin(BuiltinOperator::CONV_2D));
    EXPECT_EQ(ParseFastEngine("onednn"), FastEngine::ONEDNN);
    // An unknown engine name gives no value rather than a default engine.
    EXPECT_EQ(ParseFastEngine("fast"), std::nullopt);
}

}  // namespace
}  // namespace engine::tflite::fast
