// Tests for GATHER, GATHER_ND, PACK, UNPACK, SPLIT, DEPTH_TO_SPACE, SPACE_TO_BATCH_ND and
// BATCH_TO_SPACE_ND: hand-computed layouts, definition-based references and round trips.

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/tflite/kernels_misc/misc_test_util.h"

namespace engine::tflite {
namespace {

using namespace misctest;

// Fills a tensor so that, with the default start, each element equals its own flat index. Expected
// outputs can then be read directly as source positions. With a narrow T, start + n - 1 must fit
// the type.
template <typename T = float>
std::vector<T> Iota(int n, int start = 0) {
    std::vector<T> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<T>(start + i);
    return v;
}

// The output shape is the params shape with the axis replaced by the indices shape, less its
// leading batch dimensions.
TEST(DataMovementOpsTest, GatherPicksSlicesAlongTheAxis) {
    struct Case {
        int axis, batchDims;
        Shape params, indicesShape;
        std::vector<int32_t> indices;
        Shape expectedShape;
        std::vector<float> expected;
    };
    // In the second case, columns 2 and 0 of {0, 1, 2}, {3, 4, 5} give {2, 0, 5, 3}. In the third,
    // a scalar index removes the axis, so [2,3] shrinks to [2]. In the last, row 0 picks 0 and 2
    // from its own params row, while row 1 picks position 1 twice and gives 4, 4.
    const std::vector<Case> cases = {
            // Embedding lookup: rows of a [4,2] table.
            {0, 0, {4, 2}, {1, 3}, {3, 0, 3}, {1, 3, 2}, {6, 7, 0, 1, 6, 7}},
            {1, 0, {2, 3}, {2}, {2, 0}, {2, 2}, {2, 0, 5, 3}},
            {-1, 0, {2, 3}, {}, {1}, {2}, {1, 4}},
            // One index row per batch.
            {1, 1, {2, 3}, {2, 2}, {0, 2, 1, 1}, {2, 2}, {0, 2, 4, 4}},
    };
    for (const Case& c : cases) {
        KernelTester t(Register_Gather(), BuiltinOperator::GATHER);
        t.AddInput<float>(c.params, Iota(static_cast<int>(c.params.NumElements())));
        t.AddInput<int32_t>(c.indicesShape, c.indices);
        t.AddOutput(ElementType::FLOAT32);
        // Option field 0 carries the axis, which may be negative, and field 1 the number of batch
        // dimensions.
        t.SetOptions(OptionsBuilder().Int(0, c.axis).Int(1, c.batchDims));
        ASSERT_TRUE(t.Run().ok()) << c.axis << "/" << c.batchDims;
        EXPECT_EQ(t.OutputShape(0), c.expectedShape);
        EXPECT_EQ(t.Output<float>(0), c.expected);
    }
    KernelTester bad(Register_Gather(), BuiltinOperator::GATHER);
    bad.AddInput<int8_t>({3, 2}, Iota<int8_t>(6));
    // Index 3 is one past the last of three rows. The indices are an ordinary input whose values
    // are read at evaluation, so the error must come from eval and not from prepare.
    bad.AddInput<int64_t>({2}, {1, 3});
    bad.AddOutput(ElementType::INT8);
    Status s = bad.Run();
    EXPECT_EQ(s.code(), StatusCode::OUT_OF_RANGE);
    EXPECT_TRUE(Contains(s, "failed to eval GATHER")) << s.message();
}

TEST(DataMovementOpsTest, GatherNdAddressesByTuples) {
    // int8 [1,3,3,2] heatmap-style params, two (batch, y, x) tuples -> [2,2].
    KernelTester t(Register_GatherNd(), BuiltinOperator::GATHER_ND);
    t.AddInput<int8_t>({1, 3, 3, 2}, Iota<int8_t>(18), QuantParams(0.5f, 0));
    t.AddInput<int32_t>({2, 3}, {0, 2, 1, 0, 0, 2});
    t.AddOutput(ElementType::INT8, {}, QuantParams(0.5f, 0));
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.OutputShape(0), (Shape{2, 2}));
    // Tuple (0, 2, 1) addresses the slice starting at (2 * 3 + 1) * 2 = 14, and (0, 0, 2) the one
    // starting at 2 * 2 = 4. Tuples of three leave the last dimension of size 2 to be copied
    // whole.
    EXPECT_EQ(t.Output<int8_t>(0), (std::vector<int8_t>{14, 15, 4, 5}));

