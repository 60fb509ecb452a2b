// Tests for CAST, QUANTIZE, DEQUANTIZE (float16 and 8-bit, per-channel), DENSIFY (CSR and
// block-sparse, malformed structures) and ARG_MAX.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/tflite/kernels_misc/misc_test_util.h"

namespace engine::tflite {
namespace {

using namespace misctest;

// Each block builds a fresh tester for one source and target type pair, so a failure in one
// conversion cannot leak tensors into the next.
TEST(ConversionOpsTest, CastConvertsLikeC) {
    {
        KernelTester t(Register_Cast(), BuiltinOperator::CAST);
        t.AddInput<float>({5}, {-1.7f, 1.7f, 3e10f, std::nanf(""), -0.2f});
        t.AddOutput(ElementType::INT32);
        ASSERT_TRUE(t.Run().ok());
        // Fractions truncate toward zero, so -1.7 gives -1 and -0.2 gives 0. 3e10 exceeds int32
        // and must saturate at the maximum, and NaN must become 0. A plain C++ cast is undefined
        // for those last two, so the kernel has to treat them explicitly.
        EXPECT_EQ(t.Output<int32_t>(0),
                (std::vector<int32_t>{-1, 1, std::numeric_limits<int32_t>::max(), 0, 0}));
    }
    {
        KernelTester t(Register_Cast(), BuiltinOperator::CAST);
        t.AddInput<uint8_t>({3}, {0, 128, 255});
        t.AddOutput(ElementType::FLOAT32);
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.Output<float>(0), (std::vector<float>{0, 128, 255}));
    }
    {
        KernelTester t(Register_Cast(), BuiltinOperator::CAST);
        t.AddInput<int64_t>({3}, {300, -1, 127});
        t.AddOutput(ElementType::INT8);
        ASSERT_TRUE(t.Run().ok());
        // Narrowing between integers wraps instead of saturating: 300 keeps its low eight bits,
        // 300 - 256 = 44. This differs from the float case, where out-of-range input clamps.
        EXPECT_EQ(t.Output<int8_t>(0), (std::vector<int8_t>{44, -1, 127}));
    }
    {
        KernelTester t(Register_Cast(), BuiltinOperator::CAST);
        t.AddInput<int32_t>({3}, {0, -5, 2});
        t.AddOutput(ElementType::BOOL);
        ASSERT_TRUE(t.Run().ok());
        // Conversion to bool tests for non-zero and does not copy the low byte, so -5 is stored as
        // exactly 1.
        EXPECT_EQ(t.Output<uint8_t>(0), (std::vector<uint8_t>{0, 1, 1}));
    }
    {
        // Any non-zero byte of a bool tensor reads as true.
        KernelTester t(Register_Cast(), BuiltinOperator::CAST);
        t.AddRawInput(ElementType::BOOL, {3}, {0, 1, 7});
        t.AddOutput(ElementType::FLOAT32);
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.Output<float>(0), (std::vector<float>{0, 1, 1}));
    }
}

// Expected values follow round(x / scale) + zero point, clamped to the range of the output type.
TEST(ConversionOpsTest, QuantizeRoundsHalfAwayAndClamps) {
    KernelTester t(Register_Quantize(), BuiltinOperator::QUANTIZE);
    t.AddInput<float>({6}, {0, 0.5f, 1.5f, -2.5f, 255, -3});
    t.AddOutput(ElementType::INT8, {}, QuantParams(1.0f, -128));
    ASSERT_TRUE(t.Run().ok());
    // With scale 1 and zero point -128, 0.5 rounds away from zero to 1 and gives -127; rounding
    // half to even would give -128. -2.5 rounds to -3, and -3 - 128 = -131 clamps to -128. 255
    // lands exactly on 127.
    EXPECT_EQ(t.Output<int8_t>(0), (std::vector<int8_t>{-128, -127, -126, -128, 127, -128}));

    KernelTester pc(Register_Quantize(), BuiltinOperator::QUANTIZE);
    pc.AddInput<float>({2, 2}, {1.0f, 1.0f, -1.0f, 0.3f});
    // Dimension 1 is quantized, so scale and zero point alternate along each row: column 0 uses
    // 0.5 and 0, column 1 uses 0.25 and 10.
    pc.AddOutput(ElementType::UINT8, {},
            testing::PerChannelParams({0.5f, 0.25f}, {0, 10}, /*dimension=*/1));
    ASSERT_TRUE(pc.Run().ok());
    // In column 1, 1.0 / 0.25 + 10 = 14, and 0.3 / 0.25 = 1.2 rounds to 1 and gives 11. In column
    // 0, -1.0 / 0.5 = -2 clamps to 0, the lowest uint8.
    EXPECT_EQ(pc.Output<uint8_t>(0), (std::vector<uint8_t>{2, 14, 0, 11}));
}

