// Text labels, and the measuring service that gives their preferred size from font metrics.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/scene/component.h"
#include "platform/scene/game_object.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/graphic.h"
#include "platform/ui/ui_types.h"

namespace platform::ui {

/// What to measure: the text with the label's settings.
struct TextLayoutRequest {
    std::string_view text;
    /// Null: the measurer's default font.
    const Font* font = nullptr;
    /// Font size in canvas units (pixels at scale 1).
    int fontSize = 14;
    FontStyle fontStyle = FontStyle::NORMAL;
    /// Interpret <b>, <i>, <size=..>, <color=..> and <material=..> tags (they take no space).
    bool richText = true;
    /// Wrap lines at word boundaries to `wrapWidth` (words longer than the width are split).
    bool wrap = true;
    float wrapWidth = 0.0f;
    /// Line height multiplier.
    float lineSpacing = 1.0f;
};

/// The measured size of laid-out text.
struct TextMetrics {
    /// Width of the longest line.
    float width = 0.0f;
    /// Sum of the line heights (each line as high as its largest font size, times spacing).
    float height = 0.0f;
    int lineCount = 0;
};

/// Lays text out with real font metrics. Given to the scene by the composition root
/// (SceneContext::text); main thread only. A font file that cannot be read falls back to the
/// default font and logs a warning once.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual TextMetrics Measure(const TextLayoutRequest& request) const = 0;
};

/// A text label. Rich text tags are interpreted when `supportRichText` is on. Preferred sizes
/// come from the TextMeasurer of the scene's context (a missing one is a wiring error and
/// aborts).
///
///     auto& name = *UserInfo_name.GetComponent<platform::ui::Text>();
///     name.SetText(user.username);
///     float h = name.preferredHeight();   // wraps at the label's width
///     name.gameObject().rectTransform()->SetSizeWithCurrentAnchors(1, h);
class Text : public Cloneable<Text, Graphic> {
public:
    const std::string& text() const { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }
    const std::shared_ptr<const Font>& font() const { return font_; }
    void SetFont(std::shared_ptr<const Font> font) { font_ = std::move(font); }
    int fontSize() const { return fontSize_; }
    void SetFontSize(int size) { fontSize_ = size; }
    FontStyle fontStyle() const { return fontStyle_; }
    void SetFontStyle(FontStyle style) { fontStyle_ = style; }
    TextAnchor alignment() const { return alignment_; }
    void SetAlignment(TextAnchor alignment) { alignment_ = alignment; }
    bool supportRichText() const { return richText_; }
    void SetSupportRichText(bool rich) { richText_ = rich; }
    HorizontalWrapMode horizontalOverflow() const { return horizontalOverflow_; }
    void SetHorizontalOverflow(HorizontalWrapMode mode) { horizontalOverflow_ = mode; }
    VerticalWrapMode verticalOverflow() const { return verticalOverflow_; }
    void SetVerticalOverflow(VerticalWrapMode mode) { verticalOverflow_ = mode; }
    float lineSpacing() const { return lineSpacing_; }
    void SetLineSpacing(float spacing) { lineSpacing_ = spacing; }

    /// Width of the text on one line per paragraph (no wrapping).
    float preferredWidth() const { return Measure(false, 0.0f).width; }
    /// Height of the text wrapped at the label's current width (when wrapping is on).
    float preferredHeight() const {
        const RectTransform* rect = gameObject().rectTransform();
        float width = rect ? rect->rect().width : 0.0f;
        return Measure(horizontalOverflow_ == HorizontalWrapMode::WRAP, width).height;
    }
    /// Full metrics for a given wrapping width.
    TextMetrics Measure(bool wrap, float width) const {
        TextLayoutRequest request;
        request.text = text_;
        request.font = font_.get();
        request.fontSize = fontSize_;
        request.fontStyle = fontStyle_;
        request.richText = richText_;
        request.wrap = wrap;
        request.wrapWidth = width;
        request.lineSpacing = lineSpacing_;
        TextMeasurer* measurer = gameObject().sceneManager().context().text;
        if (!measurer) MissingTextMeasurer();
        return measurer->Measure(request);
    }

private:
    // A label measured in a scene whose context has no text measurer: a wiring bug.
    [[noreturn]] static void MissingTextMeasurer() {
        std::fprintf(stderr, "a label was measured in a scene without a text measurer\n");
        std::abort();
    }

    std::string text_;
    std::shared_ptr<const Font> font_;
    int fontSize_ = 14;
    FontStyle fontStyle_ = FontStyle::NORMAL;
    TextAnchor alignment_ = TextAnchor::UPPER_LEFT;
    bool richText_ = true;
    HorizontalWrapMode horizontalOverflow_ = HorizontalWrapMode::WRAP;
    VerticalWrapMode verticalOverflow_ = VerticalWrapMode::TRUNCATE;
    float lineSpacing_ = 1.0f;
};

}  // namespace platform::ui
