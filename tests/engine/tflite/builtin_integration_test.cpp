// The interpreter with the builtin kernels on small built models: weight-only chains fold at
// preparation, shape arithmetic folds, custom options reach custom kernels.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/tflite/interpreter.h"
#include "engine/tflite/testing/model_builder.h"

namespace engine::tflite {
namespace {

using testing::ModelBuilder;
using testing::OptionsBuilder;

// Returns null without a failure only when Create reports UNSUPPORTED; other errors are recorded
// first and then also give null. The interpreter is used after the local model handle is gone, so
// it must keep the model alive itself.
std::unique_ptr<Interpreter> Build(const std::vector<uint8_t>& bytes) {
    auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(bytes));
    EXPECT_TRUE(model.ok()) << model.status().message();
    if (!model.ok()) return nullptr;
    auto interpreter = Interpreter::Create(*model);
    if (!interpreter.ok() && interpreter.status().code() == StatusCode::UNSUPPORTED) {
        return nullptr;
    }
    EXPECT_TRUE(interpreter.ok()) << interpreter.status().message();
    return interpreter.ok() ? std::move(*interpreter) : nullptr;
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// body. It expands to several statements and declares var, so it cannot be the body of an if
// without braces. After a recorded failure the test still counts as failed, not skipped.
#define BUILD_OR_SKIP(var, bytes) \
    auto var = Build(bytes);      \
    if (var == nullptr) GTEST_SKIP() << "a kernel of this model is missing"

TEST(BuiltinIntegrationTest, SparseFloat16WeightsAreDensifiedAndDequantizedOnce) {
    // w = [[0, 0, 1, 0], [2, 0, 0, -2]] stored as CSR float16.
    ModelBuilder b;
    SparsityParameters s;
    s.traversalOrder = {0, 1};
    DimensionMetadata dense;
    dense.denseSize = 2;
    DimensionMetadata csr;
    csr.format = DimensionKind::SPARSE_CSR;
    // Row r owns the entries from segment r up to segment r + 1: row 0 has entry 0 (column 2), row
    // 1 has entries 1 and 2 (columns 0 and 3).
    csr.arraySegments = {0, 1, 3};
    csr.arrayIndices = {2, 0, 3};
    s.dimMetadata = {dense, csr};
    // Just the three nonzero values are stored, as half-float bits for 1, 2 and -2, although the
    // shape is the full 2 x 4.
    const int sparse = b.AddConstant<uint16_t>({2, 4}, {0x3C00, 0x4000, 0xC000}, "w16");
    b.SetSparsity(sparse, s);
    const int dense16 = b.AddTensor(ElementType::FLOAT16, {2, 4}, "dense16");
    const int w = b.AddTensor(ElementType::FLOAT32, {2, 4}, "w");
    const int x = b.AddTensor(ElementType::FLOAT32, {2, 4}, "x");
    const int y = b.AddTensor(ElementType::FLOAT32, {2, 4}, "y");
    b.AddOperator(BuiltinOperator::DENSIFY, {sparse}, {dense16});
    b.AddOperator(BuiltinOperator::DEQUANTIZE, {dense16}, {w});
    b.AddOperator(BuiltinOperator::ADD, {x, w}, {y});
    b.SetInputs({x});
    b.SetOutputs({y});
    BUILD_OR_SKIP(interpreter, b.Build());
    ASSERT_TRUE(interpreter->AllocateTensors().ok());
    // DENSIFY and DEQUANTIZE depend on constants alone and run once during preparation. ADD reads
    // x, so it is the one node left for Invoke.
    EXPECT_EQ(interpreter->FoldedNodeCount(), 2);
    EXPECT_EQ(interpreter->PlannedNodeCount(), 1);
    float* in = interpreter->Input(0)->Data<float>();
    for (int i = 0; i < 8; ++i) in[i] = static_cast<float>(i);
    ASSERT_TRUE(interpreter->Invoke().ok());
    const float* out = interpreter->Output(0)->Data<float>();
    // x + w with x = 0..7: 2 + 1 = 3, 4 + 2 = 6 and 7 - 2 = 5; the other entries are unchanged.
    const std::vector<float> expected = {0, 1, 3, 3, 6, 5, 6, 5};
    EXPECT_EQ(std::vector<float>(out, out + 8), expected);
}

TEST(BuiltinIntegrationTest, ShapeArithmeticFoldsForStaticInputsAndRefoldsAfterResize) {
    // out = PACK(h, h mod 2) with h = SHAPE(x)[1].
    ModelBuilder b;
    // The last argument is the shape signature: -1 marks a dimension that may change, which the
    // resize to height 8 below relies on.
    const int x = b.AddTensor(ElementType::FLOAT32, {1, 3, 5, 1}, "x", {}, {-1, -1, -1, 1});
    const int shape = b.AddTensor(ElementType::INT32, {4}, "shape");
    const int begin = b.AddConstant<int32_t>({1}, {1}, "begin");
    const int end = b.AddConstant<int32_t>({1}, {2}, "end");
    const int strides = b.AddConstant<int32_t>({1}, {1}, "strides");
    const int h = b.AddTensor(ElementType::INT32, {}, "h");
    const int two = b.AddConstant<int32_t>({}, {2}, "two");
    const int m = b.AddTensor(ElementType::INT32, {}, "m");
    const int packed = b.AddTensor(ElementType::INT32, {2}, "packed");
    b.AddOperator(BuiltinOperator::SHAPE, {x}, {shape}, OptionsBuilder().Enum(0, 2));
    // Takes entries [1, 2) of the shape, the height. Option 4 is the shrink-axis mask; its bit 0
    // drops the sliced axis, so h is a scalar as declared.
    b.AddOperator(BuiltinOperator::STRIDED_SLICE, {shape, begin, end, strides}, {h},
            OptionsBuilder().Int(4, 1));
    b.AddOperator(BuiltinOperator::FLOOR_MOD, {h, two}, {m});
    b.AddOperator(BuiltinOperator::PACK, {h, m}, {packed}, OptionsBuilder().Int(0, 2).Int(1, 0));
    b.SetInputs({x});
    b.SetOutputs({packed});
    BUILD_OR_SKIP(interpreter, b.Build());
    ASSERT_TRUE(interpreter->AllocateTensors().ok());
    // The values of x are not needed, just its shape, so the whole graph folds and the output is
    // known before Invoke.
    EXPECT_EQ(interpreter->PlannedNodeCount(), 0);
    ASSERT_TRUE(interpreter->Invoke().ok());
    const int32_t* out = interpreter->Output(0)->Data<int32_t>();
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 1);
    // Invoke follows directly, without AllocateTensors, so the new shape has to be taken up by
    // these two calls.
    ASSERT_TRUE(interpreter->ResizeInput(0, Shape{1, 8, 5, 1}).ok());
    ASSERT_TRUE(interpreter->Invoke().ok());
    // Fetched again because a resize may move the output buffer. Height 8 gives 8 mod 2 = 0.
    out = interpreter->Output(0)->Data<int32_t>();
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 0);
}