TEST(ConversionOpsTest, RequantizeBetweenIntegerTypes) {
    // Same scale, zero points 128 apart: a pure offset.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    KernelTester flip(Register_Quantize(), BuiltinOperator::QUANTIZE);
    flip.AddInput<uint8_t>({256}, all, QuantParams(0.02f, 128));
    flip.AddOutput(ElementType::INT8, {}, QuantParams(0.02f, 0));
    ASSERT_TRUE(flip.Run().ok());
    const auto out = flip.Output<int8_t>(0);
    // Covers each of the 256 uint8 codes, so a slip at either end shows up: 0 must map to -128 and
    // 255 to 127.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], i - 128);

    const auto in = RandomInts<int8_t>(200, -128, 127, 90);
    KernelTester t(Register_Quantize(), BuiltinOperator::QUANTIZE);
    // Input codes stand for reals between 0.05 * (-128 + 3) = -6.25 and 0.05 * (127 + 3) = 6.5.
    // The output type spans just -4.455 to 3.96, so inputs near both ends have to saturate.
    t.AddInput<int8_t>({200}, in, QuantParams(0.05f, -3));
    t.AddOutput(ElementType::INT8, {}, QuantParams(0.033f, 7));
    ASSERT_TRUE(t.Run().ok());
    std::vector<double> expected;
    // The reference is the real value of each input code, 0.05 * (q - (-3)), computed in double so
    // that its own rounding stays far below one output step.
    for (int8_t q : in) expected.push_back(0.05 * (q + 3.0));
    ExpectWithinSteps(t.Output<int8_t>(0), expected, 0.033f, 7, 1, "requantize");
}

TEST(ConversionOpsTest, DequantizeFloat16Exactly) {
    // The patterns cover each class of half-precision number: normals, the smallest and largest
    // subnormals (0x0001 and 0x03FF), both infinities, negative zero, the largest finite value
    // (0x7BFF) and a NaN (0x7E00).
    const std::vector<uint16_t> bits = {
            0x3C00, 0xC000, 0x0001, 0x03FF, 0x7C00, 0xFC00, 0x8000, 0x3555, 0x7BFF, 0x7E00};
    KernelTester t(Register_Dequantize(), BuiltinOperator::DEQUANTIZE);
    t.AddConstantInput<uint16_t>({10}, bits);
    t.AddOutput(ElementType::FLOAT32);
    ASSERT_TRUE(t.Run().ok());
    const auto out = t.Output<float>(0);
    const float inf = std::numeric_limits<float>::infinity();
    // Holds nine entries for ten inputs. The NaN is left out because it compares unequal to
    // everything, itself included, and is checked separately below.
    const std::vector<float> expected = {1.0f, -2.0f, std::ldexp(1.0f, -24),
            1023 * std::ldexp(1.0f, -24), inf, -inf, -0.0f, 0.333251953125f, 65504.0f};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(out[i], expected[i]) << i;
    // -0.0f == 0.0f is true, so the equality loop would accept a lost sign; the sign bit needs its
    // own check.
    EXPECT_TRUE(std::signbit(out[6]));
    EXPECT_TRUE(std::isnan(out[9]));
}

TEST(ConversionOpsTest, DequantizePerTensorAndPerChannel) {
    KernelTester t(Register_Dequantize(), BuiltinOperator::DEQUANTIZE);
    t.AddInput<uint8_t>({3}, {0, 128, 255}, QuantParams(0.5f, 128));
    t.AddOutput(ElementType::FLOAT32);
    ASSERT_TRUE(t.Run().ok());
    // The real value is scale * (q - zero point): 0.5 * (0 - 128) = -64 and 0.5 * (255 - 128) =
    // 63.5.
    EXPECT_EQ(t.Output<float>(0), (std::vector<float>{-64, 0, 63.5f}));

    KernelTester pc(Register_Dequantize(), BuiltinOperator::DEQUANTIZE);
    pc.AddConstantInput<int8_t>({2, 3}, {1, -2, 3, 1, -2, 3},
            testing::PerChannelParams({0.5f, 2.0f}, {0, 0}, /*dimension=*/0));
    pc.AddOutput(ElementType::FLOAT32);
    ASSERT_TRUE(pc.Run().ok());
    // Both rows hold the same codes 1, -2, 3, so the differing results come from the scale of the
    // row alone: 0.5 for row 0 and 2.0 for row 1.
    EXPECT_EQ(pc.Output<float>(0), (std::vector<float>{0.5f, -1, 1.5f, 2, -4, 6}));

    KernelTester bad(Register_Dequantize(), BuiltinOperator::DEQUANTIZE);
    // An int8 input without quantization parameters has no scale to apply, and the failure must
    // come from prepare, before evaluation.
    bad.AddInput<int8_t>({2}, {1, 2});
    bad.AddOutput(ElementType::FLOAT32);
    EXPECT_TRUE(Contains(bad.Run(), "failed to prepare DEQUANTIZE"));
}

