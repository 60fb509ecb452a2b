// Tests for the shape kernels (RESHAPE, SQUEEZE, EXPAND_DIMS, SHAPE), slicing (STRIDED_SLICE,
// SLICE), CONCATENATION, PAD/PADV2 and TRANSPOSE, including run-time (dynamic) parameters.

#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/tflite/kernels_misc/misc_test_util.h"

namespace engine::tflite {
namespace {

using namespace misctest;

// Runs the shape, slicing, joining, padding and transposing kernels on small inputs and checks
// output shape and values. Inputs are mostly counting sequences, where each value equals its flat
// position, so an expected vector shows directly which elements were picked. Constant parameters
// must be resolved or rejected during preparation; parameters added as ordinary inputs make the
// output dynamic and are replaced between evaluations. Transpose is compared with an index-based
// reference for ranks 1 to 6, and the closing test feeds extreme 64-bit parameters.
std::vector<float> Iota(int n) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), 0.0f);
    return v;
}

TEST(ShapeOpsTest, ReshapeResolvesTheTargetShape) {
    struct Case {
        std::vector<int32_t> shapeTensor;  // empty = use the option
        std::vector<int32_t> option;
        Shape expected;
    };
    // A -1 is inferred from the element count: {3, -1} gives 6 / 3 = 2, and {-1, 1, 2} gives 6 /
    // (1 * 2) = 3.
    const std::vector<Case> cases = {
            {{3, -1}, {}, Shape{3, 2}}, {{}, {6}, Shape{6}}, {{}, {-1, 1, 2}, Shape{3, 1, 2}},
            {{1, 1, 6}, {2, 3}, Shape{1, 1, 6}},  // the tensor wins over the option
    };
    for (const Case& c : cases) {
        KernelTester t(Register_Reshape(), BuiltinOperator::RESHAPE);
        t.AddInput<float>({2, 3}, Iota(6));
        // With an empty shapeTensor the second input is not added at all, so the kernel has only
        // the option to go by.
        if (!c.shapeTensor.empty()) {
            t.AddConstantInput<int32_t>(
                    {static_cast<int32_t>(c.shapeTensor.size())}, c.shapeTensor);
        }
        t.AddOutput(ElementType::FLOAT32);
        if (!c.option.empty()) t.SetOptions(OptionsBuilder().IntVector(0, c.option));
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.OutputShape(0), c.expected);
        // Reshaping changes the dimensions alone; the elements keep their order.
        EXPECT_EQ(t.Output<float>(0), Iota(6));
    }
}

