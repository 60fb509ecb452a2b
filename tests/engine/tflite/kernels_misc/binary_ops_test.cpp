// Tests for the element-wise binary kernels: broadcasting over seeded random shapes against a
// double-precision reference, integer semantics, 8-bit requantization and error reporting.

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

// Checks the two-operand kernels by pairing each with a double-precision function or with results
// worked out by hand. For broadcasting, BroadcastDims predicts the output shape, and each output
// position is mapped back to one element of either operand before the reference is applied. The
// 8-bit tests do the same on dequantized values and allow one output step of error, while separate
// cases with chosen scales pin down exact rounding, ties and clamping. The last tests cover
// refusals, at Prepare for bad shapes, types or quantization and at evaluation for a zero divisor.
struct BinaryOp {
    const char* name;
    const KernelRegistration* (*registration)();
    BuiltinOperator code;
    std::function<double(double, double)> reference;
};

// The table is built on the first call and shared afterwards, so callers get a reference that
// stays valid. The FLOOR_MOD formula gives results with the sign of the divisor: for a = -1 and b
// = 2 it is -1 - (-1) * 2 = 1.
const std::vector<BinaryOp>& FloatOps() {
    static const std::vector<BinaryOp> ops = {
            {"ADD", Register_Add, BuiltinOperator::ADD, [](double a, double b) { return a + b; }},
            {"SUB", Register_Sub, BuiltinOperator::SUB, [](double a, double b) { return a - b; }},
            {"MUL", Register_Mul, BuiltinOperator::MUL, [](double a, double b) { return a * b; }},
            {"DIV", Register_Div, BuiltinOperator::DIV, [](double a, double b) { return a / b; }},
            {"MAXIMUM", Register_Maximum, BuiltinOperator::MAXIMUM,
                    [](double a, double b) { return std::max(a, b); }},
            {"MINIMUM", Register_Minimum, BuiltinOperator::MINIMUM,
                    [](double a, double b) { return std::min(a, b); }},
            {"FLOOR_DIV", Register_FloorDiv, BuiltinOperator::FLOOR_DIV,
                    [](double a, double b) { return std::floor(a / b); }},
            {"FLOOR_MOD", Register_FloorMod, BuiltinOperator::FLOOR_MOD,
                    [](double a, double b) { return a - std::floor(a / b) * b; }},
    };
    return ops;
}

struct ShapePair {
    std::vector<int> a, b;
};

// An empty list is a scalar. The pairs go from equal shapes through one-sided stretching to cases
// where both operands stretch in alternate dimensions, up to rank 6: the last pair produces {2, 2,
// 4, 3, 2, 2}. Such alternation means that neither operand can be walked as one contiguous run.
const std::vector<ShapePair> BROADCAST_SHAPES = {
        {{2, 3}, {2, 3}},
        {{}, {2, 3}},
        {{2, 3}, {1}},
        {{2, 1, 3}, {4, 1}},
        {{3, 1}, {1, 3}},
        {{1, 4, 1, 3}, {2, 1, 5, 1}},
        {{1, 5, 5, 8}, {1, 1, 1, 8}},
        {{2, 1, 3, 1, 2}, {1, 4, 1, 5, 1}},
        {{2, 2, 1, 3, 1, 2}, {2, 1, 4, 1, 2, 1}},
};

Shape MakeShape(const std::vector<int>& d) {
    return Shape(std::span<const int32_t>(d));
}

// Shapes are aligned at their last dimension, and a missing leading dimension counts as 1: {2, 1,
// 3} with {4, 1} gives {2, 4, 3}. Compatibility isn't checked, so {2, 3} with {4} would yield {2,
// 3}; callers must pass shapes that do broadcast.
std::vector<int> BroadcastDims(const std::vector<int>& a, const std::vector<int>& b) {
    const size_t rank = std::max(a.size(), b.size());
    std::vector<int> out(rank);
    for (size_t i = 0; i < rank; ++i) {
        const int da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const int db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        out[i] = da == 1 ? db : da;
    }
    return out;
}