    KernelTester full(Register_GatherNd(), BuiltinOperator::GATHER_ND);
    full.AddInput<float>({2, 2}, Iota(4));
    // Tuples as long as the params rank select single elements, so the output has no slice
    // dimension: (1,1), (0,1) and (1,0) give 3, 1 and 2.
    full.AddInput<int32_t>({3, 2}, {1, 1, 0, 1, 1, 0});
    full.AddOutput(ElementType::FLOAT32);
    ASSERT_TRUE(full.Run().ok());
    EXPECT_EQ(full.Output<float>(0), (std::vector<float>{3, 1, 2}));

    KernelTester bad(Register_GatherNd(), BuiltinOperator::GATHER_ND);
    bad.AddInput<float>({2, 2}, Iota(4));
    // A negative coordinate is an error here and does not count from the end, unlike a negative
    // axis.
    bad.AddInput<int32_t>({1, 2}, {0, -1});
    bad.AddOutput(ElementType::FLOAT32);
    EXPECT_EQ(bad.Run().code(), StatusCode::OUT_OF_RANGE);
}

// Packs two [2,3] inputs along each possible axis, checks the layout against its definition, then
// unpacks the result and expects both inputs back.
TEST(DataMovementOpsTest, PackAndUnpackAreInverse) {
    for (int axis : {0, 1, 2, -1}) {
        SCOPED_TRACE(axis);
        KernelTester pack(Register_Pack(), BuiltinOperator::PACK);
        pack.AddInput<int32_t>({2, 3}, Iota<int32_t>(6));
        pack.AddInput<int32_t>({2, 3}, Iota<int32_t>(6, 100));
        pack.AddOutput(ElementType::INT32);
        // Field 0 is the number of tensors joined and must agree with the inputs added above;
        // field 1 is the axis.
        pack.SetOptions(OptionsBuilder().Int(0, 2).Int(1, axis));
        ASSERT_TRUE(pack.Run().ok());
        const Shape packed = pack.OutputShape(0);
        // A negative axis counts in the packed rank, which is one more than the input rank: -1 + 3
        // = 2, so the last two loop values must behave alike.
        const int a = axis < 0 ? axis + 3 : axis;
        EXPECT_EQ(packed[a], 2);
        const auto values = pack.Output<int32_t>(0);
        // Element (i, j) of input k lands at the index with k inserted at the axis.
        for (int k = 0; k < 2; ++k) {
            for (int i = 0; i < 2; ++i) {
                for (int j = 0; j < 3; ++j) {
                    std::vector<int> idx = {i, j};
                    idx.insert(idx.begin() + a, k);
                    // The second input starts at 100, so 100 * k tells the sources apart. With
                    // axis 1 and k = 1, i = 1, j = 2, the index {1, 1, 2} in [2,2,3] is flat
                    // position 11 and must hold 105.
                    EXPECT_EQ(values[Flatten(idx, ToVector(packed))], 100 * k + i * 3 + j);
                }
            }
        }
        KernelTester unpack(Register_Unpack(), BuiltinOperator::UNPACK);
        // Feeds the packed result straight back, so this half relies on the layout having been
        // verified above; a mistake shared by both kernels would otherwise cancel out.
        unpack.AddInput<int32_t>(packed, values);
        unpack.AddOutput(ElementType::INT32);
        unpack.AddOutput(ElementType::INT32);
        unpack.SetOptions(OptionsBuilder().Int(0, 2).Int(1, axis));
        ASSERT_TRUE(unpack.Run().ok());
        EXPECT_EQ(unpack.OutputShape(1), (Shape{2, 3}));
        EXPECT_EQ(unpack.Output<int32_t>(0), Iota<int32_t>(6));
        EXPECT_EQ(unpack.Output<int32_t>(1), Iota<int32_t>(6, 100));
    }
    KernelTester scalars(Register_Pack(), BuiltinOperator::PACK);
    scalars.AddInput<int32_t>({}, {7});
    scalars.AddInput<int32_t>({}, {9});
    scalars.AddOutput(ElementType::INT32);
    // The axis field is omitted and falls back to 0. Packing scalars creates the first dimension,
    // so the result is a vector of length 2.
    scalars.SetOptions(OptionsBuilder().Int(0, 2));
    ASSERT_TRUE(scalars.Run().ok());
    EXPECT_EQ(scalars.OutputShape(0), (Shape{2}));
    EXPECT_EQ(scalars.Output<int32_t>(0), (std::vector<int32_t>{7, 9}));
}

TEST(DataMovementOpsTest, SplitCutsEqualParts) {
    KernelTester t(Register_Split(), BuiltinOperator::SPLIT);
    // SPLIT takes the axis as its first input and the data second, so the order of these two calls
    // matters.
    t.AddConstantInput<int32_t>({}, {1});
    t.AddInput<float>({2, 4}, Iota(8));
    t.AddOutput(ElementType::FLOAT32);
    t.AddOutput(ElementType::FLOAT32);
    t.SetOptions(OptionsBuilder().Int(0, 2));
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.OutputShape(0), (Shape{2, 2}));
    // Cutting axis 1 of rows {0, 1, 2, 3} and {4, 5, 6, 7} in half leaves each part non-contiguous
    // in the input: the first takes 0, 1 and then 4, 5.
    EXPECT_EQ(t.Output<float>(0), (std::vector<float>{0, 1, 4, 5}));
    EXPECT_EQ(t.Output<float>(1), (std::vector<float>{2, 3, 6, 7}));

