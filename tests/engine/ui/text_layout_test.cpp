// Rich text parsing and text measuring with the real DejaVu Sans metrics.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/scene/scene_runtime.h"
#include "engine/ui/freetype_text_measurer.h"
#include "engine/ui/rich_text.h"
#include "platform/ui/text.h"
#include "tests/support/capture_log.h"

namespace {

using engine::ui::FreeTypeTextMeasurer;
using platform::ui::TextLayoutRequest;

// Checks how tagged strings are stripped and split into styled runs, and how FreeType measures and
// places text. The parser tests need no font; the measuring tests share a fixture that builds a
// new measurer for each test and skips when the font file is missing. Most expectations compare
// one measurement with another or with the font's own units, so few pixel values are written down.
// Measure reports size and line count, and Layout takes the same request plus a rectangle and must
// break the lines in the same places.
TEST(RichText, StripsRecognisedTagsAndKeepsTheRest) {
    struct Case {
        const char* input;
        const char* stripped;
    };
    // A tag vanishes when its name is known, its value parses and, for a closing tag, a matching
    // one is open. Anything else stays as literal text: "#12345" has five digits, so that whole
    // tag is kept.
    const Case cases[] = {
            {"<b>bold</b> and <i>it</i>", "bold and it"},
            {"<color=#ff8000>orange</color>", "orange"},
            {"<color=\"red\">r</color><size=40>big</size>", "rbig"},
            {"<size=12px>x</size>", "x"},
            {"a < b > c", "a < b > c"},                    // not a tag
            {"</b>unopened", "</b>unopened"},              // closing without opening
            {"<size=abc>x</size>", "<size=abc>x</size>"},  // malformed value
            {"<color=#12345>x", "<color=#12345>x"},        // bad hex length
            {"<unknown>x</unknown>", "<unknown>x</unknown>"},
            {"tail <b", "tail <b"},
            {"<b><i>both</i></b>", "both"},
            {"Read <a href=\"https://x.test/terms\">Terms</a> first", "Read Terms first"},
            {"</a>unopened link", "</a>unopened link"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::ui::StripRichText(c.input), c.stripped) << c.input;
}

TEST(RichText, RunsCarryNestedStyles) {
    engine::ui::RichTextStyle base;
    base.size = 20;
    // One run per stretch of equal style: "a" at 20, "b" at 40, "c" at 40 and bold, "d" back at
    // 20. The closing size tag restores the base size.
    auto runs = engine::ui::ParseRichText("a<size=40>b<b>c</b></size>d", base);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].style.size, 20);
    EXPECT_EQ(runs[1].style.size, 40);
    EXPECT_FALSE(runs[1].style.bold);
    EXPECT_TRUE(runs[2].style.bold);
    EXPECT_EQ(runs[2].style.size, 40);
    EXPECT_EQ(runs[3].style.size, 20);
    auto orange = engine::ui::ParseColor("#FF8000");
    ASSERT_TRUE(orange.has_value());
    // Hex 80 is 128, so green is 128 / 255, about 0.502.
    EXPECT_NEAR(orange->g, 128.0f / 255.0f, 1e-6f);
    EXPECT_FALSE(engine::ui::ParseColor("#GG0000").has_value());
    EXPECT_EQ(engine::ui::ParseRichText("<b>x</b>", base, false).size(), 1u);
}

class TextMeasureTest : public ::testing::Test {
protected:
    // A skip or a failed ASSERT here keeps the test body from running, so the tests can use the
    // measurer without checking it for null.
    void SetUp() override {
        if (!std::filesystem::exists(FreeTypeTextMeasurer::DejaVuSans().regularFile)) {
            GTEST_SKIP() << "DejaVu Sans not installed (fonts-dejavu-core)";
        }
        auto created = FreeTypeTextMeasurer::Create(FreeTypeTextMeasurer::DejaVuSans());
        ASSERT_TRUE(created.ok()) << created.status().message();
        measurer = std::move(created).value();
    }
    // A width of 0 turns wrapping off, which gives the natural one-line width. No font is set on
    // the request, so the measurer's own is used.
    platform::ui::TextMetrics Measure(std::string_view text, float width, int size = 30) {
        TextLayoutRequest request;
        request.text = text;
        request.fontSize = size;
        request.wrapWidth = width;
        return measurer->Measure(request);
    }

    std::unique_ptr<FreeTypeTextMeasurer> measurer;
};