TEST(BinaryOpsTest, FloatBroadcastMatchesDoubleReference) {
    uint32_t seed = 1;
    for (const BinaryOp& op : FloatOps()) {
        for (const ShapePair& shapes : BROADCAST_SHAPES) {
            SCOPED_TRACE(std::string(op.name) + " " + MakeShape(shapes.a).ToString() + " x " +
                    MakeShape(shapes.b).ToString());
            // Seeds are handed out in loop order, so inserting an operator or shape changes the
            // data of the cases after it. That matters most for FLOOR_DIV and FLOOR_MOD, where a
            // quotient very close to a whole number can floor differently in float and in double.
            auto a = RandomFloats(Count(shapes.a), -4.0f, 4.0f, seed++);
            auto b = RandomFloats(Count(shapes.b), 0.5f, 2.0f, seed++);
            // Divisors of both signs, away from zero.
            for (size_t i = 0; i < b.size(); i += 2) b[i] = -b[i];
            KernelTester t(op.registration(), op.code);
            t.AddInput<float>(MakeShape(shapes.a), a);
            t.AddInput<float>(MakeShape(shapes.b), b);
            t.AddOutput(ElementType::FLOAT32);
            ASSERT_TRUE(t.Run().ok());
            const std::vector<int> outDims = BroadcastDims(shapes.a, shapes.b);
            // A wrong shape stops the case here, before the expected values are laid out with
            // dimensions that the output doesn't have.
            ASSERT_EQ(ToVector(t.OutputShape(0)), outDims);
            std::vector<double> expected(Count(outDims));
            for (int64_t i = 0; i < Count(outDims); ++i) {
                // The flat output position becomes coordinates, and each operand then finds its
                // own element from them, with stretched dimensions contributing nothing to its
                // index.
                const auto idx = Unflatten(i, outDims);
                expected[i] = op.reference(
                        a[BroadcastIndex(idx, shapes.a)], b[BroadcastIndex(idx, shapes.b)]);
            }
            ExpectNear(t.Output<float>(0), expected, 1e-5, op.name);
        }
    }
}

TEST(BinaryOpsTest, FusedActivationClampsFloatResults) {
    struct Case {
        const KernelRegistration* (*registration)();
        BuiltinOperator code;
        int8_t activation;
        std::vector<float> expected;
    };
    const std::vector<float> a = {-3.0f, -0.5f, 0.5f, 4.0f};
    const std::vector<float> b = {2.0f, 2.0f, 2.0f, 2.0f};
    // Unclamped, SUB gives -5, -2.5, -1.5 and 2, which the activation limits to -1, -1, -1 and 1;
    // ADD gives -1, 1.5, 2.5 and 6, of which only the first changes. These values are exact in
    // binary, so the results can be compared for equality.
    const std::vector<Case> cases = {
            {Register_Add, BuiltinOperator::ADD, 3 /*RELU6*/, {0.0f, 1.5f, 2.5f, 6.0f}},
            {Register_Mul, BuiltinOperator::MUL, 1 /*RELU*/, {0.0f, 0.0f, 1.0f, 8.0f}},
            {Register_Sub, BuiltinOperator::SUB, 2 /*RELU_N1_TO_1*/, {-1.0f, -1.0f, -1.0f, 1.0f}},
            {Register_Div, BuiltinOperator::DIV, 1 /*RELU*/, {0.0f, 0.0f, 0.25f, 2.0f}},
    };
    for (const Case& c : cases) {
        KernelTester t(c.registration(), c.code);
        t.AddInput<float>({4}, a);
        t.AddConstantInput<float>({4}, b);
        t.AddOutput(ElementType::FLOAT32);
        t.SetOptions(OptionsBuilder().Enum(0, c.activation));
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.Output<float>(0), c.expected) << BuiltinOperatorName(c.code);
    }
}

