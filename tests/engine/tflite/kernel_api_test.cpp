// Tests for shapes, element type tables and node errors.

#include "engine/tflite/kernel_api.h"

#include <gtest/gtest.h>

#include "tests/engine/tflite/kernel_test_util.h"

namespace engine::tflite {
namespace {

// An empty shape is a scalar with one element, the empty product, while a single zero dimension
// makes the count 0. 1 * 224 * 224 * 3 = 150528. Dim(-1) counts from the end.
TEST(ShapeTest, CountsElementsAndPrints) {
    EXPECT_EQ(Shape{}.NumElements(), 1);
    EXPECT_EQ((Shape{1, 224, 224, 3}).NumElements(), 150528);
    EXPECT_EQ((Shape{2, 0, 3}).NumElements(), 0);
    EXPECT_EQ((Shape{1, 2, 3}).ToString(), "[1,2,3]");
    EXPECT_EQ((Shape{4, 5}).Dim(-1), 5);
}

// Dimensions are refused when one is negative, when there is one more than MAX_RANK, and when a
// 64-bit value such as 2^40 does not fit in 32 bits, where narrowing would silently turn it into
// 0.
TEST(ShapeTest, FromDimsRejectsBadDimensions) {
    const std::vector<int32_t> negative = {1, -2};
    EXPECT_FALSE(Shape::FromDims(std::span<const int32_t>(negative)).ok());
    const std::vector<int32_t> deep(Shape::MAX_RANK + 1, 1);
    EXPECT_FALSE(Shape::FromDims(std::span<const int32_t>(deep)).ok());
    const std::vector<int64_t> wide = {int64_t{1} << 40};
    EXPECT_FALSE(Shape::FromDims(std::span<const int64_t>(wide)).ok());
}

// STRING has size 0 because its elements have no fixed width, so byte counts cannot be derived
// from its shape.
TEST(ElementTypeTest, SizesAndNames) {
    struct Case {
        ElementType type;
        size_t size;
        const char* name;
    };
    for (const Case& c :
            {Case{ElementType::FLOAT32, 4, "FLOAT32"}, Case{ElementType::FLOAT16, 2, "FLOAT16"},
                    Case{ElementType::INT8, 1, "INT8"}, Case{ElementType::INT64, 8, "INT64"},
                    Case{ElementType::BOOL, 1, "BOOL"}, Case{ElementType::STRING, 0, "STRING"}}) {
        EXPECT_EQ(ElementSize(c.type), c.size) << c.name;
        EXPECT_STREQ(ElementTypeName(c.type), c.name);
    }
    // Type codes run up to 22; the checks sit on both sides of that limit and below zero.
    EXPECT_TRUE(IsKnownElementType(22));
    EXPECT_FALSE(IsKnownElementType(23));
    EXPECT_FALSE(IsKnownElementType(-1));
}

// A code without a name falls back to its number, so error messages can still identify it.
TEST(BuiltinOperatorTest, Names) {
    EXPECT_EQ(BuiltinOperatorName(BuiltinOperator::CONV_2D), "CONV_2D");
    EXPECT_EQ(BuiltinOperatorName(BuiltinOperator::GELU), "GELU");
    EXPECT_EQ(BuiltinOperatorName(static_cast<BuiltinOperator>(180)), "BUILTIN_180");
}

// Both helpers build the same sentence from phase, operator, node index and reason. For CUSTOM
// nodes the name comes from customName, as the builtin name would not tell them apart. The index
// stays 4 between the two checks.
TEST(NodeErrorTest, MessageNamesOpAndIndex) {
    Node node;
    node.index = 4;
    node.builtinCode = BuiltinOperator::CONV_2D;
    Status s = NodeError(node, "prepare", "input rank 3, expected 4");
    EXPECT_EQ(s.code(), StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(s.message(), "failed to prepare CONV_2D node 4: input rank 3, expected 4");
    node.builtinCode = BuiltinOperator::CUSTOM;
    node.customName = "Convolution2DTransposeBias";
    EXPECT_EQ(NodeUnsupported(node, "eval", "int8").message(),
            "failed to eval Convolution2DTransposeBias node 4: int8");
}

}  // namespace
}  // namespace engine::tflite
