// Exponential smoothing of one channel.
#include "geometry/low_pass_filter.h"

#include <gtest/gtest.h>

namespace geometry {
namespace {

// Checks that the first input passes unblended and later ones become alpha * input + (1 - alpha) *
// stored value.
TEST(LowPassFilterTest, FirstValuePassesThenBlends) {
    LowPassFilter filter;
    EXPECT_EQ(filter.alpha(), 0.0f);
    EXPECT_FALSE(filter.isInitialized());

    EXPECT_EQ(filter.Apply(4.0f, 0.25f), 4.0f);
    EXPECT_TRUE(filter.isInitialized());
    EXPECT_EQ(filter.Apply(8.0f), 0.25f * 8.0f + 0.75f * 4.0f);
    EXPECT_EQ(filter.rawValue(), 8.0f);
    EXPECT_EQ(filter.storedValue(), 5.0f);
}

TEST(LowPassFilterTest, ApplyWithAlphaStoresItForLaterCalls) {
    LowPassFilter filter;
    filter.Apply(0.0f);
    EXPECT_EQ(filter.Apply(10.0f, 0.5f), 5.0f);
    EXPECT_EQ(filter.alpha(), 0.5f);
    EXPECT_EQ(filter.Apply(5.0f), 5.0f);
    EXPECT_EQ(filter.Apply(9.0f, 1.0f), 9.0f);
    // Alpha 0 keeps the stored 9, while rawValue still moves on to 1.
    EXPECT_EQ(filter.Apply(1.0f, 0.0f), 9.0f);
    EXPECT_EQ(filter.rawValue(), 1.0f);
}

// The first value passes even at alpha 0; after that the 7 has no weight.
TEST(LowPassFilterTest, DefaultAlphaZeroHoldsTheFirstValue) {
    LowPassFilter filter;
    filter.Apply(3.0f);
    EXPECT_EQ(filter.Apply(7.0f), 3.0f);
}

}  // namespace
}  // namespace geometry