DimensionMetadata Dense(int32_t size) {
    DimensionMetadata m;
    m.format = DimensionKind::DENSE;
    m.denseSize = size;
    return m;
}

// Entries segments[p] up to but excluding segments[p + 1] of the indices belong to position p of
// the levels above, so segments needs one entry more than there are such positions.
DimensionMetadata Csr(std::vector<int32_t> segments, std::vector<int32_t> indices) {
    DimensionMetadata m;
    m.format = DimensionKind::SPARSE_CSR;
    m.arraySegments = std::move(segments);
    m.arrayIndices = std::move(indices);
    return m;
}

// Densifies a constant of dense shape `shape` whose stored values are the non-zero ones or blocks.
// On failure `out` keeps its earlier content, so callers must check the returned status first.
template <typename T>
Status RunDensify(
        Shape shape, const std::vector<T>& values, SparsityParameters sp, std::vector<T>& out) {
    KernelTester t(Register_Densify(), BuiltinOperator::DENSIFY);
    const int in = t.AddConstantInput<T>(shape, values);
    t.SetSparsity(in, std::move(sp));
    t.AddOutput(testing::ElementTypeOf<T>());
    Status s = t.Run();
    if (s.ok()) {
        // EXPECT is needed here because the fatal ASSERT macros work only in functions returning
        // void.
        EXPECT_EQ(t.OutputShape(0), shape);
        out = t.Output<T>(0);
    }
    return s;
}

TEST(ConversionOpsTest, DensifyExpandsCsrWeights) {
    // [2,1,1,4] float16 bit patterns with dims 0-2 dense and dim 3 compressed, as the sparse
    // face detector stores its filters.
    SparsityParameters sp;
    sp.traversalOrder = {0, 1, 2, 3};
    // Segments {0, 2, 3} give row 0 the first two values, at columns 1 and 3, and row 1 the third
    // value, at column 0.
    sp.dimMetadata = {Dense(2), Dense(1), Dense(1), Csr({0, 2, 3}, {1, 3, 0})};
    std::vector<uint16_t> out;
    ASSERT_TRUE(RunDensify<uint16_t>({2, 1, 1, 4}, {0x3C00, 0x4000, 0x4200}, sp, out).ok());
    EXPECT_EQ(out, (std::vector<uint16_t>{0, 0x3C00, 0, 0x4000, 0x4200, 0, 0, 0}));
}

TEST(ConversionOpsTest, DensifyExpandsBlockSparseAndTransposedStorage) {
    // 4x4 in 2x2 blocks: block row 0 holds block column 1, block row 1 holds block column 0.
    SparsityParameters blocks;
    blocks.traversalOrder = {0, 1, 2, 3};
    blocks.blockMap = {0, 1};
    // Levels 0 and 1 walk the block grid, and levels 2 and 3 the cells inside a block, which the
    // block map ties to dimensions 0 and 1. The first four values fill the block at rows 0-1,
    // columns 2-3, row by row.
    blocks.dimMetadata = {Dense(2), Csr({0, 1, 2}, {1, 0}), Dense(2), Dense(2)};
    std::vector<float> out;
    ASSERT_TRUE(RunDensify<float>({4, 4}, {1, 2, 3, 4, 5, 6, 7, 8}, blocks, out).ok());
    EXPECT_EQ(out, (std::vector<float>{0, 0, 1, 2, 0, 0, 3, 4, 5, 6, 0, 0, 7, 8, 0, 0}));

    // Column-major storage of a 2x3 matrix: traversal (1, 0).
    SparsityParameters columns;
    columns.traversalOrder = {1, 0};
    // Level 0 is now the column and the indices are rows. Column 0 holds value 1 at row 1, column
    // 1 is empty because its two segment bounds are equal, and column 2 holds 2 and 3 at rows 0
    // and 1.
    columns.dimMetadata = {Dense(3), Csr({0, 1, 1, 3}, {1, 0, 1})};
    ASSERT_TRUE(RunDensify<float>({2, 3}, {1, 2, 3}, columns, out).ok());
    EXPECT_EQ(out, (std::vector<float>{0, 0, 2, 1, 0, 3}));
}

