// Tests for BATCH_MATMUL: transposes, broadcast batch dims against a double reference,
// bit-exact int8 and shape errors.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/kernel_api.h"
#include "tests/engine/tflite/kernel_test_util.h"
#include "tests/engine/tflite/kernels_conv/reference.h"

namespace engine::tflite {

// Checks the BATCH_MATMUL kernel by running it through KernelTester and comparing its output with
// results worked out independently. The shape table drives both the float and the int8 comparison:
// each entry gives stored operand shapes, transpose flags and the expected output shape, and
// Reference turns random operands into double sums. The float test compares those sums within a
// tolerance, while the int8 test requantizes them and demands equality. Shape errors are checked
// at Prepare alone, without an Eval.
const KernelRegistration* Register_BatchMatmul();

namespace {

using testing::KernelTester;
using testing::OptionsBuilder;

// Shapes a and b are as stored, before any transpose. adjX and adjY swap the last two dimensions
// of a and b, and out is the shape after transposing and broadcasting.
struct Case {
    Shape a, b;
    bool adjX, adjY;
    Shape out;
};

const Case CASES[] = {
        {{2, 3}, {3, 4}, false, false, {2, 4}},
        {{3, 2}, {3, 4}, true, false, {2, 4}},
        {{2, 3}, {4, 3}, false, true, {2, 4}},
        {{3, 2}, {4, 3}, true, true, {2, 4}},
        {{2, 1, 3, 5}, {4, 5, 2}, false, false, {2, 4, 3, 2}},  // broadcast both ways
        {{3, 4, 5}, {5, 6}, false, false, {3, 4, 6}},
        {{1, 2, 2, 3, 4}, {2, 1, 5, 4}, false, true, {1, 2, 2, 3, 5}},
};

// A'[.., i, k] and B'[.., k, j] read through the batch broadcast rules, in double.
std::vector<double> Reference(
        const Case& c, const std::vector<double>& a, const std::vector<double>& b) {
    const int ra = c.a.Rank(), rb = c.b.Rank(), ro = c.out.Rank();
    const int aR = c.a.Dim(-2), aC = c.a.Dim(-1), bR = c.b.Dim(-2), bC = c.b.Dim(-1);
    // The summed dimension is taken from A: its row count when A is transposed, otherwise its
    // column count. For a {3,2} with adjX, depth is 3.
    const int rows = c.out.Dim(-2), cols = c.out.Dim(-1), depth = c.adjX ? aR : aC;
    // Output {2,4,3,2} has 48 elements and 3x2 matrices, so 8 batches.
    const int64_t batches = c.out.NumElements() / (rows * cols);
    std::vector<double> out;
    for (int64_t ob = 0; ob < batches; ++ob) {
        // Decompose the output batch index and map it to A and B batch offsets.
        int64_t rem = ob, aOff = 0, bOff = 0, aStride = aR * aC, bStride = bR * bC;
        // Batch dimensions are peeled from the innermost outwards, like digits of a number. For
        // output {2,4,3,2} and ob 5, the indices are 1 for d=1 and 1 for d=0. A {2,1,3,5} then
        // starts at 15, because its size-1 dimension adds nothing, and B {4,5,2} starts at 10.
        for (int d = ro - 3; d >= 0; --d) {
            const int64_t idx = rem % c.out[d];
            rem /= c.out[d];
            // Batch dimensions line up from the right, so fromEnd is 1 for the innermost one. An
            // operand of lower rank gets a negative index for the outer dimensions and is reused
            // across them.
            const int fromEnd = ro - 2 - d;
            const int ad = ra - 2 - fromEnd, bd = rb - 2 - fromEnd;
            if (ad >= 0) {
                aOff += (c.a[ad] == 1 ? 0 : idx) * aStride;
                aStride *= c.a[ad];
            }
            if (bd >= 0) {
                bOff += (c.b[bd] == 1 ? 0 : idx) * bStride;
                bStride *= c.b[bd];
            }
        }
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) {
                double s = 0;
                for (int k = 0; k < depth; ++k) {
                    // Transposing only swaps which index is scaled by the stored column count; the
                    // data itself is never rearranged.
                    const double x = a[aOff + (c.adjX ? k * aC + i : i * aC + k)];
                    const double y = b[bOff + (c.adjY ? j * bC + k : k * bC + j)];
                    s += x * y;
                }
                out.push_back(s);
            }
    }
    return out;
}

TEST(BatchMatmulTest, HandComputed) {
    KernelTester t(Register_BatchMatmul(), BuiltinOperator::BATCH_MATMUL);
    t.AddInput<float>({2, 2}, {1, 2, 3, 4});
    t.AddInput<float>({2, 2}, {5, 6, 7, 8});
    t.AddOutput(ElementType::FLOAT32);
    // The first output row is 1*5+2*6=17 and 1*7+2*8=23. Without the transpose it would be 19 and
    // 22.
    t.SetOptions(OptionsBuilder().Bool(1, true));  // B transposed: rows of B are columns of B'
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.Output<float>(0), (std::vector<float>{17, 23, 39, 53}));
}