TEST(ShapeOpsTest, ReshapeWithRunTimeShapeIsDynamic) {
    KernelTester t(Register_Reshape(), BuiltinOperator::RESHAPE);
    t.AddInput<int32_t>({4}, {1, 2, 3, 4});
    // Not a constant, so the target shape is unknown during preparation and the output has to be
    // sized at evaluation.
    const int shape = t.AddInput<int32_t>({2}, {2, 2});
    t.AddOutput(ElementType::INT32);
    ASSERT_TRUE(t.Run().ok());
    EXPECT_TRUE(t.OutputTensor(0).isDynamic);
    EXPECT_EQ(t.OutputShape(0), (Shape{2, 2}));
    // Same element count in a new shape. Only Eval follows, so the kernel must read the shape
    // tensor again rather than reuse the earlier result.
    t.SetInput<int32_t>(shape, {2}, {4, 1});
    ASSERT_TRUE(t.Eval().ok());
    EXPECT_EQ(t.OutputShape(0), (Shape{4, 1}));
    EXPECT_EQ(t.Output<int32_t>(0), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(ShapeOpsTest, ReshapeRejectsBadTargets) {
    // In order: two unknown dimensions, 8 elements instead of 6, a negative size other than -1,
    // and a zero that leaves -1 undetermined. The last two probe overflow: 2147483647 squared
    // wraps to 1 in 32 bits, so with a wrapped product the final -1 would resolve to 6 and the
    // target would look valid.
    for (const std::vector<int32_t>& target : std::vector<std::vector<int32_t>>{{-1, -1}, {4, 2},
                 {-2, 3}, {0, -1}, {2147483647, 2147483647}, {2147483647, 2147483647, -1}}) {
        KernelTester t(Register_Reshape(), BuiltinOperator::RESHAPE);
        t.AddInput<float>({2, 3}, Iota(6));
        t.AddConstantInput<int32_t>({static_cast<int32_t>(target.size())}, target);
        t.AddOutput(ElementType::FLOAT32);
        Status s = t.Run();
        EXPECT_FALSE(s.ok());
        // The targets are constants, so the failure must be reported while preparing.
        EXPECT_TRUE(Contains(s, "failed to prepare RESHAPE")) << s.message();
    }
}

TEST(ShapeOpsTest, SqueezeExpandDimsAndShape) {
    {
        KernelTester t(Register_Squeeze(), BuiltinOperator::SQUEEZE);
        t.AddInput<float>({1, 2, 1, 3}, Iota(6));
        // Without options every dimension of size 1 is removed.
        t.AddOutput(ElementType::FLOAT32);
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.OutputShape(0), (Shape{2, 3}));
    }
    {
        KernelTester t(Register_Squeeze(), BuiltinOperator::SQUEEZE);
        t.AddInput<float>({1, 2, 1, 3}, Iota(6));
        t.AddOutput(ElementType::FLOAT32);
        // A negative axis counts from the end: -2 in rank 4 is axis 2. Naming an axis keeps the
        // other size-1 dimension, axis 0.
        t.SetOptions(OptionsBuilder().IntVector(0, {-2}));
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.OutputShape(0), (Shape{1, 2, 3}));
        EXPECT_EQ(t.Output<float>(0), Iota(6));
    }
    {
        KernelTester t(Register_Squeeze(), BuiltinOperator::SQUEEZE);
        t.AddInput<float>({1, 2, 1, 3}, Iota(6));
        t.AddOutput(ElementType::FLOAT32);
        // Axis 1 has size 2, and removing it would lose elements, so the request is refused.
        t.SetOptions(OptionsBuilder().IntVector(0, {1}));
        EXPECT_FALSE(t.Run().ok());
    }
    // Negative axes count against the output rank, one more than the input's: with rank 3, -1
    // means 2 and -3 means 0. Counting against the input rank would put -1 one place too early.
    const std::vector<std::pair<int32_t, Shape>> expand = {
            {0, Shape{1, 2, 3}}, {2, Shape{2, 3, 1}}, {-1, Shape{2, 3, 1}}, {-3, Shape{1, 2, 3}}};
    for (const auto& [axis, expected] : expand) {
        KernelTester t(Register_ExpandDims(), BuiltinOperator::EXPAND_DIMS);
        t.AddInput<float>({2, 3}, Iota(6));
        // The axis is passed as a rank-0 scalar here; the rejected case further down passes it as
        // a one-element int64 vector.
        t.AddConstantInput<int32_t>({}, {axis});
        t.AddOutput(ElementType::FLOAT32);
        ASSERT_TRUE(t.Run().ok()) << axis;
        EXPECT_EQ(t.OutputShape(0), expected) << axis;
        EXPECT_EQ(t.Output<float>(0), Iota(6));
    }
    {
        KernelTester t(Register_ExpandDims(), BuiltinOperator::EXPAND_DIMS);
        t.AddInput<float>({2, 3}, Iota(6));
        // The output has rank 3, so the largest valid axis is 2.
        t.AddConstantInput<int64_t>({1}, {3});
        t.AddOutput(ElementType::FLOAT32);
        EXPECT_FALSE(t.Run().ok());
    }
    {
        KernelTester t(Register_Shape(), BuiltinOperator::SHAPE);
        // The contents do not matter, as the kernel reports only the dimensions.
        t.AddInput<uint8_t>({2, 3, 4}, std::vector<uint8_t>(24));
        // The output tensor's type decides the integer width of the reported dimensions.
        t.AddOutput(ElementType::INT64);
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.Output<int64_t>(0), (std::vector<int64_t>{2, 3, 4}));
    }
}

