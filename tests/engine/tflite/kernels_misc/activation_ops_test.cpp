// Tests for the activation and unary math kernels: float against double references, every
// 8-bit input value against the real-valued function, lookup-table entries, PRELU broadcasting
// and SOFTMAX in float and 8-bit.

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/tflite/kernels_misc/misc_test_util.h"

namespace engine::tflite {
namespace {

using namespace misctest;

// Feeds activation, PRELU and SOFTMAX kernels with known inputs and compares their outputs with
// formulas evaluated in double. A UnaryOp ties a kernel's registration and options to its
// real-valued function, so one table from ActivationOps drives both the float sweep and the run
// over the whole 8-bit input range. Quantized checks first turn codes into reals with scale and
// zero point, apply the formula, and allow one output step of error. The remaining tests pin exact
// table entries, broadcasting, default options and refusals at Prepare.
struct UnaryOp {
    const char* name;
    const KernelRegistration* (*registration)();
    BuiltinOperator code;
    OptionsBuilder options;
    std::function<double(double)> reference;
};

double Sigmoid(double x) {
    return 1.0 / (1.0 + std::exp(-x));
}
// The inner clamp makes this 0 up to x = -3 and x itself from x = 3 on; in between, x = 1 gives 1
// * 4 / 6 = 0.667.
double HardSwish(double x) {
    return x * std::min(6.0, std::max(0.0, x + 3.0)) / 6.0;
}
double GeluExact(double x) {
    return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0)));
}
// The tanh approximation of GELU, which differs slightly from the erf form above; the kernel
// switches to it through its boolean option, so each form needs its own reference.
double GeluTanh(double x) {
    return 0.5 * x * (1.0 + std::tanh(std::sqrt(2.0 / M_PI) * (x + 0.044715 * x * x * x)));
}

// Entries with empty options run without an options table. The negative LEAKY_RELU slope makes
// negative inputs come out positive (-8 gives 4), so the function is no longer monotonic. EXP is
// left out here, and the float test appends it, so it takes no part in the 8-bit sweep.
std::vector<UnaryOp> ActivationOps() {
    return {
            {"LOGISTIC", Register_Logistic, BuiltinOperator::LOGISTIC, {}, Sigmoid},
            {"TANH", Register_Tanh, BuiltinOperator::TANH, {},
                    [](double x) { return std::tanh(x); }},
            {"RELU", Register_Relu, BuiltinOperator::RELU, {},
                    [](double x) { return std::max(0.0, x); }},
            {"RELU6", Register_Relu6, BuiltinOperator::RELU6, {},
                    [](double x) { return std::min(6.0, std::max(0.0, x)); }},
            {"RELU_N1_TO_1", Register_ReluN1To1, BuiltinOperator::RELU_N1_TO_1, {},
                    [](double x) { return std::min(1.0, std::max(-1.0, x)); }},
            {"LEAKY_RELU", Register_LeakyRelu, BuiltinOperator::LEAKY_RELU,
                    OptionsBuilder().Float(0, 0.2f), [](double x) { return x >= 0 ? x : 0.2 * x; }},
            {"LEAKY_RELU negative alpha", Register_LeakyRelu, BuiltinOperator::LEAKY_RELU,
                    OptionsBuilder().Float(0, -0.5f),
                    [](double x) { return x >= 0 ? x : -0.5 * x; }},
            {"HARD_SWISH", Register_HardSwish, BuiltinOperator::HARD_SWISH, {}, HardSwish},
            {"GELU", Register_Gelu, BuiltinOperator::GELU, {}, GeluExact},
            {"GELU approximate", Register_Gelu, BuiltinOperator::GELU,
                    OptionsBuilder().Bool(0, true), GeluTanh},
    };
}

// Both ends are included, hence the division by n - 1, which needs n of at least 2. Ramp(-8, 8,
// 161) advances by 0.1, and i = 80 gives -8 + 16 * 80 / 160 = 0. It also lands on -3 and 6, where
// HARD_SWISH and RELU6 change slope.
std::vector<float> Ramp(float lo, float hi, int n) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = lo + (hi - lo) * static_cast<float>(i) / (n - 1);
    return v;
}