    KernelTester uneven(Register_Split(), BuiltinOperator::SPLIT);
    uneven.AddConstantInput<int32_t>({}, {0});
    // Three elements cannot form two equal parts. The axis is constant and the shape is known, so
    // prepare can already refuse it.
    uneven.AddInput<float>({3}, Iota(3));
    uneven.AddOutput(ElementType::FLOAT32);
    uneven.AddOutput(ElementType::FLOAT32);
    uneven.SetOptions(OptionsBuilder().Int(0, 2));
    EXPECT_TRUE(Contains(uneven.Run(), "failed to prepare SPLIT"));
}

TEST(DataMovementOpsTest, DepthToSpaceMovesChannelBlocks) {
    // [1,1,2,8] with block 2: each pixel's 8 channels become a 2x2 block of 2 channels.
    KernelTester t(Register_DepthToSpace(), BuiltinOperator::DEPTH_TO_SPACE);
    t.AddInput<float>({1, 1, 2, 8}, Iota(16));
    t.AddOutput(ElementType::FLOAT32);
    t.SetOptions(OptionsBuilder().Int(0, 2));
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.OutputShape(0), (Shape{1, 2, 4, 2}));
    // Pixel 0 holds channels 0-7: 0-3 go to the upper output row and 4-7 to the lower one. The
    // upper row therefore continues with 8-11 from pixel 1 before 4-7 appear.
    EXPECT_EQ(t.Output<float>(0),
            (std::vector<float>{0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15}));
    // Definition check on a larger random case.
    const int n = 2, h = 3, w = 2, c = 3, b = 3;
    const auto in = RandomFloats(n * h * w * c * b * b, -1, 1, 3);
    KernelTester big(Register_DepthToSpace(), BuiltinOperator::DEPTH_TO_SPACE);
    big.AddInput<float>({n, h, w, c * b * b}, in);
    big.AddOutput(ElementType::FLOAT32);
    big.SetOptions(OptionsBuilder().Int(0, b));
    ASSERT_TRUE(big.Run().ok());
    const auto out = big.Output<float>(0);
    const std::vector<int> outDims = {n, h * b, w * b, c}, inDims = {n, h, w, c * b * b};
    for (int64_t i = 0; i < Count(outDims); ++i) {
        const auto o = Unflatten(i, outDims);
        // The position inside the block picks the channel group. With b = 3 and c = 3, output (y
        // 4, x 5, channel 1) lies at (1, 2) in its block, so it reads input channel 1 + (1 * 3 +
        // 2) * 3 = 16 of pixel (1, 1).
        const int ch = o[3] + ((o[1] % b) * b + o[2] % b) * c;
        ASSERT_EQ(out[i], in[Flatten({o[0], o[1] / b, o[2] / b, ch}, inDims)]);
    }
}