// One row of the strided slice table. The three vectors hold one entry per index spec and must
// have equal lengths, because a single count sizes all three tensors.
struct SliceCase {
    const char* name;
    Shape inShape;
    std::vector<int32_t> begin, end, strides;
    // Bit i of a mask applies to spec i, not to input dimension i. The two differ once an ellipsis
    // covers several dimensions or a new axis covers none.
    int beginMask, endMask, ellipsisMask, newAxisMask, shrinkMask;
    // When true, end holds a size counted from begin: begin 1 with end 2 selects indices 1 and 2.
    bool offset;
    Shape expectedShape;
    std::vector<float> expected;
};

TEST(ShapeOpsTest, StridedSliceFollowsTheIndexSpecs) {
    // Negative bounds count from the end: with 3 rows, begin -1 is row 2 and end -4 lies just
    // before row 0, so stride -1 visits 2, 1, 0. A masked bound is ignored, which is why begin 5
    // with bit 0 set still starts at row 0. Out-of-range bounds clamp, so -9 to 9 with stride 2
    // takes rows 0 and 2.
    const std::vector<SliceCase> cases = {
            {"plain", {3, 4}, {0, 1}, {3, 3}, {1, 1}, 0, 0, 0, 0, 0, false, {3, 2},
                    {1, 2, 5, 6, 9, 10}},
            {"negative strides", {3, 4}, {-1, -1}, {-4, -5}, {-1, -2}, 0, 0, 0, 0, 0, false, {3, 2},
                    {11, 9, 7, 5, 3, 1}},
            {"begin and end masks", {3, 4}, {5, 1}, {1, 0}, {1, 1}, 1, 2, 0, 0, 0, false, {1, 3},
                    {1, 2, 3}},
            {"clamped out-of-range bounds", {3, 4}, {-9, 2}, {9, 99}, {2, 1}, 0, 0, 0, 0, 0, false,
                    {2, 2}, {2, 3, 10, 11}},
            {"shrink", {3, 4}, {1, 0}, {2, 4}, {1, 2}, 0, 0, 0, 0, 1, false, {2}, {4, 6}},
            {"ellipsis", {2, 3, 4}, {0, 1}, {0, 3}, {1, 1}, 0, 0, 1, 0, 0, false, {2, 3, 2},
                    {1, 2, 5, 6, 9, 10, 13, 14, 17, 18, 21, 22}},
            {"new axis", {3, 4}, {0, 0}, {0, 2}, {1, 1}, 0, 0, 0, 1, 0, false, {1, 2, 4},
                    {0, 1, 2, 3, 4, 5, 6, 7}},
            {"offset", {3, 4}, {1, 1}, {2, 2}, {1, 1}, 0, 0, 0, 0, 0, true, {2, 2}, {5, 6, 9, 10}},
            {"empty result", {3, 4}, {2, 0}, {1, 4}, {1, 1}, 0, 0, 0, 0, 0, false, {0, 4}, {}},
    };
    // In the ellipsis case the first spec covers both leading dimensions and the second picks
    // columns 1 and 2. In the new axis case the first spec inserts a dimension of size 1, the
    // second takes rows 0 and 1, and the columns, which have no spec, are kept whole.
    for (const SliceCase& c : cases) {
        KernelTester t(Register_StridedSlice(), BuiltinOperator::STRIDED_SLICE);
        t.AddInput<float>(c.inShape, Iota(static_cast<int>(c.inShape.NumElements())));
        // The number of specs may be below the input rank: the ellipsis case has two for a rank-3
        // input.
        const int32_t n = static_cast<int32_t>(c.begin.size());
        t.AddConstantInput<int32_t>({n}, c.begin);
        t.AddConstantInput<int32_t>({n}, c.end);
        t.AddConstantInput<int32_t>({n}, c.strides);
        t.AddOutput(ElementType::FLOAT32);
        t.SetOptions(OptionsBuilder()
                             .Int(0, c.beginMask)
                             .Int(1, c.endMask)
                             .Int(2, c.ellipsisMask)
                             .Int(3, c.newAxisMask)
                             .Int(4, c.shrinkMask)
                             .Bool(5, c.offset));
        ASSERT_TRUE(t.Run().ok()) << c.name;
        EXPECT_EQ(t.OutputShape(0), c.expectedShape) << c.name;
        // An empty result is still a successful run: begin 2 with end 1 and stride 1 selects no
        // rows but keeps the 4 columns in the shape.
        EXPECT_EQ(t.Output<float>(0), c.expected) << c.name;
    }
}