TEST(BinaryOpsTest, IntegerSemanticsFollowTheSignRules) {
    struct Case {
        const KernelRegistration* (*registration)();
        BuiltinOperator code;
        std::vector<int32_t> expected;
    };
    // The first four pairs run through the sign combinations of 7 and 2, where the remainder isn't
    // zero and the rounding direction shows. The last two add an exact quotient and a zero
    // dividend.
    const std::vector<int32_t> a = {-7, 7, -7, 7, 6, 0};
    const std::vector<int32_t> b = {2, -2, -2, 2, 3, -5};
    // DIV truncates toward zero, so -7 / 2 is -3, while FLOOR_DIV gives -4. FLOOR_MOD matches the
    // floored quotient: -7 - (-4) * 2 = 1 and 7 - (-4) * (-2) = -1, so the sign follows the
    // divisor.
    const std::vector<Case> cases = {
            {Register_Add, BuiltinOperator::ADD, {-5, 5, -9, 9, 9, -5}},
            {Register_Sub, BuiltinOperator::SUB, {-9, 9, -5, 5, 3, 5}},
            {Register_Mul, BuiltinOperator::MUL, {-14, -14, 14, 14, 18, 0}},
            {Register_Div, BuiltinOperator::DIV, {-3, -3, 3, 3, 2, 0}},
            {Register_FloorDiv, BuiltinOperator::FLOOR_DIV, {-4, -4, 3, 3, 2, 0}},
            {Register_FloorMod, BuiltinOperator::FLOOR_MOD, {1, -1, -1, 1, 0, 0}},
            {Register_Maximum, BuiltinOperator::MAXIMUM, {2, 7, -2, 7, 6, 0}},
            {Register_Minimum, BuiltinOperator::MINIMUM, {-7, -2, -7, 2, 3, -5}},
    };
    for (const Case& c : cases) {
        KernelTester t(c.registration(), c.code);
        t.AddInput<int32_t>({6}, a);
        t.AddInput<int32_t>({6}, b);
        t.AddOutput(ElementType::INT32);
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.Output<int32_t>(0), c.expected) << BuiltinOperatorName(c.code);
    }
    // int64 shares the paths: a broadcast scalar divisor.
    KernelTester t(Register_FloorMod(), BuiltinOperator::FLOOR_MOD);
    // The first value needs more than 32 bits. Cut down to its low 32 bits it would be -1, and the
    // remainder would be 2 instead of 1, so the test notices any narrowing on the way.
    t.AddInput<int64_t>({3}, {-(int64_t{1} << 40) - 1, 5, -5});
    t.AddConstantInput<int64_t>({}, {3});
    t.AddOutput(ElementType::INT64);
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.Output<int64_t>(0), (std::vector<int64_t>{1, 2, 1}));  // 2^40 = 1 (mod 3)
}

// Quantized ADD/SUB/MUL: random data within one output step of the real-valued result, and
// exact where the real result is a whole number of output steps (no rounding ties).
struct QuantCase {
    const char* name;
    const KernelRegistration* (*registration)();
    BuiltinOperator code;
    std::function<double(double, double)> reference;
};

template <typename T>
void CheckQuantizedBinary(const QuantCase& op, float sa, int32_t za, float sb, int32_t zb, float so,
        int32_t zo, uint32_t seed) {
    SCOPED_TRACE(std::string(op.name) + (std::is_same_v<T, uint8_t> ? " uint8" : " int8"));
    // Random codes span the whole range of the type, so the extremes on either side of the zero
    // points can occur.
    constexpr int32_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    // The second operand lacks the leading dimension and has a last dimension of 1, so it
    // stretches in two places and the output is {2, 3, 4}.
    const std::vector<int> da = {2, 3, 4}, db = {3, 1};
    auto a = RandomInts<T>(Count(da), lo, hi, seed);
    auto b = RandomInts<T>(Count(db), lo, hi, seed + 1);
    KernelTester t(op.registration(), op.code);
    t.AddInput<T>(MakeShape(da), a, QuantParams(sa, za));
    t.AddInput<T>(MakeShape(db), b, QuantParams(sb, zb));
    t.AddOutput(testing::ElementTypeOf<T>(), {}, QuantParams(so, zo));
    ASSERT_TRUE(t.Run().ok());
    const std::vector<int> dout = BroadcastDims(da, db);
    std::vector<double> expected(Count(dout));
    for (int64_t i = 0; i < Count(dout); ++i) {
        const auto idx = Unflatten(i, dout);
        // Codes are turned into reals in double before the operation. For uint8 with scale 0.05
        // and zero point 128, code 0 is -6.4.
        const double x = sa * (static_cast<double>(a[BroadcastIndex(idx, da)]) - za);
        const double y = sb * (static_cast<double>(b[BroadcastIndex(idx, db)]) - zb);
        expected[i] = op.reference(x, y);
    }
    ExpectWithinSteps(t.Output<T>(0), expected, so, zo, 1, op.name);
}