TEST_F(TextMeasureTest, LineHeightComesFromTheFont) {
    // DejaVu Sans: 2048 units per em, line spacing 2384 units.
    auto one = Measure("Hello", 0, 30);
    EXPECT_EQ(one.lineCount, 1);
    // At size 30 a line is 30 x 2384 / 2048, about 34.92 px, high.
    EXPECT_NEAR(one.height, 30.0f * 2384.0f / 2048.0f, 0.01f);
    EXPECT_GT(one.width, 30.0f);
    // Sizes scale exactly (unhinted advances).
    auto doubled = Measure("Hello", 0, 60);
    EXPECT_NEAR(doubled.width, 2.0f * one.width, 1e-3f);
    // Empty text has no height at all, although an empty line after a line break does count.
    EXPECT_EQ(Measure("", 100).height, 0.0f);
}

TEST_F(TextMeasureTest, PreferredHeightGrowsWithWrappedLines) {
    const std::string text = "The quick brown fox jumps over the lazy dog again and again";
    float full = Measure(text, 0).width;
    float lineHeight = Measure("x", 0).height;
    int previousLines = 0;
    // Starts one pixel wider than the text, so that rounding can't wrap it, then narrows step by
    // step. Each width must give more lines than the last; starting the count at 0 lets the single
    // line pass.
    for (float width : {full + 1.0f, full / 2.0f, full / 4.0f, full / 8.0f}) {
        auto m = Measure(text, width);
        EXPECT_GT(m.lineCount, previousLines) << width;
        // Height is exactly lines times line height, with no extra space between or around them.
        EXPECT_NEAR(m.height, m.lineCount * lineHeight, 1e-3f);
        EXPECT_LE(m.width, width + 1e-3f);
        previousLines = m.lineCount;
    }
    EXPECT_EQ(Measure(text, full + 1.0f).lineCount, 1);
    // A single word wider than the rectangle is split between characters.
    float wordWidth = Measure("Incomprehensibilities", 0).width;
    // The word is 2.5 rectangles wide, so two lines can't hold it; the spare half of the third
    // takes up the room lost where a character doesn't fit at a line's end.
    EXPECT_EQ(Measure("Incomprehensibilities", wordWidth / 2.5f).lineCount, 3);
    // Newlines always break; a trailing one adds an empty line.
    EXPECT_EQ(Measure("a\nb", 1000).lineCount, 2);
    EXPECT_EQ(Measure("a\n", 1000).lineCount, 2);
}

TEST_F(TextMeasureTest, TagsTakeNoRoomAndSizeTagsRaiseTheirLine) {
    // Pairs of tags with nothing between them must add no width either.
    EXPECT_NEAR(
            Measure("<b></b>plain<color=red></color>", 0).width, Measure("plain", 0).width, 1e-3f);
    // One line with sizes 30 and 60 takes the height of the larger, about 69.84 px, not an
    // average.
    auto mixed = Measure("small <size=60>BIG</size>", 0, 30);
    EXPECT_NEAR(mixed.height, Measure("x", 0, 60).height, 1e-3f);
    // Bold text is measured with the bold face, which is wider.
    EXPECT_GT(Measure("<b>wide</b>", 0).width, Measure("wide", 0).width);
}

TEST_F(TextMeasureTest, BadInputIsMeasuredNotCrashed) {
    // Must exist before the bad font is requested, or the message checked below would not be
    // captured.
    testsupport::ScopedLogCapture capture;
    // 0xFF and 0xFE never occur in UTF-8, and 0xC3 is a lead byte with nothing after it.
    EXPECT_EQ(Measure("\xff\xfe\xc3", 100).lineCount, 1);
    platform::ui::Font missing{"Missing", "/nonexistent/font.ttf", "", "", ""};
    TextLayoutRequest request;
    request.text = "fallback";
    request.font = &missing;
    request.fontSize = 30;
    // A font that can't be loaded falls back to the measurer's own, so the width equals that of a
    // request without a font.
    EXPECT_NEAR(measurer->Measure(request).width, Measure("fallback", 0).width, 1e-3f);
    EXPECT_TRUE(capture.sink().Contains("failed to load font '/nonexistent/font.ttf'"));
    // Create reports the same font as an error: a measurer needs a font that loads, while a single
    // request can fall back.
    EXPECT_FALSE(FreeTypeTextMeasurer::Create(missing).ok());
}