TEST(ShapeOpsTest, StridedSliceOfARunTimeShapeVector) {
    // SHAPE -> STRIDED_SLICE(shrink) yields one dimension as an int32 scalar.
    KernelTester t(Register_StridedSlice(), BuiltinOperator::STRIDED_SLICE);
    t.AddInput<int32_t>({4}, {1, 5, 7, 3});
    // All three bounds are run-time inputs. The index of begin is kept so that it can be changed
    // later.
    const int begin = t.AddInput<int32_t>({1}, {1});
    t.AddInput<int32_t>({1}, {2});
    t.AddInput<int32_t>({1}, {1});
    t.AddOutput(ElementType::INT32);
    // Sets the shrink mask for spec 0, which drops the only dimension.
    t.SetOptions(OptionsBuilder().Int(4, 1));
    ASSERT_TRUE(t.Run().ok());
    EXPECT_TRUE(t.OutputTensor(0).isDynamic);
    // Rank 0 still holds one element, here the 5 at index 1.
    EXPECT_EQ(t.OutputShape(0), Shape{});
    EXPECT_EQ(t.Output<int32_t>(0), (std::vector<int32_t>{5}));
    // Ordinary bounds clamp, but a shrunk spec must select exactly one element. Index 7 of 4
    // therefore has to fail, and only evaluation can notice it.
    t.SetInput<int32_t>(begin, {1}, {7});
    Status s = t.Eval();
    EXPECT_EQ(s.code(), StatusCode::OUT_OF_RANGE) << s.message();
    EXPECT_TRUE(Contains(s, "failed to eval STRIDED_SLICE")) << s.message();
}

TEST(ShapeOpsTest, SliceTakesBeginAndSize) {
    KernelTester t(Register_Slice(), BuiltinOperator::SLICE);
    t.AddInput<float>({2, 3, 4}, Iota(24));
    t.AddConstantInput<int64_t>({3}, {0, 1, 1});
    // A size of -1 takes the rest of the dimension: from 1 out of 3 that is 2 rows. With columns 1
    // and 2, the first block gives 5, 6, 9, 10 and the second the same plus 12.
    t.AddConstantInput<int64_t>({3}, {2, -1, 2});
    t.AddOutput(ElementType::FLOAT32);
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.OutputShape(0), (Shape{2, 2, 2}));
    EXPECT_EQ(t.Output<float>(0), (std::vector<float>{5, 6, 9, 10, 17, 18, 21, 22}));

    KernelTester bad(Register_Slice(), BuiltinOperator::SLICE);
    bad.AddInput<float>({2, 3}, Iota(6));
    // Column begin 2 plus size 2 ends at 4, past the 3 columns. SLICE reports this instead of
    // clamping as STRIDED_SLICE does.
    bad.AddConstantInput<int32_t>({2}, {1, 2});
    bad.AddConstantInput<int32_t>({2}, {1, 2});
    bad.AddOutput(ElementType::FLOAT32);
    EXPECT_EQ(bad.Run().code(), StatusCode::OUT_OF_RANGE);
}

