// Rich text tags of labels: parsed into runs of styled text, or stripped for measuring.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scene/math.h"

namespace engine::ui {

/// The style a run of text is drawn in.
struct RichTextStyle {
    float size = 14.0f;
    bool bold = false;
    bool italic = false;
    platform::Color color{1.0f, 1.0f, 1.0f, 1.0f};
};

/// A piece of the source text (a view into it) with one style.
struct TextRun {
    std::string_view text;
    RichTextStyle style;
};

/// Splits `text` into styled runs. Recognised tags: <b> </b>, <i> </i>, <size=N> </size>
/// (N in units, > 0), <color=C> </color> (C a name such as "red" or #RGB, #RGBA, #RRGGBB,
/// #RRGGBBAA, optionally in double quotes), <material=N> </material> (no effect on layout).
/// Tags nest; a closing tag with no open tag of its kind, an unknown tag or a malformed
/// value is kept as literal text, like a '<' without a '>'. Adjacent runs of equal style
/// may stay separate. With `richText` false the whole text is one run.
std::vector<TextRun> ParseRichText(
        std::string_view text, const RichTextStyle& base, bool richText = true);

/// The text without its recognised tags.
std::string StripRichText(std::string_view text);

/// A colour value of a <color=...> tag, or nothing when it is not one.
std::optional<platform::Color> ParseColor(std::string_view value);

}  // namespace engine::ui