TEST(BuiltinIntegrationTest, CustomTransposeConvolutionReadsItsRawOptions) {
    // 1x1 input pixel, 2x2 kernel, stride 2, VALID: the output is the kernel times the input
    // plus the bias.
    ModelBuilder b;
    const int x = b.AddTensor(ElementType::FLOAT32, {1, 1, 1, 1}, "x");
    const int w = b.AddConstant<float>({1, 2, 2, 1}, {1, 2, 3, 4}, "w");
    const int bias = b.AddConstant<float>({1}, {0.5f}, "b");
    const int y = b.AddTensor(ElementType::FLOAT32, {1, 2, 2, 1}, "y");
    // Custom options travel as raw bytes that the kernel parses itself: here three little-endian
    // 32-bit integers, each 2.
    b.AddCustomOperator(
            "Convolution2DTransposeBias", {x, w, bias}, {y}, {2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0});
    b.SetInputs({x});
    b.SetOutputs({y});
    BUILD_OR_SKIP(interpreter, b.Build());
    ASSERT_TRUE(interpreter->AllocateTensors().ok());
    interpreter->Input(0)->Data<float>()[0] = 2.0f;
    ASSERT_TRUE(interpreter->Invoke().ok());
    // One input pixel with a 2x2 kernel and VALID padding gives (1 - 1) * 2 + 2 = 2 rows and
    // columns.
    EXPECT_EQ(interpreter->Output(0)->shape, (Shape{1, 2, 2, 1}));
    const float* out = interpreter->Output(0)->Data<float>();
    // 2 * w + 0.5 for w = 1..4; these values are exact in float, so no tolerance is needed.
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{2.5f, 4.5f, 6.5f, 8.5f}));
}

}  // namespace
}  // namespace engine::tflite