TEST(BatchMatmulTest, FloatMatchesReferenceWithBroadcast) {
    // The seed advances on every draw, so the two operands and the successive cases get different
    // data.
    uint32_t seed = 800;
    for (const Case& c : CASES) {
        const auto a = testing::RandomFloats(c.a.NumElements(), -1, 1, seed++);
        const auto b = testing::RandomFloats(c.b.NumElements(), -1, 1, seed++);
        KernelTester t(Register_BatchMatmul(), BuiltinOperator::BATCH_MATMUL);
        t.AddInput<float>(c.a, a);
        t.AddInput<float>(c.b, b);
        t.AddOutput(ElementType::FLOAT32);
        t.SetOptions(OptionsBuilder().Bool(0, c.adjX).Bool(1, c.adjY));
        const Status s = t.Run();
        ASSERT_TRUE(s.ok()) << s.message();
        EXPECT_EQ(t.OutputShape(0), c.out) << c.a.ToString() << " x " << c.b.ToString();
        const auto ref = Reference(c, std::vector<double>(a.begin(), a.end()),
                std::vector<double>(b.begin(), b.end()));
        testing::ExpectAllNear(t.Output<float>(0), ref, std::vector<double>(ref.size(), 1e-5));
    }
}

TEST(BatchMatmulTest, Int8IsBitExact) {
    uint32_t seed = 900;
    // These entries cover a plain product, both operands transposed, and broadcasting in both
    // operands.
    for (const Case& c : {CASES[0], CASES[3], CASES[4]}) {
        const auto a = testing::RandomInts<int8_t>(c.a.NumElements(), -128, 127, seed++);
        const auto b = testing::RandomInts<int8_t>(c.b.NumElements(), -128, 127, seed++);
        const float sa = 0.02f, sb = 0.03f, so = 0.1f;
        // All three zero points are nonzero, so a kernel that dropped an offset correction would
        // give different sums.
        const int32_t za = 3, zb = -7, zo = -2;
        KernelTester t(Register_BatchMatmul(), BuiltinOperator::BATCH_MATMUL);
        t.AddInput<int8_t>(c.a, a, testing::QuantParams(sa, za));
        t.AddInput<int8_t>(c.b, b, testing::QuantParams(sb, zb));
        t.AddOutput(ElementType::INT8, {}, testing::QuantParams(so, zo));
        t.SetOptions(OptionsBuilder().Bool(0, c.adjX).Bool(1, c.adjY));
        const Status s = t.Run();
        ASSERT_TRUE(s.ok()) << s.message();
        std::vector<double> ad, bd;
        // The subtraction is done in int, so -128 - 3 gives -131 instead of wrapping in int8.
        for (int8_t v : a) ad.push_back(v - za);
        for (int8_t v : b) bd.push_back(v - zb);
        const auto acc = Reference(c, ad, bd);
        // The scales are widened before the arithmetic so that the ratio, about 0.006, is not
        // rounded to float on the way.
        const auto m = testing::RefQuantizeMultiplier(
                static_cast<double>(sa) * static_cast<double>(sb) / static_cast<double>(so));
        const auto out = t.Output<int8_t>(0);
        // A size mismatch must stop the test here, since the loop indexes acc by output position.
        ASSERT_EQ(out.size(), acc.size());
        for (size_t i = 0; i < out.size(); ++i) {
            // The sums are whole numbers small enough for double to hold exactly, so the cast
            // loses nothing. The output zero point is added after scaling and before the clamp to
            // the int8 range.
            EXPECT_EQ(out[i],
                    testing::Clamp(testing::RefRequantize(static_cast<int64_t>(acc[i]), m) + zo,
                            -128, 127));
        }
    }
}

TEST(BatchMatmulTest, RejectsMismatchedShapes) {
    // The output shape stays empty because these cases must fail before one is needed.
    const Case bad[] = {
            {{2, 3}, {4, 2}, false, false, {}},        // inner dims 3 vs 4
            {{2, 2, 3}, {3, 3, 2}, false, false, {}},  // batch 2 vs 3
            {{3}, {3, 2}, false, false, {}},           // rank 1
    };
    for (const Case& c : bad) {
        KernelTester t(Register_BatchMatmul(), BuiltinOperator::BATCH_MATMUL);
        t.AddInput<float>(c.a, std::vector<float>(c.a.NumElements(), 1.0f));
        t.AddInput<float>(c.b, std::vector<float>(c.b.NumElements(), 1.0f));
        t.AddOutput(ElementType::FLOAT32);
        const Status s = t.Prepare();
        ASSERT_FALSE(s.ok());
        EXPECT_NE(s.message().find("BATCH_MATMUL node 0"), std::string::npos) << s.message();
    }
}

}  // namespace
}  // namespace engine::tflite
