// The glyph atlas: rasterised glyphs land in the texture where their coordinates say, and a
// full atlas starts afresh instead of failing.
#include "engine/render/glyph_atlas.h"

#include <gtest/gtest.h>

#include "engine/ui/freetype_text_measurer.h"
#include "tests/engine/gfx/headless_device.h"

namespace {

using engine::render::GlyphAtlas;

// Runs the glyph atlas on the shared headless device, once by reading its texture back and once by
// filling it up. The first test looks up a glyph, flushes the atlas so the texture can be read,
// and compares the texels with the returned coordinates. The second adds glyphs until the
// generation number changes, which is how a restart shows. Both take the font path from here,
// computed once and kept for the whole run.
const std::string& FontFile() {
    static const std::string file = engine::ui::FreeTypeTextMeasurer::DejaVuSans().regularFile;
    return file;
}

TEST(GlyphAtlasTest, GlyphCoverageIsInTheTextureAtItsCoordinates) {
    SKIP_IF_NO_GPU();
    auto& device = *testsupport::SharedHeadlessDevice().device;
    device.MakeCurrent();
    auto atlas = GlyphAtlas::Create(device);
    ASSERT_TRUE(atlas.ok()) << atlas.status().message();
    auto glyph = (*atlas)->Find(FontFile(), 36, 40);  // a capital letter
    ASSERT_TRUE(glyph.ok()) << glyph.status().message();
    EXPECT_GT(glyph->width, 10);
    EXPECT_GT(glyph->height, 20);
    EXPECT_GE(glyph->bottom, -1.0f);  // a capital sits on the baseline
    (*atlas)->Flush();
    const auto pixels = device.ReadPixels((*atlas)->texture());
    // The coordinates are fractions of the square texture, so multiplying by its side gives the
    // glyph's first texel.
    const int x0 = static_cast<int>(glyph->uvMin.x * GlyphAtlas::SIZE);
    const int y0 = static_cast<int>(glyph->uvMin.y * GlyphAtlas::SIZE);
    int covered = 0, outside = 0;
    // Goes one texel beyond the glyph on all four sides, so the ring around it is examined too.
    for (int y = y0 - 1; y <= y0 + glyph->height; ++y) {
        for (int x = x0 - 1; x <= x0 + glyph->width; ++x) {
            const int alpha =
                    int(pixels[(static_cast<std::size_t>(y) * GlyphAtlas::SIZE + x) * 4 + 3]);
            const bool inside =
                    x >= x0 && y >= y0 && x < x0 + glyph->width && y < y0 + glyph->height;
            if (inside)
                covered += alpha > 128;
            else
                outside += alpha > 0;
        }
    }
    EXPECT_GT(covered, glyph->width * glyph->height / 8);
    // The ring must be fully empty, or filtering at the glyph's edge would pick up a neighbour.
    EXPECT_EQ(outside, 0);
    // Found again from the cache, same place.
    auto again = (*atlas)->Find(FontFile(), 36, 40);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->uvMin, glyph->uvMin);
}

TEST(GlyphAtlasTest, FullAtlasStartsAfreshAndMissingFontsAreErrors) {
    SKIP_IF_NO_GPU();
    auto& device = *testsupport::SharedHeadlessDevice().device;
    device.MakeCurrent();
    auto atlas = GlyphAtlas::Create(device);
    ASSERT_TRUE(atlas.ok());
    const std::uint32_t first = (*atlas)->generation();
    // Each size adds 26 new glyphs. The loop ends at the first size that causes a restart, or at
    // the largest size allowed, in which case the next check fails.
    for (int size = 60; size <= GlyphAtlas::MAX_PIXEL_SIZE && (*atlas)->generation() == first;
            ++size) {
        for (unsigned glyph = 36; glyph < 62; ++glyph)
            ASSERT_TRUE((*atlas)->Find(FontFile(), glyph, size).ok());
    }
    EXPECT_NE((*atlas)->generation(), first);
    // A low count shows that the old glyphs were dropped; what remains was added since the
    // restart.
    EXPECT_LT((*atlas)->glyphCount(), 200u);
    EXPECT_FALSE((*atlas)->Find("/nonexistent/font.ttf", 36, 20).ok());
}

}  // namespace