TEST(BinaryOpsTest, QuantizedArithmeticIsWithinOneStep) {
    const std::vector<QuantCase> ops = {
            {"ADD", Register_Add, BuiltinOperator::ADD, [](double a, double b) { return a + b; }},
            {"SUB", Register_Sub, BuiltinOperator::SUB, [](double a, double b) { return a - b; }},
            {"MUL", Register_Mul, BuiltinOperator::MUL, [](double a, double b) { return a * b; }},
    };
    for (const QuantCase& op : ops) {
        // Products reach about 31 in size, and a step of 0.3 covers -36 to 40.5 with either zero
        // point. Sums and differences stay much smaller, so a finer step of 0.07 tests them
        // harder; its range ends at 9.45, and a large enough sum, up to about 11.2, goes past it.
        const float so = op.code == BuiltinOperator::MUL ? 0.3f : 0.07f;
        CheckQuantizedBinary<uint8_t>(op, 0.05f, 128, 0.031f, 97, so, 120, 11);
        CheckQuantizedBinary<int8_t>(op, 0.05f, 0, 0.031f, -31, so, -8, 12);
    }
}

TEST(BinaryOpsTest, QuantizedResultsAreExactOnWholeSteps) {
    // a = 0.5·(q - 128), b = 0.25·(q - 100), output step 0.25: every sum is a whole step.
    KernelTester add(Register_Add(), BuiltinOperator::ADD);
    // In output codes, the third sum is -12 steps plus zero point 10, or -2, and is limited to 0.
    // The last is 38.5 / 0.25 = 154 steps, which gives 164.
    add.AddInput<uint8_t>({4}, {128, 130, 120, 255}, QuantParams(0.5f, 128));
    add.AddInput<uint8_t>({4}, {100, 97, 104, 0}, QuantParams(0.25f, 100));
    add.AddOutput(ElementType::UINT8, {}, QuantParams(0.25f, 10));
    ASSERT_TRUE(add.Run().ok());
    // real: 0, 1 - 0.75 = 0.25, -4 + 1 = -3 (clamped to 0), 63.5 - 25 = 38.5
    EXPECT_EQ(add.Output<uint8_t>(0), (std::vector<uint8_t>{10, 11, 0, 164}));

    KernelTester mul(Register_Mul(), BuiltinOperator::MUL);
    mul.AddInput<int8_t>({3}, {-128, 4, 127}, QuantParams(0.5f, 0));
    mul.AddConstantInput<int8_t>({}, {2}, QuantParams(1.0f, 0));
    mul.AddOutput(ElementType::INT8, {}, QuantParams(1.0f, -1));
    // The activation limit applies to real values, so in codes it is the output zero point, -1,
    // and not 0. The other results are also shifted by it: 4 becomes 3 and 127 becomes 126.
    mul.SetOptions(OptionsBuilder().Enum(0, 1 /*RELU*/));
    ASSERT_TRUE(mul.Run().ok());
    // real: -128, 4, 127 -> RELU lower bound is the zero point.
    EXPECT_EQ(mul.Output<int8_t>(0), (std::vector<int8_t>{-1, 3, 126}));
}

TEST(BinaryOpsTest, EightBitOperandsNeedPerTensorQuantization) {
    // Each kernel names its operands in its own words; an operand without a scale is refused.
    struct Case {
        const KernelRegistration* (*registration)();
        BuiltinOperator code;
        int unquantized;  // 0, 1: that input; 2: the output
        const char* message;
    };
    const Case cases[] = {
            {Register_Add, BuiltinOperator::ADD, 0, "input 0 needs a positive quantization scale"},
            {Register_Mul, BuiltinOperator::MUL, 1, "input 1 needs a positive quantization scale"},
            {Register_Sub, BuiltinOperator::SUB, 2, "output needs a positive quantization scale"},
            {Register_Prelu, BuiltinOperator::PRELU, 0,
                    "input needs a positive quantization scale"},
            {Register_Prelu, BuiltinOperator::PRELU, 1,
                    "alpha needs a positive quantization scale"},
            {Register_Prelu, BuiltinOperator::PRELU, 2,
                    "output needs a positive quantization scale"},
    };
    for (const Case& c : cases) {
        KernelTester t(c.registration(), c.code);
        // Leaves exactly one operand without quantization, so the message must point to that one
        // and not just report a general failure. The others share a valid scale of 0.5 and zero
        // point 3.
        const auto q = [&](int operand) {
            return operand == c.unquantized ? Quantization{} : QuantParams(0.5f, 3);
        };
        t.AddInput<uint8_t>({2}, {4, 5}, q(0));
        t.AddConstantInput<uint8_t>({2}, {6, 7}, q(1));
        t.AddOutput(ElementType::UINT8, {}, q(2));
        const Status s = t.Prepare();
        EXPECT_TRUE(Contains(s, c.message)) << c.message << ": " << s.message();
    }
}