TEST(ConversionOpsTest, DensifyRejectsMalformedStructures) {
    struct Case {
        const char* name;
        std::vector<DimensionMetadata> levels;
        std::vector<float> values;
    };
    // Each case breaks one rule for a 2x2 matrix. For example, two dense rows need three segment
    // entries, the last segment bound may not exceed the number of indices, and there must be one
    // value per index.
    const std::vector<Case> cases = {
            {"index out of range", {Dense(2), Csr({0, 1, 2}, {0, 3})}, {1, 2}},
            {"segments past the indices", {Dense(2), Csr({0, 1, 5}, {0, 1})}, {1, 2}},
            {"decreasing segments", {Dense(2), Csr({0, 2, 1}, {0, 1})}, {1, 2}},
            {"too few segments", {Dense(2), Csr({0, 1}, {0})}, {1}},
            {"value count", {Dense(2), Csr({0, 1, 2}, {0, 1})}, {1, 2, 3}},
            {"dense size", {Dense(5), Csr({0, 1, 2}, {0, 1})}, {1, 2}},
            {"level count", {Dense(2)}, {1, 2}},
    };
    for (const Case& c : cases) {
        SparsityParameters sp;
        // The order has one entry per level, so the "level count" case is refused for having one
        // level for a rank-2 shape, not for an order that disagrees with its levels.
        sp.traversalOrder =
                c.levels.size() == 2 ? std::vector<int32_t>{0, 1} : std::vector<int32_t>{0};
        sp.dimMetadata = c.levels;
        std::vector<float> out;
        Status s = RunDensify<float>({2, 2}, c.values, sp, out);
        EXPECT_FALSE(s.ok()) << c.name;
        // The message must name prepare: a bad structure has to be caught before evaluation uses
        // it to place values.
        EXPECT_TRUE(Contains(s, "failed to prepare DENSIFY")) << c.name << ": " << s.message();
    }
}

TEST(ConversionOpsTest, SparseOrShortConstantsAreRefusedOutsideDensify) {
    SparsityParameters sp;
    sp.traversalOrder = {0, 1};
    sp.dimMetadata = {Dense(2), Csr({0, 1, 2}, {1, 0})};
    KernelTester t(Register_Dequantize(), BuiltinOperator::DEQUANTIZE);
    // Two values for a 2x2 shape fit the sparse layout attached next, yet a kernel reading them as
    // dense would run past the data.
    const int in = t.AddConstantInput<uint16_t>({2, 2}, {0x3C00, 0x3C00});
    t.SetSparsity(in, sp);
    t.AddOutput(ElementType::FLOAT32);
    Status s = t.Run();
    EXPECT_TRUE(Contains(s, "sparse")) << s.message();

    KernelTester shortData(Register_Add(), BuiltinOperator::ADD);
    shortData.AddInput<float>({4}, {1, 2, 3, 4});
    // Four floats need 16 bytes and this constant supplies 8, so ADD must fail in prepare instead
    // of reading past the end.
    shortData.AddRawInput(ElementType::FLOAT32, {4}, std::vector<uint8_t>(8), {}, true);
    shortData.AddOutput(ElementType::FLOAT32);
    EXPECT_TRUE(Contains(shortData.Run(), "failed to prepare ADD"));
}

TEST(ConversionOpsTest, ArgMaxTakesTheFirstMaximum) {
    KernelTester t(Register_ArgMax(), BuiltinOperator::ARG_MAX);
    t.AddInput<float>({2, 3}, {1, 5, 5, 7, -1, 7});
    t.AddConstantInput<int32_t>({1}, {-1});
    t.AddOutput(ElementType::INT64);
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.OutputShape(0), (Shape{2}));
    // Ties go to the lowest index: row {1, 5, 5} gives 1 and row {7, -1, 7} gives 0. The requested
    // output type sets the width of the indices.
    EXPECT_EQ(t.Output<int64_t>(0), (std::vector<int64_t>{1, 0}));

    KernelTester q(Register_ArgMax(), BuiltinOperator::ARG_MAX);
    q.AddInput<int8_t>({1, 3, 2}, {-5, 9, 8, 9, 10, -128}, QuantParams(0.1f, 0));
    // Here the axis is a scalar tensor, where the case above used a one-element vector; both forms
    // must be accepted.
    q.AddConstantInput<int32_t>({}, {1});
    q.AddOutput(ElementType::INT32);
    ASSERT_TRUE(q.Run().ok());
    EXPECT_EQ(q.OutputShape(0), (Shape{1, 2}));
    // Axis 1 is reduced, so the pairs are read downwards: {-5, 8, 10} peaks at 2, and {9, 9, -128}
    // ties and takes 0.
    EXPECT_EQ(q.Output<int32_t>(0), (std::vector<int32_t>{2, 0}));
}

}  // namespace
}  // namespace engine::tflite
