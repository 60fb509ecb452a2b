// What every multiply-accumulate kernel (CONV_2D, DEPTHWISE_CONV_2D, FULLY_CONNECTED,
// TRANSPOSE_CONV) checks and packs alike: a bias of one value per output channel, and weights
// computed at run time packed again at every Eval.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/kernel_api.h"
#include "tests/engine/tflite/kernel_test_util.h"

namespace engine::tflite {

// Puts four multiply-accumulate kernels through the same checks, driven by one table of nodes.
// AddOperands hides the different input orders, so the tests handle all kernels alike. The bias
// test stops at Prepare, whereas the weight test calls Run, replaces the weights and then calls
// only Eval. Its expected values come from separate runs of the same kernel with constant weights,
// so it compares two ways of supplying weights and not the arithmetic itself.
const KernelRegistration* Register_Conv2D();
const KernelRegistration* Register_DepthwiseConv2D();
const KernelRegistration* Register_FullyConnected();
const KernelRegistration* Register_TransposeConv();

namespace {

using testing::KernelTester;

// One node of each kernel over a [1, 3, 3, 2] input (FULLY_CONNECTED: [2, 4]) with 2 outputs
// per pixel (FULLY_CONNECTED: 3 outputs).
struct MacKernel {
    const char* name;
    const KernelRegistration* (*registration)();
    BuiltinOperator code;
    Shape input, weights;
    int outputs;
};

const MacKernel KERNELS[] = {
        {"CONV_2D", Register_Conv2D, BuiltinOperator::CONV_2D, {1, 3, 3, 2}, {2, 1, 1, 2}, 2},
        {"DEPTHWISE_CONV_2D", Register_DepthwiseConv2D, BuiltinOperator::DEPTHWISE_CONV_2D,
                {1, 3, 3, 2}, {1, 1, 1, 2}, 2},
        {"FULLY_CONNECTED", Register_FullyConnected, BuiltinOperator::FULLY_CONNECTED, {2, 4},
                {3, 4}, 3},
        {"TRANSPOSE_CONV", Register_TransposeConv, BuiltinOperator::TRANSPOSE_CONV, {1, 3, 3, 2},
                {2, 1, 1, 2}, 2},
};

// Looks up the table row for an operator. An operator without a row gets the first one, CONV_2D,
// so a new bias case needs its kernel in KERNELS first.
const MacKernel& Kernel(BuiltinOperator code) {
    for (const MacKernel& k : KERNELS) {
        if (k.code == code) return k;
    }
    return KERNELS[0];
}

// Adds the kernel's inputs in its own order (TRANSPOSE_CONV takes output_shape, weights, input);
// returns the weights' tensor index.
template <typename T>
int AddOperands(KernelTester& t, const MacKernel& k, const std::vector<T>& input,
        const std::vector<T>& weights, bool weightsConstant, const Quantization& q) {
    int weightsIndex = 0;
    if (k.code == BuiltinOperator::TRANSPOSE_CONV) {
        t.AddConstantInput<int32_t>({4}, {1, 3, 3, k.outputs});
        weightsIndex = weightsConstant ? t.AddConstantInput<T>(k.weights, weights, q)
                                       : t.AddInput<T>(k.weights, weights, q);
        t.AddInput<T>(k.input, input, q);
    } else {
        t.AddInput<T>(k.input, input, q);
        weightsIndex = weightsConstant ? t.AddConstantInput<T>(k.weights, weights, q)
                                       : t.AddInput<T>(k.weights, weights, q);
    }
    return weightsIndex;
}

TEST(MacOperandsTest, BiasMustHoldOneValuePerOutputChannel) {
    struct Case {
        BuiltinOperator code;
        Shape bias;
        const char* message;  // nullptr: accepted
    };
    // Element count alone does not decide. The two convolutions reject [1,2] although it holds the
    // two values needed, whereas FULLY_CONNECTED and TRANSPOSE_CONV accept a leading dimension of
    // 1.
    const Case cases[] = {
            {BuiltinOperator::CONV_2D, {3}, "bias [3] does not match 2 output channels"},
            {BuiltinOperator::CONV_2D, {1, 2}, "bias [1,2] does not match 2 output channels"},
            {BuiltinOperator::DEPTHWISE_CONV_2D, {3}, "bias [3] does not match 2 output channels"},
            {BuiltinOperator::DEPTHWISE_CONV_2D, {1, 2},
                    "bias [1,2] does not match 2 output channels"},
            {BuiltinOperator::FULLY_CONNECTED, {2}, "bias [2] does not match 3 outputs"},
            {BuiltinOperator::FULLY_CONNECTED, {1, 3}, nullptr},
            {BuiltinOperator::TRANSPOSE_CONV, {3}, "bias [3] does not match 2 output channels"},
            {BuiltinOperator::TRANSPOSE_CONV, {1, 2}, nullptr},
    };
    for (const Case& c : cases) {
        const MacKernel& k = Kernel(c.code);
        KernelTester t(k.registration(), k.code);
        AddOperands<float>(t, k, std::vector<float>(k.input.NumElements(), 1.0f),
                std::vector<float>(k.weights.NumElements(), 1.0f), true, {});
        t.AddConstantInput<float>(c.bias, std::vector<float>(c.bias.NumElements(), 0.5f));
        t.AddOutput(ElementType::FLOAT32);
        const Status s = t.Prepare();
        if (c.message == nullptr) {
            EXPECT_TRUE(s.ok()) << k.name << " " << c.bias.ToString() << ": " << s.message();
            // Leaves before the message checks, because a null message must not reach find, which
            // reads it as a C string.
            continue;
        }
        ASSERT_FALSE(s.ok()) << k.name << " " << c.bias.ToString();
        EXPECT_NE(s.message().find(std::string(k.name) + " node 0"), std::string::npos)
                << s.message();
        EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    }
}

// Runs the kernel with weights as a constant; the reference for a run with computed weights.
template <typename T>
std::vector<T> RunWithConstantWeights(const MacKernel& k, const std::vector<T>& input,
        const std::vector<T>& weights, const Quantization& q, ElementType type) {
    KernelTester t(k.registration(), k.code);
    AddOperands<T>(t, k, input, weights, true, q);
    t.AddOutput(type, {}, q);
    const Status s = t.Run();
    EXPECT_TRUE(s.ok()) << k.name << ": " << s.message();
    return t.Output<T>(0);
}

// Runs once with computed weights, swaps them and evaluates again without preparing, comparing
// each result with a constant-weight run. A kernel that kept its first packed weights would pass
// the first comparison and fail the second.
template <typename T>
void ExpectComputedWeightsRepacked(const MacKernel& k, ElementType type, const Quantization& q) {
    std::vector<T> input(k.input.NumElements()), first(k.weights.NumElements());
    // Above the uint8 zero point below, so every sum stays in the output's range.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<T>(3 + i % 5);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<T>(4 + i % 3);
    std::vector<T> second = first;
    for (T& w : second) w = static_cast<T>(w + 2);

    KernelTester t(k.registration(), k.code);
    const int weightsIndex = AddOperands<T>(t, k, input, first, false, q);
    t.AddOutput(type, {}, q);
    const Status run = t.Run();
    ASSERT_TRUE(run.ok()) << k.name << ": " << run.message();
    EXPECT_EQ(t.Output<T>(0), RunWithConstantWeights<T>(k, input, first, q, type)) << k.name;
    // New weights without a new Prepare are the ones the next Eval uses.
    t.SetInput<T>(weightsIndex, k.weights, second);
    ASSERT_TRUE(t.Eval().ok()) << k.name;
    const std::vector<T> expected = RunWithConstantWeights<T>(k, input, second, q, type);
    EXPECT_EQ(t.Output<T>(0), expected) << k.name;
    // Guards the comparison above: if both weight sets gave the same output, stale weights would
    // go unnoticed. For the first CONV_2D value in float the sums are 3 * 4 + 4 * 5 = 32 and 3 * 6
    // + 4 * 7 = 46.
    EXPECT_NE(expected, RunWithConstantWeights<T>(k, input, first, q, type)) << k.name;
}

TEST(MacOperandsTest, WeightsComputedAtRunTimeArePackedAtEveryEval) {
    // One scale and zero point serve input, weights and output. The zero point has to stay at or
    // below the smallest input value, 3, for the sums to remain non-negative.
    Quantization u8;
    u8.scale = {0.5f};
    u8.zeroPoint = {3};
    for (const MacKernel& k : KERNELS) {
        ExpectComputedWeightsRepacked<float>(k, ElementType::FLOAT32, {});
        ExpectComputedWeightsRepacked<uint8_t>(k, ElementType::UINT8, u8);
    }
}

}  // namespace
}  // namespace engine::tflite