TEST(ShapeOpsTest, ConcatenationJoinsAlongTheAxis) {
    struct Case {
        int axis;
        Shape expected;
        std::vector<float> values;
    };
    // For rank 2, axis -1 is axis 1, so both rows expect the same result. Each output row is one
    // element of the first input followed by two of the second: 0 | 0, 1 and 1 | 2, 3.
    const std::vector<Case> cases = {
            {1, {2, 3}, {0, 0, 1, 1, 2, 3}},
            {-1, {2, 3}, {0, 0, 1, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        KernelTester t(Register_Concatenation(), BuiltinOperator::CONCATENATION);
        t.AddInput<float>({2, 1}, {0, 1});
        // Mixes a constant with an ordinary input; both must end up in the joined output.
        t.AddConstantInput<float>({2, 2}, {0, 1, 2, 3});
        t.AddOutput(ElementType::FLOAT32);
        t.SetOptions(OptionsBuilder().Int(0, c.axis));
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.OutputShape(0), c.expected);
        EXPECT_EQ(t.Output<float>(0), c.values);
    }
    KernelTester relu(Register_Concatenation(), BuiltinOperator::CONCATENATION);
    relu.AddInput<float>({1, 2}, {-1, 2});
    relu.AddInput<float>({2, 2}, {3, -4, 5, 6});
    relu.AddInput<float>({1, 2}, {-7, 8});
    relu.AddOutput(ElementType::FLOAT32);
    // Joins along axis 0 and applies the activation from option 1 to the result: negatives become
    // 0, while 8 passes through without an upper limit.
    relu.SetOptions(OptionsBuilder().Int(0, 0).Enum(1, 1));
    ASSERT_TRUE(relu.Run().ok());
    EXPECT_EQ(relu.OutputShape(0), (Shape{4, 2}));
    EXPECT_EQ(relu.Output<float>(0), (std::vector<float>{0, 2, 3, 0, 5, 6, 0, 8}));
}

TEST(ShapeOpsTest, ConcatenationRequantizesUint8Inputs) {
    KernelTester t(Register_Concatenation(), BuiltinOperator::CONCATENATION);
    // Has the same parameters as the output, so its raw values 2 and 250 must come through
    // unchanged.
    t.AddInput<uint8_t>({1, 2}, {2, 250}, QuantParams(0.5f, 0));
    // Real values 0, 0.25, 1, -2.5 -> output steps of 0.5: 0, 0.5 (half away), 2, clamped 0.
    t.AddInput<uint8_t>({1, 4}, {10, 11, 14, 0}, QuantParams(0.25f, 10));
    t.AddOutput(ElementType::UINT8, {}, QuantParams(0.5f, 0));
    t.SetOptions(OptionsBuilder().Int(0, 1));
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.Output<uint8_t>(0), (std::vector<uint8_t>{2, 250, 0, 1, 2, 0}));

    KernelTester int8(Register_Concatenation(), BuiltinOperator::CONCATENATION);
    int8.AddInput<int8_t>({2}, {1, 2}, QuantParams(0.5f, 0));
    // Scale 0.25 differs from the output's 0.5. Unlike uint8, int8 inputs are not rescaled, so the
    // kernel must refuse them rather than copy raw values that would mean something else.
    int8.AddInput<int8_t>({2}, {1, 2}, QuantParams(0.25f, 0));
    int8.AddOutput(ElementType::INT8, {}, QuantParams(0.5f, 0));
    EXPECT_EQ(int8.Run().code(), StatusCode::UNSUPPORTED);

    KernelTester mismatch(Register_Concatenation(), BuiltinOperator::CONCATENATION);
    // Joining along axis 1 needs equal row counts, and 2 does not match 3.
    mismatch.AddInput<float>({2, 2}, Iota(4));
    mismatch.AddInput<float>({3, 3}, Iota(9));
    mismatch.AddOutput(ElementType::FLOAT32);
    mismatch.SetOptions(OptionsBuilder().Int(0, 1));
    Status s = mismatch.Run();
    EXPECT_TRUE(Contains(s, "failed to prepare CONCATENATION")) << s.message();
}