TEST(ActivationOpsTest, FloatMatchesDoubleReference) {
    std::vector<UnaryOp> ops = ActivationOps();
    ops.push_back(
            {"EXP", Register_Exp, BuiltinOperator::EXP, {}, [](double x) { return std::exp(x); }});
    const std::vector<float> values = Ramp(-8.0f, 8.0f, 161);
    for (const UnaryOp& op : ops) {
        KernelTester t(op.registration(), op.code);
        // 7 * 23 is 161, the length of the ramp; an odd element count also makes it unlikely that
        // a vectorized loop ends without a remainder.
        t.AddInput<float>({7, 23}, values);
        t.AddOutput(ElementType::FLOAT32);
        if (!op.options.empty()) t.SetOptions(op.options);
        ASSERT_TRUE(t.Run().ok()) << op.name;
        EXPECT_EQ(t.OutputShape(0), (Shape{7, 23}));
        std::vector<double> expected;
        for (float v : values) expected.push_back(op.reference(v));
        ExpectNear(t.Output<float>(0), expected, 2e-6, op.name);
    }
    // The roots get their own range because SQRT isn't real below zero and RSQRT is infinite at
    // zero. Starting at 0.001 keeps 1 / sqrt(x) at about 31.6 or less.
    const std::vector<float> positive = Ramp(1e-3f, 100.0f, 64);
    const std::vector<UnaryOp> roots = {
            {"SQRT", Register_Sqrt, BuiltinOperator::SQRT, {},
                    [](double x) { return std::sqrt(x); }},
            {"RSQRT", Register_Rsqrt, BuiltinOperator::RSQRT, {},
                    [](double x) { return 1.0 / std::sqrt(x); }},
    };
    for (const UnaryOp& op : roots) {
        KernelTester t(op.registration(), op.code);
        t.AddInput<float>({64}, positive);
        t.AddOutput(ElementType::FLOAT32);
        ASSERT_TRUE(t.Run().ok()) << op.name;
        std::vector<double> expected;
        for (float v : positive) expected.push_back(op.reference(v));
        ExpectNear(t.Output<float>(0), expected, 2e-6, op.name);
    }
}

// Every possible 8-bit input goes through the kernel; each output must be within one step of
// the real function of the dequantized input.
template <typename T>
void CheckAllQuantizedInputs(const UnaryOp& op, float si, int32_t zi, float so, int32_t zo) {
    std::vector<T> values;
    // The counter is an int because a T would wrap after its maximum and the loop would never end.
    // It yields 256 values, which fill the 16x16 input.
    for (int q = std::numeric_limits<T>::min(); q <= std::numeric_limits<T>::max(); ++q) {
        values.push_back(static_cast<T>(q));
    }
    KernelTester t(op.registration(), op.code);
    t.AddInput<T>({16, 16}, values, QuantParams(si, zi));
    t.AddOutput(testing::ElementTypeOf<T>(), {}, QuantParams(so, zo));
    if (!op.options.empty()) t.SetOptions(op.options);
    ASSERT_TRUE(t.Run().ok()) << op.name;
    std::vector<double> expected;
    // Converts the code to a real in double: with scale 0.05 and zero point 128, code 0 is -6.4.
    // The result is passed on unclamped, even where it lies outside the output range: RELU of code
    // 255 is 6.35, or 258.75 as an output code.
    for (T q : values) expected.push_back(op.reference(si * (static_cast<double>(q) - zi)));
    ExpectWithinSteps(t.Output<T>(0), expected, so, zo, 1, op.name);
}

TEST(ActivationOpsTest, QuantizedMatchesRealFunctionWithinOneStep) {
    for (const UnaryOp& op : ActivationOps()) {
        // The default output scale covers about -4 to 6.2 for uint8 and -4.3 to 5.9 for int8, so
        // many results are representable and some saturate.
        float so = 0.04f;
        int32_t zoU = 100, zoI = -20;
        // LOGISTIC lies between 0 and 1, so a step of 1/256 with zero at the lowest code uses the
        // full range. TANH lies between -1 and 1, so its step is 1/128 with zero in the middle:
        // code 128 for uint8, 0 for int8.
        if (op.code == BuiltinOperator::LOGISTIC) {
            so = 1.0f / 256;
            zoU = 0;
            zoI = -128;
        } else if (op.code == BuiltinOperator::TANH) {
            so = 1.0f / 128;
            zoU = 128;
            zoI = 0;
        }
        CheckAllQuantizedInputs<uint8_t>(op, 0.05f, 128, so, zoU);
        CheckAllQuantizedInputs<int8_t>(op, 0.05f, 3, so, zoI);
    }
}

