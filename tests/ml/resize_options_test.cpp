// Tests of the texture rectangle table and the whole-picture vertex transform.
#include "ml/resize_options.h"

#include <gtest/gtest.h>

namespace ml {
namespace {

using platform::Matrix4x4;
using platform::Vector2;
using platform::Vector4;

TEST(TextureResizerTest, TextureRectangleTable) {
    struct Case {
        float a, b;
        AspectMode mode;
        Vector4 expected;  // sx, sy, ox, oy
    };
    const float wide = 16.0f / 9.0f, tall = 9.0f / 16.0f;
    const Case cases[] = {
            {wide, 1.0f, AspectMode::None, {1, 1, 0, 0}},
            {tall, 1.0f, AspectMode::None, {1, 1, 0, 0}},
            // Fill, a > b: crops the sides.
            {wide, 1.0f, AspectMode::Fill, {9.0f / 16.0f, 1, (1 - 9.0f / 16.0f) / 2, 0}},
            // Fill, a <= b: crops top and bottom.
            {tall, 1.0f, AspectMode::Fill, {1, 9.0f / 16.0f, 0, (1 - 9.0f / 16.0f) / 2}},
            {1.0f, 1.0f, AspectMode::Fill, {1, 1, 0, 0}},
            // Fit, a > b: bars above and below.
            {wide, 1.0f, AspectMode::Fit, {1, 16.0f / 9.0f, 0, (1 - 16.0f / 9.0f) / 2}},
            // Fit, a <= b: bars on the sides.
            {tall, 1.0f, AspectMode::Fit, {16.0f / 9.0f, 1, (1 - 16.0f / 9.0f) / 2, 0}},
            {1.0f, 1.0f, AspectMode::Fit, {1, 1, 0, 0}},
            {1.0f, 2.0f, AspectMode::Fill, {1, 0.5f, 0, 0.25f}},
            {1.0f, 2.0f, AspectMode::Fit, {2, 1, -0.5f, 0}},
    };
    for (const Case& c : cases) {
        const Vector4 st = GetTextureST(c.a, c.b, c.mode);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(st[i], c.expected[i]) << "a " << c.a << " b " << c.b << " mode "
                                                  << static_cast<int>(c.mode) << " item " << i;
        }
    }
}

TEST(TextureResizerTest, UnknownAspectModeIsAnError) {
    try {
        GetTextureST(1.0f, 1.0f, static_cast<AspectMode>(7));
        FAIL() << "expected an error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Unknown aspect mode");
    }
}

TEST(TextureResizerTest, FillShowsTheCentreOfAWidePicture) {
    // The region's corners show the middle 9/16 of a 16:9 picture, full height.
    const Vector4 st = GetTextureST(1280, 720, ResizeOptions{256, 256});
    EXPECT_FLOAT_EQ(0.0f * st.x + st.z, (1.0f - 720.0f / 1280.0f) / 2);
    EXPECT_FLOAT_EQ(1.0f * st.x + st.z, 1.0f - (1.0f - 720.0f / 1280.0f) / 2);
    EXPECT_FLOAT_EQ(1.0f * st.y + st.w, 1.0f);
}

TEST(TextureResizerTest, VertexTransformTurnsAndMirrorsAboutTheCentre) {
    struct Case {
        float degrees;
        bool mirrorH, mirrorV;
        Vector2 from, to;
    };
    const Case cases[] = {
            {0, false, false, {0.1f, 0.2f}, {0.1f, 0.2f}},
            {90, false, false, {1, 0}, {1, 1}},  // counter-clockwise
            {180, false, false, {0, 0}, {1, 1}}, {270, false, false, {1, 0}, {0, 0}},
            {0, true, false, {0.25f, 0.5f}, {0.75f, 0.5f}},
            {0, false, true, {0.5f, 0.25f}, {0.5f, 0.75f}},
            {90, true, false, {0, 0}, {1, 1}},  // mirrored first, then turned
    };
    for (const Case& c : cases) {
        const Vector4 p =
                GetVertTransform(c.degrees, c.mirrorH, c.mirrorV) * Vector4(c.from, 0.0f, 1.0f);
        EXPECT_NEAR(p.x, c.to.x, 1e-6f) << c.degrees << " " << c.mirrorH << c.mirrorV;
        EXPECT_NEAR(p.y, c.to.y, 1e-6f) << c.degrees << " " << c.mirrorH << c.mirrorV;
    }
}

}  // namespace
}  // namespace ml
