// Tests for shapes, element type tables and the bounds-checked options view.

#include "engine/tflite/kernel_api.h"

#include <gtest/gtest.h>

#include "tests/engine/tflite/kernel_test_util.h"

namespace engine::tflite {
namespace {

using testing::OptionsBuilder;

TEST(ShapeTest, CountsElementsAndPrints) {
    EXPECT_EQ(Shape{}.NumElements(), 1);
    EXPECT_EQ((Shape{1, 224, 224, 3}).NumElements(), 150528);
    EXPECT_EQ((Shape{2, 0, 3}).NumElements(), 0);
    EXPECT_EQ((Shape{1, 2, 3}).ToString(), "[1,2,3]");
    EXPECT_EQ((Shape{4, 5}).Dim(-1), 5);
}

TEST(ShapeTest, FromDimsRejectsBadDimensions) {
    const std::vector<int32_t> negative = {1, -2};
    EXPECT_FALSE(Shape::FromDims(std::span<const int32_t>(negative)).ok());
    const std::vector<int32_t> deep(Shape::MAX_RANK + 1, 1);
    EXPECT_FALSE(Shape::FromDims(std::span<const int32_t>(deep)).ok());
    const std::vector<int64_t> wide = {int64_t{1} << 40};
    EXPECT_FALSE(Shape::FromDims(std::span<const int64_t>(wide)).ok());
}

TEST(ElementTypeTest, SizesAndNames) {
    struct Case {
        ElementType type;
        size_t size;
        const char* name;
    };
    for (const Case& c : {Case{ElementType::FLOAT32, 4, "FLOAT32"},
                 Case{ElementType::FLOAT16, 2, "FLOAT16"}, Case{ElementType::INT8, 1, "INT8"},
                 Case{ElementType::INT64, 8, "INT64"}, Case{ElementType::BOOL, 1, "BOOL"},
                 Case{ElementType::STRING, 0, "STRING"}}) {
        EXPECT_EQ(ElementSize(c.type), c.size) << c.name;
        EXPECT_STREQ(ElementTypeName(c.type), c.name);
    }
    EXPECT_TRUE(IsKnownElementType(22));
    EXPECT_FALSE(IsKnownElementType(23));
    EXPECT_FALSE(IsKnownElementType(-1));
}

TEST(BuiltinOperatorTest, Names) {
    EXPECT_EQ(BuiltinOperatorName(BuiltinOperator::CONV_2D), "CONV_2D");
    EXPECT_EQ(BuiltinOperatorName(BuiltinOperator::GELU), "GELU");
    EXPECT_EQ(BuiltinOperatorName(static_cast<BuiltinOperator>(180)), "BUILTIN_180");
}

TEST(OptionsTableTest, ReadsFieldsBySlotAndDefaultsAbsentOnes) {
    const auto bytes = OptionsBuilder()
                               .Enum(0, 1)
                               .Int(2, 7)
                               .Float(3, 0.5f)
                               .Bool(4, true)
                               .IntVector(6, {3, -1, 5})
                               .Int64(7, int64_t{1} << 40)
                               .Build();
    auto table = OptionsTable::FromRoot(bytes);
    ASSERT_TRUE(table.ok()) << table.status().message();
    EXPECT_EQ(table->GetEnum(0, 9), 1);
    EXPECT_FALSE(table->Has(1));
    EXPECT_EQ(table->GetInt(1, 42), 42);
    EXPECT_EQ(table->GetInt(2, 0), 7);
    EXPECT_FLOAT_EQ(table->GetFloat(3, 0.f), 0.5f);
    EXPECT_TRUE(table->GetBool(4, false));
    EXPECT_EQ(table->GetIntVector(6), (std::vector<int32_t>{3, -1, 5}));
    EXPECT_TRUE(table->GetIntVector(5).empty());
    EXPECT_EQ(table->GetInt64(7), int64_t{1} << 40);
    EXPECT_EQ(table->GetInt(100, -3), -3);
    EXPECT_EQ(table->GetInt(-1, -3), -3);
}

TEST(OptionsTableTest, EmptyViewReadsDefaults) {
    OptionsTable empty;
    EXPECT_EQ(empty.GetInt(0, 5), 5);
    EXPECT_TRUE(empty.GetBool(1, true));
    EXPECT_TRUE(empty.GetIntVector(0).empty());
}

TEST(OptionsTableTest, RejectsOutOfBoundsTableAndVtable) {
    const std::vector<uint8_t> tiny = {1, 2};
    EXPECT_FALSE(OptionsTable::FromRoot(tiny).ok());
    std::vector<uint8_t> bytes = OptionsBuilder().Int(0, 1).Build();
    // Root offset past the end.
    std::vector<uint8_t> badRoot = bytes;
    badRoot[0] = 0xF0;
    badRoot[1] = 0xFF;
    EXPECT_FALSE(OptionsTable::FromRoot(badRoot).ok());
    // Every truncation either fails to open or reads only in-bounds fields.
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
        auto t = OptionsTable::FromRoot(cut);
        if (t.ok()) (void)t->GetInt(0, 0);
    }
}

TEST(OptionsTableTest, VectorPastTheEndReadsEmpty) {
    std::vector<uint8_t> bytes = OptionsBuilder().IntVector(0, {1, 2, 3}).Build();
    auto table = OptionsTable::FromRoot(bytes);
    ASSERT_TRUE(table.ok());
    ASSERT_EQ(table->GetIntVector(0).size(), 3u);
    // Corrupt the vector length (first uint32 after the table data is the count).
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + i, 4);
        if (v == 3) {
            v = 0x40000000;
            std::memcpy(bytes.data() + i, &v, 4);
        }
    }
    auto corrupted = OptionsTable::FromRoot(bytes);
    ASSERT_TRUE(corrupted.ok());
    EXPECT_TRUE(corrupted->GetIntVector(0).empty());
}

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