TEST(DataMovementOpsTest, SpaceToBatchPadsAndInterleaves) {
    // [1,2,3,1] with block [2,2], paddings [[0,0],[1,0]] -> padded [1,2,4,1] -> [4,1,2,1].
    KernelTester t(Register_SpaceToBatchNd(), BuiltinOperator::SPACE_TO_BATCH_ND);
    t.AddInput<float>({1, 2, 3, 1}, {1, 2, 3, 4, 5, 6});
    t.AddConstantInput<int32_t>({2}, {2, 2});
    // The pairs are (before, after) for each spatial dimension, so this adds one column on the
    // left and leaves the height alone.
    t.AddConstantInput<int32_t>({2, 2}, {0, 0, 1, 0});
    t.AddOutput(ElementType::FLOAT32);
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.OutputShape(0), (Shape{4, 1, 2, 1}));
    // padded rows: [0 1 2 3], [0 4 5 6]; batch (sh, sw) takes rows sh::2, cols sw::2.
    EXPECT_EQ(t.Output<float>(0), (std::vector<float>{0, 2, 1, 3, 0, 5, 4, 6}));

    KernelTester q(Register_SpaceToBatchNd(), BuiltinOperator::SPACE_TO_BATCH_ND);
    q.AddInput<uint8_t>({1, 1, 1, 1}, {9}, QuantParams(1.0f, 3));
    q.AddConstantInput<int32_t>({2}, {1, 2});
    q.AddConstantInput<int32_t>({2, 2}, {0, 0, 0, 1});
    q.AddOutput(ElementType::UINT8, {}, QuantParams(1.0f, 3));
    ASSERT_TRUE(q.Run().ok());
    // Padding must stand for real zero, which is the zero point 3 here and not the byte 0. The
    // padded row {9, 3} is then split by the width block of 2 into two batches.
    EXPECT_EQ(q.Output<uint8_t>(0), (std::vector<uint8_t>{9, 3}));
}

// Each case runs SPACE_TO_BATCH_ND and then BATCH_TO_SPACE_ND with the same block and with the
// paddings as crops, which must restore shape and values.
TEST(DataMovementOpsTest, BatchToSpaceInvertsSpaceToBatch) {
    struct Case {
        std::vector<int32_t> block, pads;
        Shape in;
    };
    // Each padded spatial size has to be a multiple of its block. In the second case, height 4 + 1
    // + 1 = 6 divides by 2 and width 4 + 2 + 0 = 6 by 3, giving batch 2 * 2 * 3 = 12 and shape
    // [12,3,2,3].
    const std::vector<Case> cases = {
            {{2, 2}, {0, 0, 0, 0}, {1, 4, 4, 2}}, {{2, 3}, {1, 1, 2, 0}, {2, 4, 4, 3}},
            {{3, 1}, {2, 1, 0, 0}, {1, 3, 2, 1}}, {{2}, {1, 1}, {2, 4, 3}},  // 3-D input
    };
    uint32_t seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.ToString());
        const auto in = RandomFloats(c.in.NumElements(), -1, 1, seed++);
        // One block entry per spatial dimension, so the 3-D case has a single one and its paddings
        // form a [1,2] tensor.
        const int32_t spatial = static_cast<int32_t>(c.block.size());
        // Paddings are the crops of the way back, which must be constant to test both paths.
        KernelTester s2b(Register_SpaceToBatchNd(), BuiltinOperator::SPACE_TO_BATCH_ND);
        s2b.AddInput<float>(c.in, in);
        s2b.AddConstantInput<int32_t>({spatial}, c.block);
        s2b.AddInput<int32_t>({spatial, 2}, c.pads);  // run-time paddings: dynamic output
        s2b.AddOutput(ElementType::FLOAT32);
        ASSERT_TRUE(s2b.Run().ok());
        // The output size depends on padding values that are known only at run time, so the tensor
        // cannot be sized during prepare.
        EXPECT_TRUE(s2b.OutputTensor(0).isDynamic);
        KernelTester b2s(Register_BatchToSpaceNd(), BuiltinOperator::BATCH_TO_SPACE_ND);
        b2s.AddInput<float>(s2b.OutputShape(0), s2b.Output<float>(0));
        b2s.AddConstantInput<int32_t>({spatial}, c.block);
        b2s.AddConstantInput<int32_t>({spatial, 2}, c.pads);
        b2s.AddOutput(ElementType::FLOAT32);
        ASSERT_TRUE(b2s.Run().ok());
        EXPECT_EQ(b2s.OutputShape(0), c.in);
        // Exact float equality is right because both kernels move values without computing on
        // them, and the crops remove just the zeros that padding added.
        EXPECT_EQ(b2s.Output<float>(0), in);
    }
    KernelTester bad(Register_BatchToSpaceNd(), BuiltinOperator::BATCH_TO_SPACE_ND);
    // The batch of 3 is not divisible by the block product 2 * 1 = 2. Block and crops are
    // constants, so the mismatch must surface in prepare.
    bad.AddInput<float>({3, 1, 1, 1}, {1, 2, 3});
    bad.AddConstantInput<int32_t>({2}, {2, 1});
    bad.AddConstantInput<int32_t>({2, 2}, {0, 0, 0, 0});
    bad.AddOutput(ElementType::FLOAT32);
    EXPECT_TRUE(Contains(bad.Run(), "failed to prepare BATCH_TO_SPACE_ND"));
}

}  // namespace
}  // namespace engine::tflite
