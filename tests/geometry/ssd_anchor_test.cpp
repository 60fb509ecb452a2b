// Equality, hash and text form of SsdAnchor.
#include "geometry/ssd_anchor.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace geometry {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SsdAnchorTest, NearlyEqualAnchorsAreEqualButNotEquals) {
    const SsdAnchor a{0.5f, 0.25f, 1.0f, 1.0f};
    // Each difference squares to about 9e-12, and even the three together, 2.7e-11, stay under the
    // bound of roughly 1e-10. Anchors equal under == can still hash differently, because the hash
    // works on exact bit patterns.
    const SsdAnchor b{0.5f + 3e-6f, 0.25f - 3e-6f, 1.0f, 1.0f + 3e-6f};
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_FALSE(a.Equals(b));
    EXPECT_TRUE(a.Equals(SsdAnchor{0.5f, 0.25f, 1.0f, 1.0f}));
}

TEST(SsdAnchorTest, ToleranceIsTheSquaredEpsilonInFloat) {
    // The bound is kEpsilon * kEpsilon evaluated in float, not 1e-10 in double.
    constexpr float bound = SsdAnchor::kEpsilon * SsdAnchor::kEpsilon;
    // Pins the float product, so a changed epsilon or a bound computed in double shows up at
    // compile time.
    static_assert(bound == 9.9999994e-11f);
    // A single-field difference whose square sits on either side of the bound.
    const float below = std::sqrt(bound) * 0.999f;
    const float above = std::sqrt(bound) * 1.001f;
    const SsdAnchor origin{0.0f, 0.0f, 0.0f, 0.0f};
    // The extra parentheses are required: the preprocessor would otherwise split the macro
    // argument at the commas inside the braces.
    EXPECT_TRUE(origin == (SsdAnchor{0.0f, 0.0f, below, 0.0f}));
    EXPECT_FALSE(origin == (SsdAnchor{0.0f, 0.0f, above, 0.0f}));
    EXPECT_TRUE(origin != (SsdAnchor{above, 0.0f, 0.0f, 0.0f}));
}

TEST(SsdAnchorTest, NaNNeverCompares) {
    const SsdAnchor withNaN{kNaN, 0.0f, 1.0f, 1.0f};
    EXPECT_FALSE(withNaN == withNaN);
    EXPECT_TRUE(withNaN != withNaN);
    // The exact comparison is not reflexive either, so a search with Equals cannot find an anchor
    // that holds a NaN.
    EXPECT_FALSE(withNaN.Equals(withNaN));
}

TEST(SsdAnchorTest, EqualsAnotherTypeIsFalse) {
    // An anchor of zeros is the one most easily confused with the integer 0, so the type has to
    // decide.
    const SsdAnchor a{0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_FALSE(a.Equals(0));
    EXPECT_FALSE(a.Equals(std::int32_t{0}));
}

TEST(SsdAnchorTest, HashCombinesFieldBitPatterns) {
    auto bits = [](float f) { return std::bit_cast<std::int32_t>(f); };
    const SsdAnchor a{0.5f, -0.25f, 1.5f, -3.0f};
    // Written with multiplications and divisions so that the shifts are checked independently.
    const std::int64_t yShifted = static_cast<std::int64_t>(bits(-0.25f)) * 4;
    // Keeps the low 32 bits, as a 32-bit left shift by two would; multiplying in 64 bits first
    // avoids signed overflow.
    const auto yWrapped = static_cast<std::int32_t>(static_cast<std::uint32_t>(yShifted));
    const std::int32_t widthShifted = bits(1.5f) / 4;  // positive: division equals the shift
    // The pattern of a negative float is a negative integer. Floor rounds downwards like an
    // arithmetic right shift, while integer division would round towards zero; a double holds any
    // 32-bit integer exactly.
    const std::int32_t heightShifted =
            static_cast<std::int32_t>(std::floor(static_cast<double>(bits(-3.0f)) / 2.0));
    EXPECT_EQ(a.GetHashCode(), bits(0.5f) ^ yWrapped ^ widthShifted ^ heightShifted);
}

TEST(SsdAnchorTest, HashOfSignedZerosAndNaNs) {
    const SsdAnchor zeros{0.0f, 0.0f, 0.0f, 0.0f};
    const SsdAnchor negativeZeros{-0.0f, -0.0f, -0.0f, -0.0f};
    EXPECT_EQ(zeros.GetHashCode(), 0);
    // The sign bit of -0.0 must be cleared before combining, because 0.0 and -0.0 compare equal
    // and so need the same hash.
    EXPECT_EQ(negativeZeros.GetHashCode(), 0);

    // A quiet NaN with a different payload; both must collapse to the same pattern, 0x7F800000.
    const float otherNaN = std::bit_cast<float>(std::int32_t{0x7FC00123});
    const SsdAnchor nanX{kNaN, 0.0f, 0.0f, 0.0f};
    const SsdAnchor otherNanX{otherNaN, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(nanX.GetHashCode(), 0x7F800000);
    EXPECT_EQ(otherNanX.GetHashCode(), 0x7F800000);
    const SsdAnchor nanHeight{0.0f, 0.0f, 0.0f, -kNaN};
    // The sign of the NaN is dropped before the shift for the height, leaving 0x3FC00000.
    EXPECT_EQ(nanHeight.GetHashCode(), 0x7F800000 >> 1);
}

TEST(SsdAnchorTest, ToStringUsesShortestRoundTripForms) {
    struct Case {
        SsdAnchor anchor;
        const char* text;
    };
    // The text has just enough digits to read back as the same float: 0.1f prints as 0.1, while
    // 0.5f / 28 needs 0.017857144. Small values switch to exponent form.
    const Case cases[] = {
            {{0.5f, 0.25f, 1.0f, 1.0f}, "(0.5,0.25,1,1)"},
            {{0.5f / 28.0f, 0.1f, -2.0f, 0.0f}, "(0.017857144,0.1,-2,0)"},
            {{1e-5f, 100.0f, 0.75f, 0.1484375f}, "(1e-05,100,0.75,0.1484375)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.anchor.ToString(), c.text);
    }
}

}  // namespace
}  // namespace geometry