TEST(ShapeOpsTest, PadFillsWithZeroOrTheGivenValue) {
    KernelTester t(Register_Pad(), BuiltinOperator::PAD);
    t.AddInput<float>({1, 2, 2, 1}, {1, 2, 3, 4});
    // One before/after pair per dimension: a row added above and a column added on the right, with
    // batch and channel untouched.
    t.AddConstantInput<int32_t>({4, 2}, {0, 0, 1, 0, 0, 1, 0, 0});
    t.AddOutput(ElementType::FLOAT32);
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.OutputShape(0), (Shape{1, 3, 3, 1}));
    EXPECT_EQ(t.Output<float>(0), (std::vector<float>{0, 0, 0, 1, 2, 0, 3, 4, 0}));

    KernelTester q(Register_Pad(), BuiltinOperator::PAD);
    // Padding stands for real zero, which is raw -7 with this zero point; raw 0 would mean 0.7.
    q.AddInput<int8_t>({2, 2}, {1, 2, 3, 4}, QuantParams(0.1f, -7));
    q.AddConstantInput<int64_t>({2, 2}, {0, 0, 1, 1});
    q.AddOutput(ElementType::INT8, {}, QuantParams(0.1f, -7));
    ASSERT_TRUE(q.Run().ok());
    EXPECT_EQ(q.Output<int8_t>(0), (std::vector<int8_t>{-7, 1, 2, -7, -7, 3, 4, -7}));

    KernelTester v2(Register_Padv2(), BuiltinOperator::PADV2);
    v2.AddInput<float>({3}, {1, 2, 3});
    // The paddings are a run-time input, so the output length is settled at evaluation: 2 + 3 + 1
    // = 6 the first time.
    const int paddings = v2.AddInput<int32_t>({1, 2}, {2, 1});
    // The fill value is a scalar input of its own, in place of the zero that PAD uses.
    v2.AddConstantInput<float>({}, {9.5f});
    v2.AddOutput(ElementType::FLOAT32);
    ASSERT_TRUE(v2.Run().ok());
    EXPECT_TRUE(v2.OutputTensor(0).isDynamic);
    EXPECT_EQ(v2.Output<float>(0), (std::vector<float>{9.5f, 9.5f, 1, 2, 3, 9.5f}));
    // Moves the padding to the end; the output now has 0 + 3 + 2 = 5 elements.
    v2.SetInput<int32_t>(paddings, {1, 2}, {0, 2});
    ASSERT_TRUE(v2.Eval().ok());
    EXPECT_EQ(v2.Output<float>(0), (std::vector<float>{1, 2, 3, 9.5f, 9.5f}));
    // A negative amount is not taken as cropping, so evaluation must fail.
    v2.SetInput<int32_t>(paddings, {1, 2}, {-1, 2});
    EXPECT_FALSE(v2.Eval().ok());
}

TEST(ShapeOpsTest, TransposeMatchesIndexReference) {
    uint32_t seed = 20;
    for (int rank = 1; rank <= 6; ++rank) {
        // One generator draws both the dimensions and the permutation. The elements take the next
        // seed, so every rank gets its own data.
        std::mt19937 rng(seed++);
        std::vector<int> dims(rank);
        // Sizes run from 1 to 4, so size-1 dimensions can occur and an empty tensor cannot.
        for (int& d : dims) d = 1 + static_cast<int>(rng() % 4);
        std::vector<int32_t> perm(rank);
        std::iota(perm.begin(), perm.end(), 0);
        std::shuffle(perm.begin(), perm.end(), rng);
        // At most 4 to the power 6, or 4096, elements are needed, which keeps the
        // element-by-element check cheap.
        const auto in = RandomInts<int16_t>(Count(dims), -1000, 1000, seed++);
        KernelTester t(Register_Transpose(), BuiltinOperator::TRANSPOSE);
        t.AddInput<int16_t>(Shape(std::span<const int32_t>(dims)), in);
        t.AddConstantInput<int32_t>({rank}, perm);
        t.AddOutput(ElementType::INT16);
        ASSERT_TRUE(t.Run().ok());
        std::vector<int> outDims(rank);
        // Output axis i takes its size from input axis perm[i].
        for (int i = 0; i < rank; ++i) outDims[i] = dims[perm[i]];
        // A wrong shape ends the test here, before the loop uses outDims to index the output.
        ASSERT_EQ(ToVector(t.OutputShape(0)), outDims);
        const auto out = t.Output<int16_t>(0);
        for (int64_t i = 0; i < Count(outDims); ++i) {
            const auto o = Unflatten(i, outDims);
            std::vector<int> src(rank);
            // Sends each output coordinate back to the input axis it came from. For dims {2, 3}
            // and perm {1, 0}, output position 4 is {2, 0} in {3, 2}, which gives src {0, 2} and
            // input position 2.
            for (int k = 0; k < rank; ++k) src[perm[k]] = o[k];
            // A fatal check, so a wrong permutation yields one message instead of one per element.
            ASSERT_EQ(out[i], in[Flatten(src, dims)]) << "rank " << rank << " at " << i;
        }
    }
    KernelTester bad(Register_Transpose(), BuiltinOperator::TRANSPOSE);
    bad.AddInput<float>({2, 3}, Iota(6));
    // Axis 0 appears twice and axis 1 is missing.
    bad.AddConstantInput<int32_t>({2}, {0, 0});
    bad.AddOutput(ElementType::FLOAT32);
    EXPECT_TRUE(Contains(bad.Run(), "permutation"));
}