TEST(BinaryOpsTest, QuantizedAddSubRoundOnceWithTiesUp) {
    // a = 0.5·(q - 10), b = 0.25·(q + 4), output 0.5·(q + 5). Reals a: 1.5, -1.5, -1.5, 3.5;
    // b: 0.25, -0.25, 0.25, -0.5. One biased fixed-point sum shifted right: halves go up,
    // below zero too (-3.5 -> -3, not -4).
    struct Case {
        const KernelRegistration* (*registration)();
        BuiltinOperator code;
        std::vector<int8_t> expected;
    };
    // Adding the zero point -5 gives the stored codes: for ADD, 3.5 rounds to 4 and becomes -1,
    // and -3.5 rounds to -3 and becomes -8. Rounding halves away from zero would give -9 there.
    const std::vector<Case> cases = {
            // sums in output steps: 3.5, -3.5, -2.5, 6
            {Register_Add, BuiltinOperator::ADD, {-1, -8, -7, 1}},
            // differences in output steps: 2.5, -2.5, -3.5, 8
            {Register_Sub, BuiltinOperator::SUB, {-2, -7, -8, 3}},
    };
    for (const Case& c : cases) {
        KernelTester t(c.registration(), c.code);
        // Scales and zero points differ between the operands, yet the reals are multiples of 0.25.
        // Each sum is therefore a whole or half number of output steps, which is what brings the
        // tie rule out.
        t.AddInput<int8_t>({4}, {13, 7, 7, 17}, QuantParams(0.5f, 10));
        t.AddInput<int8_t>({4}, {-3, -5, -3, -6}, QuantParams(0.25f, -4));
        t.AddOutput(ElementType::INT8, {}, QuantParams(0.5f, -5));
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.Output<int8_t>(0), c.expected) << BuiltinOperatorName(c.code);
    }
}

TEST(BinaryOpsTest, QuantizedMulRoundsOnceToEven) {
    // 0.5 · 0.5 products in steps of 1: 2, 6, 10, -2 quarters -> 0.5, 1.5, 2.5, -0.5, rounded
    // to even (two fixed-point roundings would give 1, 2, 3, -1).
    KernelTester ties(Register_Mul(), BuiltinOperator::MUL);
    ties.AddInput<int8_t>({4}, {1, 3, 5, -1}, QuantParams(0.5f, 0));
    ties.AddConstantInput<int8_t>({}, {2}, QuantParams(0.5f, 0));
    ties.AddOutput(ElementType::INT8, {}, QuantParams(1.0f, 0));
    ASSERT_TRUE(ties.Run().ok());
    // 2.5 goes down to 2 while 1.5 goes up to 2, which separates rounding to even from rounding
    // halves up. Both 0.5 and -0.5 become 0.
    EXPECT_EQ(ties.Output<int8_t>(0), (std::vector<int8_t>{0, 2, 2, 0}));

    // A square from MoveNet's offset head: (0.38819 · 28)² / 11.25612 = 10.4958 steps, so
    // -128 + 10 = -118. Rounding 784 · 0.85680 · 2^-6 first to 672 / 64 = 10.5 gave -117.
    KernelTester square(Register_Mul(), BuiltinOperator::MUL);
    // The same value is supplied as two separate inputs to form the square. At 10.4958 the result
    // is only about 0.004 below the tie, so even a small early rounding error would change the
    // code.
    square.AddInput<int8_t>({1}, {38}, QuantParams(0.38819f, 10));
    square.AddInput<int8_t>({1}, {38}, QuantParams(0.38819f, 10));
    square.AddOutput(ElementType::INT8, {}, QuantParams(11.25612f, -128));
    ASSERT_TRUE(square.Run().ok());
    EXPECT_EQ(square.Output<int8_t>(0), (std::vector<int8_t>{-118}));
}

