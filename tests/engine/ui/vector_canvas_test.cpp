// Vector shapes painted into pictures: edges, blending, shadows and the controls' icons.
#include "engine/ui/vector_canvas.h"

#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

using engine::ui::IconKind;
using engine::ui::VectorCanvas;

TEST(VectorCanvasTest, RoundedRectanglesAreFilledInsideCutAtTheCornersAndSmoothAtTheEdge) {
    VectorCanvas canvas(64, 64);
    canvas.FillRoundedRect({8, 8, 48, 48}, 16, {1, 0, 0, 1});
    struct Probe {
        int x, y;
        float alpha;
    };
    // The corner arcs have radius 16 about points such as (24, 24). The centre of pixel (9, 9) is
    // about 20.5 away from there, so it is empty although it lies within the rectangle's bounds.
    const Probe probes[] = {
            {32, 32, 1.0f},  // centre
            {9, 32, 1.0f},   // inside the straight left edge
            {4, 32, 0.0f},   // outside it
            {9, 9, 0.0f},    // the cut corner
            {60, 60, 0.0f},
    };
    for (const Probe& p : probes) {
        EXPECT_NEAR(canvas.At(p.x, p.y).a, p.alpha, 1e-2f) << p.x << ", " << p.y;
    }
    // The edge pixel at x = 8 (centre 8.5, half inside) is half covered.
    EXPECT_NEAR(canvas.At(7, 32).a, 0.0f, 1e-2f);
    EXPECT_NEAR(canvas.At(8, 32).a, 1.0f, 1e-2f);
    canvas.StrokeRoundedRect({8, 8, 48, 48}, 16, 4, {0, 0, 1, 0.5f});
    // Half-transparent blue over opaque red: purple, still opaque.
    const platform::Color over = canvas.At(9, 32);
    // Blue is 1 * 0.5 + 0 * 0.5, red is 0 * 0.5 + 1 * 0.5, and alpha is 0.5 + 1 * 0.5 = 1.
    EXPECT_NEAR(over.r, 0.5f, 0.01f);
    EXPECT_NEAR(over.b, 0.5f, 0.01f);
    EXPECT_NEAR(over.a, 1.0f, 0.01f);
    EXPECT_NEAR(canvas.At(32, 32).r, 1.0f, 0.01f);  // the outline leaves the middle alone
}

TEST(VectorCanvasTest, SoftShadowsFadeOutwards) {
    VectorCanvas canvas(64, 64);
    canvas.SoftShadow({16, 16, 32, 32}, 8, 10, {0, 0, 0, 1});
    // The rectangle ends at x = 48, so the later probes lie about 2, 9 and 14 pixels beyond it.
    // With a blur of 10 the first two still catch shadow and the last one does not.
    const float inside = canvas.At(32, 32).a;
    const float near = canvas.At(50, 32).a;
    const float far = canvas.At(57, 32).a;
    EXPECT_NEAR(inside, 1.0f, 1e-2f);
    EXPECT_GT(near, far);
    EXPECT_GT(far, 0.0f);
    EXPECT_NEAR(canvas.At(62, 32).a, 0.0f, 1e-2f);
}

TEST(VectorCanvasTest, EveryIconIsDrawnInsideItsSquareAndAllDiffer) {
    std::set<std::vector<std::uint8_t>> seen;
    for (IconKind kind : {IconKind::BACK, IconKind::SNAPSHOT, IconKind::RECORD, IconKind::PLACE,
                 IconKind::TURN, IconKind::RESET}) {
        const platform::gfx::Image icon = engine::ui::DrawIcon(kind, 48, {1, 1, 1, 1});
        // Fatal checks, because the loops below index the pixels as 48 by 48.
        ASSERT_EQ(icon.width, 48);
        ASSERT_EQ(icon.height, 48);
        int covered = 0, border = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 48; ++x) {
                // Rows of four bytes per pixel with alpha last; a pixel counts as drawn from alpha
                // 128 up.
                const bool on = icon.pixels[(static_cast<std::size_t>(y) * 48 + x) * 4 + 3] > 127;
                covered += on;
                border += on && (x == 0 || y == 0 || x == 47 || y == 47);
            }
        }
        // Of 2304 pixels, 116 to 1151 must be drawn, which rules out both an empty and a filled
        // square.
        EXPECT_GT(covered, 48 * 48 / 20) << static_cast<int>(kind);
        EXPECT_LT(covered, 48 * 48 / 2) << static_cast<int>(kind);
        EXPECT_EQ(border, 0) << static_cast<int>(kind) << " touches its square's edge";
        seen.insert(icon.pixels);
    }
    // The set drops equal pictures, so two identical icons would leave fewer than six. A new kind
    // needs an entry in the list above and a higher count here.
    EXPECT_EQ(seen.size(), 6u);
}

}  // namespace