// Demands exact codes, where the sweep above allows one step of error. 68.85 must become 69, which
// truncation would miss, and 255.999 rounds to 256 and is then limited to 255.
TEST(ActivationOpsTest, LogisticTableEntriesAreRoundedOnce) {
    KernelTester t(Register_Logistic(), BuiltinOperator::LOGISTIC);
    t.AddInput<uint8_t>({5}, {0, 118, 128, 138, 255}, QuantParams(0.1f, 128));
    t.AddOutput(ElementType::UINT8, {}, QuantParams(1.0f / 256, 0));
    ASSERT_TRUE(t.Run().ok());
    // 256·sigmoid(x) for x = -12.8, -1, 0, 1, 12.7: 0.0007, 68.85, 128, 187.15, 255.999 (clamped).
    EXPECT_EQ(t.Output<uint8_t>(0), (std::vector<uint8_t>{0, 69, 128, 187, 255}));
}

TEST(ActivationOpsTest, PreluBroadcastsAlpha) {
    const std::vector<float> in = RandomFloats(2 * 3 * 4, -2.0f, 2.0f, 5);
    const std::vector<float> alpha = {0.1f, -0.5f, 2.0f, 0.0f};
    KernelTester t(Register_Prelu(), BuiltinOperator::PRELU);
    t.AddInput<float>({1, 2, 3, 4}, in);
    // Alpha has one dimension fewer than the input and is aligned from the right, so each channel
    // has its own slope. As channels are innermost, the expected slope is alpha[i % 4].
    t.AddConstantInput<float>({1, 1, 4}, alpha);
    t.AddOutput(ElementType::FLOAT32);
    ASSERT_TRUE(t.Run().ok());
    std::vector<double> expected;
    for (size_t i = 0; i < in.size(); ++i) {
        expected.push_back(in[i] >= 0 ? in[i] : in[i] * static_cast<double>(alpha[i % 4]));
    }
    ExpectNear(t.Output<float>(0), expected, 1e-6, "PRELU float");

    const std::vector<uint8_t> qin = RandomInts<uint8_t>(24, 0, 255, 6);
    KernelTester q(Register_Prelu(), BuiltinOperator::PRELU);
    q.AddInput<uint8_t>({2, 3, 4}, qin, QuantParams(0.05f, 120));
    // The codes stand for slopes of -1.18, -1.28, 1.27 and 0. Code 128 equals the zero point, so
    // that channel must give 0 for negative inputs.
    q.AddConstantInput<uint8_t>({4}, {10, 0, 255, 128}, QuantParams(0.01f, 128));
    q.AddOutput(ElementType::UINT8, {}, QuantParams(0.06f, 110));
    ASSERT_TRUE(q.Run().ok());
    const double a[4] = {0.01 * (10 - 128), 0.01 * (0 - 128), 0.01 * (255 - 128), 0.0};
    std::vector<double> qexpected;
    for (size_t i = 0; i < qin.size(); ++i) {
        const double x = 0.05 * (qin[i] - 120.0);
        qexpected.push_back(x >= 0 ? x : x * a[i % 4]);
    }
    ExpectWithinSteps(q.Output<uint8_t>(0), qexpected, 0.06f, 110, 1, "PRELU uint8");

    // These two shapes would broadcast to {2, 2, 3}, which is larger than the input. PRELU may
    // stretch alpha to the input but not the input to alpha, so this has to fail.
    KernelTester bad(Register_Prelu(), BuiltinOperator::PRELU);
    bad.AddInput<float>({2, 3}, std::vector<float>(6));
    bad.AddConstantInput<float>({2, 2, 3}, std::vector<float>(12));
    bad.AddOutput(ElementType::FLOAT32);
    Status s = bad.Run();
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(Contains(s, "PRELU")) << s.message();
}

std::vector<double> SoftmaxReference(const std::vector<double>& x, int depth, double beta) {
    std::vector<double> y(x.size());
    for (size_t r = 0; r < x.size() / depth; ++r) {
        // The row maximum is subtracted before exponentiating. The shared factor cancels in the
        // quotient, and for a beta that isn't negative no exponent is above 0, so exp can't
        // overflow. The length of x must be a multiple of depth, or the tail stays at zero.
        double m = x[r * depth];
        for (int i = 0; i < depth; ++i) m = std::max(m, x[r * depth + i]);
        double sum = 0;
        for (int i = 0; i < depth; ++i) sum += std::exp((x[r * depth + i] - m) * beta);
        for (int i = 0; i < depth; ++i) {
            y[r * depth + i] = std::exp((x[r * depth + i] - m) * beta) / sum;
        }
    }
    return y;
}