TEST(BinaryOpsTest, QuantizedMaximumComparesRawValues) {
    KernelTester t(Register_Maximum(), BuiltinOperator::MAXIMUM);
    // The three tensors share one scale and zero point, so the order of the codes is the order of
    // the reals, and the result needs no rescaling. The constant repeats for each row: 0 is
    // compared with the first column and 8 with the second.
    t.AddInput<int8_t>({2, 2}, {-5, 7, 100, -128}, QuantParams(0.1f, 3));
    t.AddConstantInput<int8_t>({2}, {0, 8}, QuantParams(0.1f, 3));
    t.AddOutput(ElementType::INT8, {}, QuantParams(0.1f, 3));
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.Output<int8_t>(0), (std::vector<int8_t>{0, 8, 100, 8}));
}

TEST(BinaryOpsTest, ErrorsNameTheOperator) {
    {
        // The last dimensions are 3 and 4, and neither is 1, so no common shape exists. Although
        // Run is called, the text shows that the failure comes from the prepare phase.
        KernelTester t(Register_Add(), BuiltinOperator::ADD);
        t.AddInput<float>({2, 3}, std::vector<float>(6));
        t.AddInput<float>({4}, std::vector<float>(4));
        t.AddOutput(ElementType::FLOAT32);
        Status s = t.Run();
        EXPECT_FALSE(s.ok());
        EXPECT_TRUE(Contains(s, "failed to prepare ADD node 0")) << s.message();
        EXPECT_TRUE(Contains(s, "broadcast")) << s.message();
    }
    {
        // The shapes and types are fine, and the zero sits in the second position of an ordinary
        // input, so the error appears during evaluation, when the divisors are read.
        KernelTester t(Register_FloorDiv(), BuiltinOperator::FLOOR_DIV);
        t.AddInput<int32_t>({2}, {4, 5});
        t.AddInput<int32_t>({2}, {1, 0});
        t.AddOutput(ElementType::INT32);
        Status s = t.Run();
        EXPECT_FALSE(s.ok());
        EXPECT_TRUE(Contains(s, "failed to eval FLOOR_DIV")) << s.message();
        EXPECT_TRUE(Contains(s, "division by zero")) << s.message();
    }
    {
        // One float and one int32 operand with equal shapes: the mismatch of types alone must make
        // this fail.
        KernelTester t(Register_Sub(), BuiltinOperator::SUB);
        t.AddInput<float>({2}, {1, 2});
        t.AddInput<int32_t>({2}, {1, 2});
        t.AddOutput(ElementType::FLOAT32);
        EXPECT_FALSE(t.Run().ok());
    }
    {
        // A zero point outside the type's range would overflow the integer pipeline.
        KernelTester t(Register_Add(), BuiltinOperator::ADD);
        t.AddInput<uint8_t>({1}, {1}, QuantParams(1.0f, -2147483647));
        t.AddInput<uint8_t>({1}, {1}, QuantParams(1.0f, 0));
        t.AddOutput(ElementType::UINT8, {}, QuantParams(1.0f, 0));
        Status s = t.Run();
        EXPECT_TRUE(Contains(s, "zero point")) << s.message();
    }
    {
        // Scales whose ratio exceeds the fixed-point range are refused, not shifted past 31.
        KernelTester t(Register_Mul(), BuiltinOperator::MUL);
        // The factor would be 1e30 * 1e30 / 1e-30 = 1e90. The product of the input scales alone,
        // 1e60, is already beyond the range of a float.
        t.AddInput<int8_t>({1}, {1}, QuantParams(1e30f, 0));
        t.AddInput<int8_t>({1}, {1}, QuantParams(1e30f, 0));
        t.AddOutput(ElementType::INT8, {}, QuantParams(1e-30f, 0));
        EXPECT_EQ(t.Run().code(), StatusCode::UNSUPPORTED);
    }
    {
        // The scales and zero points are valid here, so the refusal is about DIV not supporting
        // uint8, and the code must be UNSUPPORTED.
        KernelTester t(Register_Div(), BuiltinOperator::DIV);
        t.AddInput<uint8_t>({1}, {1}, QuantParams(1.0f, 0));
        t.AddInput<uint8_t>({1}, {1}, QuantParams(1.0f, 0));
        t.AddOutput(ElementType::UINT8, {}, QuantParams(1.0f, 0));
        Status s = t.Run();
        EXPECT_EQ(s.code(), StatusCode::UNSUPPORTED) << s.message();
    }
}

}  // namespace
}  // namespace engine::tflite
