// Tests for MEAN and SUM: axes handling and output shapes, a double-precision reference,
// bit-exact quantized means and errors.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/kernel_api.h"
#include "tests/engine/tflite/kernel_test_util.h"
#include "tests/engine/tflite/kernels_conv/reference.h"

namespace engine::tflite {

// Runs the MEAN and SUM kernels over several axis lists and compares them with sums formed element
// by element in double. ReferenceSums serves both the float test, which divides by the element
// count for means, and the quantized test, which rebuilds the integer multiplier and expects
// identical bytes. AddAxes supplies the axes as the second input, so it has to follow the data
// tensor. The last tests cover int32 data, axes that are not constant, and errors reported by
// Prepare.
const KernelRegistration* Register_Mean();
const KernelRegistration* Register_Sum();

namespace {

using testing::KernelTester;
using testing::OptionsBuilder;

// One reduction setup. scalarAxis passes the axis as a rank-0 tensor, which needs exactly one
// entry in axes; output is the expected shape after keepDims is applied.
struct AxesCase {
    Shape input;
    std::vector<int32_t> axes;
    bool scalarAxis;
    bool keepDims;
    Shape output;
};

// The quantized test picks entries 0, 1 and 3 by index, so new cases belong at the end.
const AxesCase CASES[] = {
        {{1, 256, 16}, {1}, true, false, {1, 16}}, {{1, 7, 7, 12}, {1, 2}, false, false, {1, 12}},
        {{1, 7, 7, 12}, {1, 2}, false, true, {1, 1, 1, 12}},
        {{2, 3, 4}, {-1, 0, 2}, false, false, {3}},  // negative and duplicate axes
        {{2, 3, 4}, {0, 1, 2}, false, true, {1, 1, 1}},
        {{3, 5}, {}, false, false, {3, 5}},  // nothing reduced
};

// Per output element (in keep-dims layout): sum and count of its inputs.
std::vector<double> ReferenceSums(const AxesCase& c, const std::vector<float>& in) {
    const int rank = c.input.Rank();
    std::vector<bool> reduced(rank, false);
    // Negative axes count from the back, and marking an axis twice changes nothing. For rank 3,
    // {-1, 0, 2} marks 2, 0 and 2 again, leaving just the middle dimension.
    for (int32_t a : c.axes) reduced[a < 0 ? a + rank : a] = true;
    std::vector<int64_t> keep(rank);
    int64_t outCount = 1;
    for (int d = 0; d < rank; ++d) {
        keep[d] = reduced[d] ? 1 : c.input[d];
        outCount *= keep[d];
    }
    std::vector<double> sums(outCount, 0.0);
    for (int64_t i = 0; i < static_cast<int64_t>(in.size()); ++i) {
        int64_t rem = i, out = 0, stride = 1;
        std::vector<int64_t> idx(rank);
        // Splits the flat row-major index into coordinates, last dimension first. For shape
        // {2,3,4}, index 17 becomes (1, 1, 1).
        for (int d = rank - 1; d >= 0; --d) {
            idx[d] = rem % c.input[d];
            rem /= c.input[d];
        }
        for (int d = rank - 1; d >= 0; --d) {
            // A reduced dimension adds nothing to the output position, so its inputs land in the
            // same sum. With axes 0 and 2 reduced, (1, 1, 1) goes to sums[1]. Dimensions of size 1
            // do not alter element order, so the result serves with or without keepDims.
            out += (reduced[d] ? 0 : idx[d]) * stride;
            stride *= keep[d];
        }
        sums[out] += in[i];
    }
    return sums;
}

void AddAxes(KernelTester& t, const AxesCase& c) {
    if (c.scalarAxis) {
        // An empty shape makes a scalar tensor with one element, unlike the branch below, whose
        // rank-1 tensor can also hold zero axes.
        t.AddConstantInput<int32_t>({}, c.axes);
    } else {
        t.AddConstantInput<int32_t>({static_cast<int32_t>(c.axes.size())}, c.axes);
    }
}

TEST(ReduceTest, FloatMeanAndSumMatchReference) {
    uint32_t seed = 70;
    for (const AxesCase& c : CASES) {
        const auto in = testing::RandomFloats(c.input.NumElements(), -2, 2, seed++);
        const auto sums = ReferenceSums(c, in);
        // Number of inputs per output: 588/12 = 49 for the 7x7 cases, and 1 when nothing is
        // reduced.
        const double count = static_cast<double>(in.size()) / sums.size();
        for (bool mean : {true, false}) {
            KernelTester t(mean ? Register_Mean() : Register_Sum(),
                    mean ? BuiltinOperator::MEAN : BuiltinOperator::SUM);
            t.AddInput<float>(c.input, in);
            AddAxes(t, c);
            t.AddOutput(ElementType::FLOAT32);
            t.SetOptions(OptionsBuilder().Bool(0, c.keepDims));
            const Status s = t.Run();
            ASSERT_TRUE(s.ok()) << s.message();
            EXPECT_EQ(t.OutputShape(0), c.output) << c.input.ToString();
            std::vector<double> expected;
            for (double v : sums) expected.push_back(mean ? v / count : v);
            // Rounding error grows with the number of terms, so sums are allowed 2e-6 per input,
            // and means, being divided by the count, a flat 2e-6.
            testing::ExpectAllNear(t.Output<float>(0), expected,
                    std::vector<double>(expected.size(), 1e-6 * (mean ? 2 : 2 * count)));
        }
    }
}

TEST(ReduceTest, QuantizedMeanIsBitExact) {
    struct QCase {
        AxesCase axes;
        float inScale, outScale;
        int32_t inZp, outZp;
    };
    // Covers equal scales, a ratio of 5 with different zero points, a scalar axis over 256 values,
    // and duplicate axes. The counts are 49, 49, 256 and 8.
    const QCase cases[] = {
            {CASES[1], 0.02f, 0.02f, 128, 128},
            {CASES[1], 0.05f, 0.01f, 100, 30},
            {CASES[0], 0.1f, 0.03f, 3, 250},
            {CASES[3], 0.007f, 0.011f, 0, 0},
    };
    uint32_t seed = 90;
    for (const QCase& q : cases) {
        const auto in = testing::RandomInts<uint8_t>(q.axes.input.NumElements(), 0, 255, seed++);
        KernelTester t(Register_Mean(), BuiltinOperator::MEAN);
        t.AddInput<uint8_t>(q.axes.input, in, testing::QuantParams(q.inScale, q.inZp));
        AddAxes(t, q.axes);
        t.AddOutput(ElementType::UINT8, {}, testing::QuantParams(q.outScale, q.outZp));
        t.SetOptions(OptionsBuilder().Bool(0, q.axes.keepDims));
        const Status s = t.Run();
        ASSERT_TRUE(s.ok()) << s.message();
        // Values of 0 to 255 are exact in float and their sums are exact in double, so the cast
        // back to int64_t below loses nothing.
        std::vector<float> asFloat(in.begin(), in.end());
        const auto sums = ReferenceSums(q.axes, asFloat);
        const auto count = static_cast<int64_t>(in.size() / sums.size());
        // The multiplier s_in / s_out absorbs 1/count: shift up by
        // min(floor(log2(count)), 32, 31 + shift) bits, then divide.
        testing::RefMultiplier m =
                testing::RefQuantizeMultiplier(static_cast<double>(q.inScale) / q.outScale);
        // Finds floor(log2(count)); for 49 the loop stops at 5, since 64 is larger.
        int log2 = 0;
        while ((int64_t{2} << log2) <= count) ++log2;
        const int sh = std::min({log2, 32, 31 + m.shift});
        // Shifting first keeps bits that the division would drop. With ratio 1 and count 49, 2^30
        // << 5 divided by 49 is 701219150, and the shift goes from 1 to -4, which together
        // represent 1/49.
        m.m = (m.m << sh) / count;
        m.shift -= sh;
        const auto out = t.Output<uint8_t>(0);
        ASSERT_EQ(out.size(), sums.size());
        for (size_t i = 0; i < out.size(); ++i) {
            // Removing the zero point once per input equals subtracting inZp * count from the raw
            // sum, and it must happen before scaling because outZp is added afterwards.
            const auto acc = static_cast<int64_t>(sums[i]) - q.inZp * count;
            EXPECT_EQ(out[i], testing::Clamp(testing::RefRequantize(acc, m) + q.outZp, 0, 255))
                    << i;
        }
    }
}

TEST(ReduceTest, IntegerSumAndMean) {
    KernelTester sum(Register_Sum(), BuiltinOperator::SUM);
    sum.AddInput<int32_t>({2, 3}, {1, 2, 3, -4, -5, -7});
    sum.AddConstantInput<int32_t>({1}, {1});
    sum.AddOutput(ElementType::INT32);
    ASSERT_TRUE(sum.Run().ok());
    EXPECT_EQ(sum.Output<int32_t>(0), (std::vector<int32_t>{6, -16}));

    KernelTester mean(Register_Mean(), BuiltinOperator::MEAN);
    mean.AddInput<int32_t>({2, 3}, {1, 2, 3, -4, -5, -7});
    mean.AddConstantInput<int32_t>({1}, {1});
    mean.AddOutput(ElementType::INT32);
    ASSERT_TRUE(mean.Run().ok());
    // The row sums are 6 and -16. -16/3 is -5.33, which truncates to -5, where flooring would give
    // -6.
    EXPECT_EQ(mean.Output<int32_t>(0), (std::vector<int32_t>{2, -5}));  // truncating division
}

TEST(ReduceTest, NonConstantAxesSizeTheOutputAtEval) {
    KernelTester t(Register_Mean(), BuiltinOperator::MEAN);
    t.AddInput<float>({2, 2}, {1, 2, 3, 4});
    // The axis is an ordinary input here, not a constant one, so its value is not known when the
    // output would normally be sized. Reducing axis 0 averages the columns: (1+3)/2 = 2 and
    // (2+4)/2 = 3.
    t.AddInput<int32_t>({1}, {0});
    t.AddOutput(ElementType::FLOAT32);
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.OutputShape(0), (Shape{2}));
    EXPECT_EQ(t.Output<float>(0), (std::vector<float>{2, 3}));
}

TEST(ReduceTest, RejectsBadAxesAndTypes) {
    struct Case {
        std::vector<int32_t> axes;
        ElementType outputType;
        const char* message;
    };
    // Rank 2 accepts axes -2 to 1, so 2 and -3 are the first values beyond each end. The last row
    // has a valid axis and fails on its output type alone.
    const Case cases[] = {
            {{2}, ElementType::FLOAT32, "axis 2 is out of range"},
            {{-3}, ElementType::FLOAT32, "axis -3 is out of range"},
            {{0}, ElementType::INT32, "differs from input type"},
    };
    for (const Case& c : cases) {
        KernelTester t(Register_Sum(), BuiltinOperator::SUM);
        t.AddInput<float>({2, 2}, {1, 2, 3, 4});
        t.AddConstantInput<int32_t>({static_cast<int32_t>(c.axes.size())}, c.axes);
        t.AddOutput(c.outputType);
        // The axes are constant, so Prepare can already check them and Run is not needed.
        const Status s = t.Prepare();
        ASSERT_FALSE(s.ok());
        // The message must name the operator and node as well as the cause, so that a failure in a
        // larger graph can be located.
        EXPECT_NE(s.message().find("SUM node 0"), std::string::npos) << s.message();
        EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    }
}

}  // namespace
}  // namespace engine::tflite