TEST(ShapeOpsTest, HostileParametersFailCleanlyOrClamp) {
    constexpr int64_t big = std::numeric_limits<int64_t>::max();
    constexpr int64_t small = std::numeric_limits<int64_t>::min();
    {
        // Extreme bounds and steps clamp to the dimension, as index specs do.
        KernelTester t(Register_StridedSlice(), BuiltinOperator::STRIDED_SLICE);
        t.AddInput<float>({4}, Iota(4));
        t.AddConstantInput<int64_t>({1}, {small});
        t.AddConstantInput<int64_t>({1}, {big});
        // The bounds clamp to 0 and 4, and a step this large leaves the range after the first
        // element, so only index 0 is selected.
        t.AddConstantInput<int64_t>({1}, {big});
        t.AddOutput(ElementType::FLOAT32);
        ASSERT_TRUE(t.Run().ok());
        EXPECT_EQ(t.Output<float>(0), (std::vector<float>{0}));
    }
    {
        KernelTester t(Register_StridedSlice(), BuiltinOperator::STRIDED_SLICE);
        t.AddInput<float>({4}, Iota(4));
        t.AddConstantInput<int64_t>({1}, {big});
        t.AddConstantInput<int64_t>({1}, {big});
        t.AddConstantInput<int64_t>({1}, {small});
        t.AddOutput(ElementType::FLOAT32);
        // Offset mode turns end into begin plus size. As a plain 64-bit sum, big + big would
        // overflow, so the kernel has to limit the values before or while adding.
        t.SetOptions(OptionsBuilder().Bool(5, true));
        ASSERT_TRUE(t.Run().ok());
        // begin clamps to 3 and begin + size to 3 as well: nothing is selected.
        EXPECT_EQ(t.OutputShape(0), (Shape{0}));
    }
    {
        KernelTester t(Register_Slice(), BuiltinOperator::SLICE);
        t.AddInput<float>({4}, Iota(4));
        // The begin alone lies far past the 4 elements, and begin plus size does not fit in 64
        // bits. A wrapped sum must not make the request look valid.
        t.AddConstantInput<int64_t>({1}, {big});
        t.AddConstantInput<int64_t>({1}, {big});
        t.AddOutput(ElementType::FLOAT32);
        EXPECT_EQ(t.Run().code(), StatusCode::OUT_OF_RANGE);
    }
    {
        KernelTester t(Register_Pad(), BuiltinOperator::PAD);
        t.AddInput<float>({2}, {1, 2});
        // The padded length, big + 2 + big, does not fit in 64 bits. The paddings are constants,
        // so preparation must report it before an output is allocated.
        t.AddConstantInput<int64_t>({1, 2}, {big, big});
        t.AddOutput(ElementType::FLOAT32);
        EXPECT_TRUE(Contains(t.Run(), "failed to prepare PAD"));
    }
    {
        KernelTester t(Register_SpaceToBatchNd(), BuiltinOperator::SPACE_TO_BATCH_ND);
        t.AddInput<float>({1, 2, 2, 1}, Iota(4));
        // The output batch is the input batch times both block sizes, a product that overflows 64
        // bits. Preparation has to refuse it rather than use a wrapped size.
        t.AddConstantInput<int64_t>({2}, {big, big});
        t.AddConstantInput<int64_t>({2, 2}, {0, 0, 0, 0});
        t.AddOutput(ElementType::FLOAT32);
        EXPECT_TRUE(Contains(t.Run(), "failed to prepare SPACE_TO_BATCH_ND"));
    }
}

}  // namespace
}  // namespace engine::tflite
