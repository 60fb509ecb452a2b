// Text layout with FreeType font metrics: line wrapping and preferred sizes of labels.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/status.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_types.h"

namespace engine::ui {

/// One glyph placed for drawing: the left end of its baseline in the rectangle's coordinates
/// (y up), the font file and glyph index to rasterise, its size in units and its colour.
struct PlacedGlyph {
    char32_t codePoint;
    unsigned glyphIndex;
    const std::string* fontFile;  // valid while the measurer lives
    float size;
    platform::Color color;
    platform::Vector2 origin;
};

/// Glyphs of laid-out text (spaces left out) and the size of the lines that were kept.
struct TextLayout {
    std::vector<PlacedGlyph> glyphs;
    platform::ui::TextMetrics metrics;
};

/// Measures text from the fonts' own metrics: advances in font units (unhinted, so sizes
/// scale exactly), pair kerning where the font has a kerning table, and the font's line
/// spacing (ascender - descender + line gap). Faces load on first use and stay cached with
/// their advances. Main thread only.
///
/// Layout rules: '\n' ends a line (a trailing one adds an empty line); with wrapping, lines
/// break at spaces, spaces at a wrap point take no room, and a word wider than the width is
/// split between characters; a tab is four spaces. A line is as high as the line height of
/// its largest font size (the label's size for a line without visible characters), times
/// the line spacing. Text that is not valid UTF-8 is measured with U+FFFD for the bad bytes.
class FreeTypeTextMeasurer final : public platform::ui::TextMeasurer {
public:
    /// Loads the default font's regular face; fails when it cannot be read.
    static Expected<std::unique_ptr<FreeTypeTextMeasurer>> Create(platform::ui::Font defaultFont);
    /// DejaVu Sans from the Debian font package.
    static platform::ui::Font DejaVuSans();

    ~FreeTypeTextMeasurer() override;
    FreeTypeTextMeasurer(const FreeTypeTextMeasurer&) = delete;
    FreeTypeTextMeasurer& operator=(const FreeTypeTextMeasurer&) = delete;

    platform::ui::TextMetrics Measure(
            const platform::ui::TextLayoutRequest& request) const override;

    /// Places the glyphs of the text in `rect` (the label's local rectangle) with the same
    /// line breaks as Measure, aligned by `alignment`; rich text colours override `color`.
    /// With TRUNCATE, lines that would end below the rectangle are left out (the first line
    /// always stays).
    TextLayout Layout(const platform::ui::TextLayoutRequest& request, platform::Rect rect,
            platform::ui::TextAnchor alignment, platform::Color color,
            platform::ui::VerticalWrapMode verticalOverflow =
                    platform::ui::VerticalWrapMode::TRUNCATE) const;

    struct Face;

private:
    struct Glyph;
    struct Line;

    explicit FreeTypeTextMeasurer(platform::ui::Font defaultFont);
    Status Init();
    const Face& FaceFor(const platform::ui::Font* font, bool bold, bool italic) const;
    std::vector<Glyph> Shape(const platform::ui::TextLayoutRequest& request, platform::Color color,
            float& baseLineHeight, float& baseAscent) const;
    std::vector<Line> BreakLines(const std::vector<Glyph>& glyphs,
            const platform::ui::TextLayoutRequest& request, float baseLineHeight,
            float baseAscent) const;
    const Face* LoadFace(const std::string& file) const;

    void* library_ = nullptr;  // FT_Library
    platform::ui::Font default_;
    const Face* defaultFace_ = nullptr;
    mutable std::unordered_map<std::string, std::unique_ptr<Face>> faces_;
    mutable std::unordered_map<std::string, bool> failedFiles_;
};

}  // namespace engine::ui