TEST(ActivationOpsTest, SoftmaxNormalisesTheLastDimension) {
    for (float beta : {1.0f, 0.5f}) {
        // Both passes use the same seed, so the data is identical and only beta changes. The three
        // rows are normalised independently.
        const auto in = RandomFloats(3 * 1001, -10.0f, 10.0f, 7);
        KernelTester t(Register_Softmax(), BuiltinOperator::SOFTMAX);
        t.AddInput<float>({3, 1001}, in);
        t.AddOutput(ElementType::FLOAT32);
        t.SetOptions(OptionsBuilder().Float(0, beta));
        ASSERT_TRUE(t.Run().ok());
        const std::vector<double> x(in.begin(), in.end());
        ExpectNear(t.Output<float>(0), SoftmaxReference(x, 1001, beta), 1e-6, "SOFTMAX float");
    }
    // An absent options table means beta = 0: every entry is 1/depth.
    KernelTester flat(Register_Softmax(), BuiltinOperator::SOFTMAX);
    flat.AddInput<float>({4}, {1, 2, 3, 4});
    flat.AddOutput(ElementType::FLOAT32);
    ASSERT_TRUE(flat.Run().ok());
    // Exact comparison works because with beta 0 each exponential is 1, and 1/4 has an exact float
    // representation.
    EXPECT_EQ(flat.Output<float>(0), std::vector<float>(4, 0.25f));
}

template <typename TIn, typename TOut>
void CheckQuantizedSoftmax(int32_t zi, int32_t zo) {
    const float si = 0.1f, so = 1.0f / 256;
    const int depth = 37;
    // Codes come from the full range of the type. At scale 0.1 the inputs can be up to 25.5 apart,
    // so rows mix dominant entries with ones that round to zero.
    const auto in = RandomInts<TIn>(
            4 * depth, std::numeric_limits<TIn>::min(), std::numeric_limits<TIn>::max(), 8);
    KernelTester t(Register_Softmax(), BuiltinOperator::SOFTMAX);
    t.AddInput<TIn>({4, depth}, in, QuantParams(si, zi));
    // Steps of 1/256 counted from the lowest code cover 0 to 255/256, so a probability very close
    // to 1 can't be represented exactly.
    t.AddOutput(testing::ElementTypeOf<TOut>(), {}, QuantParams(so, zo));
    t.SetOptions(OptionsBuilder().Float(0, 1.0f));
    ASSERT_TRUE(t.Run().ok());
    std::vector<double> x;
    for (TIn q : in) x.push_back(si * (static_cast<double>(q) - zi));
    ExpectWithinSteps(
            t.Output<TOut>(0), SoftmaxReference(x, depth, 1.0), so, zo, 1, "SOFTMAX quantized");
}

TEST(ActivationOpsTest, QuantizedSoftmaxIsWithinOneStep) {
    CheckQuantizedSoftmax<uint8_t, uint8_t>(128, 0);
    CheckQuantizedSoftmax<int8_t, int8_t>(5, -128);
}

TEST(ActivationOpsTest, UnsupportedTypesAreRefusedAtPrepare) {
    // An int32 tensor is a type EXP doesn't handle. The refusal must come from Prepare, with a
    // message that names the operator and node.
    KernelTester t(Register_Exp(), BuiltinOperator::EXP);
    t.AddInput<int32_t>({2}, {1, 2});
    t.AddOutput(ElementType::INT32);
    Status s = t.Prepare();
    EXPECT_EQ(s.code(), StatusCode::UNSUPPORTED);
    EXPECT_TRUE(Contains(s, "failed to prepare EXP node 0")) << s.message();

    // uint8 is a type LOGISTIC handles, as shown above, so what is refused here is the lack of
    // scale and zero point on both tensors.
    KernelTester noScale(Register_Logistic(), BuiltinOperator::LOGISTIC);
    noScale.AddInput<uint8_t>({2}, {1, 2});
    noScale.AddOutput(ElementType::UINT8);
    EXPECT_FALSE(noScale.Prepare().ok());
}

}  // namespace
}  // namespace engine::tflite