TEST_F(TextMeasureTest, LayoutPlacesGlyphsOnTheMeasuredLines) {
    TextLayoutRequest request;
    request.text = "alpha beta <color=red>gamma</color> delta";
    request.fontSize = 30;
    // Wide enough for either pair of words but not for three, so the only possible break is
    // between "beta" and "gamma". The extra pixel absorbs rounding.
    request.wrapWidth =
            std::max(Measure("alpha beta", 0).width, Measure("gamma delta", 0).width) + 1.0f;
    // Spans y from -200 to 200 with y pointing up, so the top edge the first line hangs from is at
    // 200.
    platform::Rect rect{-100, -200, request.wrapWidth, 400};
    auto metrics = measurer->Measure(request);
    auto layout = measurer->Layout(
            request, rect, platform::ui::TextAnchor::UPPER_LEFT, platform::ui::COLOR_BLACK);
    EXPECT_EQ(layout.metrics.lineCount, metrics.lineCount);
    EXPECT_EQ(metrics.lineCount, 2);
    // Spaces and tags produce no glyphs: 5 + 4 + 5 + 5 = 19. This also makes index 9 the first
    // letter of "gamma".
    ASSERT_EQ(layout.glyphs.size(), std::string("alphabetagammadelta").size());
    // Line 1 starts at the left edge below the top; line 2 one line height lower, at the word.
    const auto& first = layout.glyphs.front();
    EXPECT_EQ(first.codePoint, U'a');
    EXPECT_NEAR(first.origin.x, -100.0f, 1e-4f);
    EXPECT_LT(first.origin.y, 200.0f);
    const auto& g = layout.glyphs[9];  // 'g' of gamma begins line 2
    EXPECT_EQ(g.codePoint, U'g');
    EXPECT_NEAR(g.origin.x, -100.0f, 1e-4f);
    EXPECT_NEAR(first.origin.y - g.origin.y, Measure("x", 0).height, 1e-3f);
    // The tag's colour wins over the base colour passed to Layout, and text outside the tag keeps
    // the base.
    EXPECT_EQ(g.color, platform::Color(1, 0, 0, 1));
    EXPECT_EQ(first.color, platform::ui::COLOR_BLACK);

    // Centred and lower alignment move the same lines.
    auto centred = measurer->Layout(
            request, rect, platform::ui::TextAnchor::LOWER_CENTER, platform::ui::COLOR_BLACK);
    float lineWidth = Measure("gamma delta", 0).width;
    // Centring puts half of the line's unused width on its left.
    EXPECT_NEAR(centred.glyphs[9].origin.x, -100.0f + (rect.width - lineWidth) * 0.5f, 1e-3f);
    // Lower alignment moves the whole block down by the unused height: 400 minus two lines of
    // about 34.92 leaves roughly 330.2.
    EXPECT_NEAR(centred.glyphs[9].origin.y - g.origin.y, -(400.0f - metrics.height), 1e-3f);

    // A rectangle one line high keeps only the first line when truncating.
    platform::Rect low{0, 0, request.wrapWidth, metrics.height / 2.0f};
    // Truncating is what Layout does when no vertical mode is passed; half the two-line height has
    // room for one line.
    EXPECT_EQ(measurer->Layout(request, low, platform::ui::TextAnchor::UPPER_LEFT,
                              platform::ui::COLOR_BLACK)
                      .metrics.lineCount,
            1);
    // With overflow the second line is kept although it lies outside the rectangle.
    EXPECT_EQ(measurer->Layout(request, low, platform::ui::TextAnchor::UPPER_LEFT,
                              platform::ui::COLOR_BLACK, platform::ui::VerticalWrapMode::OVERFLOW)
                      .metrics.lineCount,
            2);
}

TEST_F(TextMeasureTest, LabelPreferredHeightWrapsAtItsRectangle) {
    // A local scene, so it is destroyed before the fixture's measurer that it points to.
    engine::scene::SceneRuntime scene({.text = measurer.get()});
    auto& go = scene.CreateUIObject("UserInfo_Intro");
    auto& label = go.AddComponent<platform::ui::Text>();
    label.SetFontSize(30);
    label.SetText("A profile text long enough to need several lines in a narrow label");
    go.rectTransform()->SetSizeDelta({2000, 50});
    float oneLine = label.preferredHeight();
    go.rectTransform()->SetSizeDelta({300, 50});
    // Narrowing the rectangle changes the answer at once, without a frame in between.
    float wrapped = label.preferredHeight();
    EXPECT_GE(wrapped, 3.0f * oneLine - 1e-3f);
    // Horizontal overflow stops wrapping, so the same narrow rectangle reports a single line
    // again.
    label.SetHorizontalOverflow(platform::ui::HorizontalWrapMode::OVERFLOW);
    EXPECT_NEAR(label.preferredHeight(), oneLine, 1e-3f);
}

}  // namespace
