// Tests of intersection over union.
#include "ml/rect_util.h"

#include <limits>

#include <gtest/gtest.h>

namespace ml {
namespace {

using platform::Rect;

TEST(RectUtilTest, IntersectionOverUnion) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Rect a, b;
        float expected;
    };
    const Case cases[] = {
            {{0, 0, 2, 2}, {0, 0, 2, 2}, 1.0f},          // identical
            {{0, 0, 2, 2}, {1, 0, 2, 2}, 2.0f / 6.0f},   // half overlap
            {{0, 0, 2, 2}, {1, 1, 2, 2}, 1.0f / 7.0f},   // corner overlap
            {{0, 0, 4, 4}, {1, 1, 2, 2}, 4.0f / 16.0f},  // contained
            {{0, 0, 1, 1}, {1, 0, 1, 1}, 0.0f},          // touching edges
            {{0, 0, 1, 1}, {5, 5, 1, 1}, 0.0f},          // apart
            {{0, 0, 0, 2}, {0, 0, 2, 2}, 0.0f},          // zero area
            {{0, 0, -2, 2}, {-2, 0, 2, 2}, 0.0f},        // negative area
            {{0, 0, nan, 2}, {0, 0, 2, 2}, 0.0f},        // NaN size
            {{nan, 0, 2, 2}, {0, 0, 2, 2}, 0.0f},        // NaN position
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(IntersectionOverUnion(c.a, c.b), c.expected)
                << c.a.x << "," << c.a.y << " " << c.a.width << "x" << c.a.height;
        EXPECT_FLOAT_EQ(IntersectionOverUnion(c.b, c.a), c.expected) << "symmetric";
    }
}

}  // namespace
}  // namespace ml
