// Tests for decoding builtin options by operator code.

#include "engine/tflite/operator_options.h"

#include <gtest/gtest.h>

#include "engine/tflite/testing/options_builder.h"

namespace engine::tflite {
namespace {

using testing::OptionsBuilder;

// Reads the root table's position from the first four bytes and hands it on. Nothing checks the
// length here, so callers have to pass at least four bytes.
Expected<OperatorOptions> DecodeRoot(BuiltinOperator code, const std::vector<uint8_t>& bytes) {
    return DecodeOperatorOptions(
            code, bytes, flatbuffers::ReadScalar<flatbuffers::uoffset_t>(bytes.data()));
}

TEST(OperatorOptionsTest, DecodesTheTableOfTheOperatorsCode) {
    // For this table the slots set here are padding 0, stride height 2, activation 4 and dilation
    // height 6. The gaps are deliberate: stride width and dilation width have to fall back to 1.
    const auto bytes = OptionsBuilder().Enum(0, 1).Int(2, 3).Enum(4, 3).Int(6, 2).Build();
    auto depthwise = DecodeRoot(BuiltinOperator::DEPTHWISE_CONV_2D, bytes);
    ASSERT_TRUE(depthwise.ok()) << depthwise.status().message();
    ASSERT_NE(depthwise->AsDEPTHWISE_CONV_2D(), nullptr);
    // The result answers to the accessor of the code it was decoded for and gives null for another
    // operator's table.
    EXPECT_EQ(depthwise->AsCONV_2D(), nullptr);
    const fb::DepthwiseConv2DOptionsT& d = *depthwise->AsDEPTHWISE_CONV_2D();
    EXPECT_EQ(d.padding, 1);
    EXPECT_EQ(d.strideW, 1);  // absent: default
    EXPECT_EQ(d.strideH, 3);
    EXPECT_EQ(d.fusedActivationFunction, 3);
    EXPECT_EQ(d.dilationWFactor, 1);
    EXPECT_EQ(d.dilationHFactor, 2);

    // CONV_2D keeps its dilations one slot earlier.
    auto conv = DecodeRoot(BuiltinOperator::CONV_2D, OptionsBuilder().Int(4, 2).Build());
    ASSERT_TRUE(conv.ok());
    // Slot 4 is the activation in the depthwise table but the dilation width here, so the same
    // slot has to be read according to the operator code.
    EXPECT_EQ(conv->AsCONV_2D()->dilationWFactor, 2);
    EXPECT_EQ(conv->AsCONV_2D()->dilationHFactor, 1);
}

TEST(OperatorOptionsTest, AbsentTablesAndFieldsReadAsDefaults) {
    // With no table position at all, the operator still gets its own options type, filled with
    // defaults.
    auto pool = DecodeOperatorOptions(BuiltinOperator::MAX_POOL_2D, {}, std::nullopt);
    ASSERT_TRUE(pool.ok());
    ASSERT_NE(pool->AsMAX_POOL_2D(), nullptr);
    EXPECT_EQ(pool->AsMAX_POOL_2D()->filterWidth, 1);
    auto pack = DecodeRoot(BuiltinOperator::PACK, OptionsBuilder().Int(1, -1).Build());
    ASSERT_TRUE(pack.ok());
    // PACK's value count has no default, so an absent field stays distinguishable from a stored
    // zero.
    EXPECT_FALSE(pack->AsPACK()->valuesCount.has_value());
    EXPECT_EQ(pack->AsPACK()->axis, -1);
    auto reshape =
            DecodeRoot(BuiltinOperator::RESHAPE, OptionsBuilder().IntVector(0, {2, -1}).Build());
    ASSERT_TRUE(reshape.ok());
    EXPECT_EQ(reshape->AsRESHAPE()->newShape, (std::vector<int32_t>{2, -1}));
    // Codes without an options table, and codes past the union, decode to nothing.
    for (BuiltinOperator code : {BuiltinOperator::TANH, static_cast<BuiltinOperator>(400)}) {
        auto none = DecodeRoot(code, OptionsBuilder().Int(0, 1).Build());
        ASSERT_TRUE(none.ok());
        EXPECT_EQ(none->type, fb::OperatorOptions::NONE);
    }
}

TEST(OperatorOptionsTest, RejectsTablesOutsideTheBuffer) {
    std::vector<uint8_t> bytes = OptionsBuilder().IntVector(0, {1, 2, 3}).Build();
    // A position equal to the size is one past the last byte, the nearest position that has to be
    // refused.
    EXPECT_FALSE(DecodeOperatorOptions(BuiltinOperator::SQUEEZE, bytes, bytes.size()).ok());
    // A vector length far past the end.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        // Finds the vector's length by its value. The element 3 has the same value and is
        // overwritten as well, which does no harm. The new length times four bytes is 2^32, which
        // would wrap to 0 in 32-bit arithmetic and slip past a bounds check done that way.
        if (flatbuffers::ReadScalar<uint32_t>(bytes.data() + i) == 3) {
            flatbuffers::WriteScalar<uint32_t>(bytes.data() + i, 0x40000000);
        }
    }
    EXPECT_FALSE(DecodeRoot(BuiltinOperator::SQUEEZE, bytes).ok());
    // Every truncation fails or decodes in bounds.
    const std::vector<uint8_t> full = OptionsBuilder().Int(0, 1).Int(1, 2).Build();
    // Starts at four because DecodeRoot reads that many bytes unconditionally.
    for (size_t n = 4; n < full.size(); ++n) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + n);
        (void)DecodeRoot(BuiltinOperator::GATHER, cut);
    }
}

TEST(OperatorOptionsTest, BinaryActivationComesFromEachOpsTable) {
    // The same bytes serve five operators. Slot 0 is the activation for the four arithmetic ones,
    // while MAXIMUM has no activation and has to give 0.
    const auto bytes = OptionsBuilder().Enum(0, 1).Build();
    for (BuiltinOperator code : {BuiltinOperator::ADD, BuiltinOperator::SUB, BuiltinOperator::MUL,
                 BuiltinOperator::DIV, BuiltinOperator::MAXIMUM}) {
        auto options = DecodeRoot(code, bytes);
        ASSERT_TRUE(options.ok());
        Node node;
        node.builtinCode = code;
        // The node stores a pointer to options, which therefore has to stay alive until the call
        // below is done.
        node.options = &*options;
        EXPECT_EQ(BinaryFusedActivation(node), code == BuiltinOperator::MAXIMUM ? 0 : 1)
                << BuiltinOperatorName(code);
    }
    // A node without options counts as having no activation.
    EXPECT_EQ(BinaryFusedActivation(Node{}), 0);
}

}  // namespace
}  // namespace engine::tflite
