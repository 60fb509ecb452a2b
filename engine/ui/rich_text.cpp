// Rich text tag parser.
#include "engine/ui/rich_text.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace engine::ui {
namespace {

// Turns text with inline tags into runs that each carry one style. ParseRichText looks for '<',
// passes the inside of each bracket pair to ParseTag, and tracks the open tags from which the
// style of the next run is computed. ParseTag judges a single tag on its own; whether a closing
// tag has an open partner is decided by the scanner. Runs are views into the caller's text, which
// must outlive them. StripRichText goes through the same parse, so it removes the same tags that
// styling recognises.
enum class TagKind { BOLD, ITALIC, SIZE, COLOR, MATERIAL, LINK };

// The kind tells which value counts: size for an opening SIZE tag, color for an opening COLOR tag.
// Closing tags leave both at their defaults.
struct Tag {
    TagKind kind;
    bool closing = false;
    float size = 0.0f;
    platform::Color color{0.0f};
};

struct NamedColor {
    std::string_view name;
    platform::Color color;
};

// Names match exactly, so "Red" is not found. The array length must follow the list: too many
// entries do not compile, too few leave entries with empty names.
constexpr std::array<NamedColor, 21> NAMED_COLORS{{
        {"aqua", {0, 1, 1, 1}},
        {"black", {0, 0, 0, 1}},
        {"blue", {0, 0, 1, 1}},
        {"brown", {0.647f, 0.165f, 0.165f, 1}},
        {"cyan", {0, 1, 1, 1}},
        {"darkblue", {0, 0, 0.627f, 1}},
        {"fuchsia", {1, 0, 1, 1}},
        {"green", {0, 0.502f, 0, 1}},
        {"grey", {0.502f, 0.502f, 0.502f, 1}},
        {"gray", {0.502f, 0.502f, 0.502f, 1}},
        {"lightblue", {0.678f, 0.847f, 0.902f, 1}},
        {"lime", {0, 1, 0, 1}},
        {"magenta", {1, 0, 1, 1}},
        {"maroon", {0.502f, 0, 0, 1}},
        {"navy", {0, 0, 0.502f, 1}},
        {"olive", {0.502f, 0.502f, 0, 1}},
        {"orange", {1, 0.647f, 0, 1}},
        {"purple", {0.502f, 0, 0.502f, 1}},
        {"red", {1, 0, 0, 1}},
        {"silver", {0.753f, 0.753f, 0.753f, 1}},
        {"white", {1, 1, 1, 1}},
}};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<float> ParseSize(std::string_view value) {
    if (value.size() > 2 && value.substr(value.size() - 2) == "px") {
        value.remove_suffix(2);
    }
    float size = 0.0f;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
    // The end check rejects trailing characters, as in "12abc". Writing !(size > 0) instead of
    // size <= 0 also turns away NaN, which from_chars can produce, and the upper bound excludes
    // infinity.
    if (error != std::errc() || end != value.data() + value.size() || !(size > 0.0f) ||
            size > 10000.0f) {
        return std::nullopt;
    }
    return size;
}

// Parses the inside of <...>; nothing when it is not a recognised tag.
std::optional<Tag> ParseTag(std::string_view body) {
    // The kind is only a placeholder until a name matches.
    Tag tag{TagKind::BOLD};
    if (!body.empty() && body.front() == '/') {
        tag.closing = true;
        body.remove_prefix(1);
    }
    std::size_t eq = body.find('=');
    // Without '=' eq is npos, and substr then takes the whole body as the name.
    std::string_view name = body.substr(0, eq);
    // Longer names such as "a hrefx" are turned away here, so the prefix test further down accepts
    // only "a href" itself.
    if (name.starts_with("a href") && name.size() > 6) return std::nullopt;
    std::string_view value =
            eq == std::string_view::npos ? std::string_view() : body.substr(eq + 1);
    bool hasValue = eq != std::string_view::npos;
    if (tag.closing && hasValue) return std::nullopt;
    if (name == "b" || name == "i") {
        if (hasValue) return std::nullopt;
        tag.kind = name == "b" ? TagKind::BOLD : TagKind::ITALIC;
        return tag;
    }
    if (name == "size") {
        tag.kind = TagKind::SIZE;
        if (tag.closing) return tag;
        auto size = ParseSize(value);
        if (!size) return std::nullopt;
        tag.size = *size;
        return tag;
    }
    if (name == "color") {
        tag.kind = TagKind::COLOR;
        if (tag.closing) return tag;
        auto color = ParseColor(value);
        if (!color) return std::nullopt;
        tag.color = *color;
        return tag;
    }
    // Links (<a href="...">…</a>) show their text; the label's own handler opens the address.
    if ((!tag.closing && name.starts_with("a href")) || (tag.closing && name == "a")) {
        tag.kind = TagKind::LINK;
        return tag;
    }
    if (name == "material") {
        tag.kind = TagKind::MATERIAL;
        if (tag.closing) return tag;
        // The number is parsed only to validate it, since Tag has no field for it; "<material=x>"
        // stays literal text.
        int index = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), index);
        if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
            return std::nullopt;
        }
        return tag;
    }
    return std::nullopt;
}

}  // namespace

std::optional<platform::Color> ParseColor(std::string_view value) {
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    if (value.empty()) return std::nullopt;
    if (value.front() != '#') {
        for (const auto& named : NAMED_COLORS) {
            if (named.name == value) return named.color;
        }
        return std::nullopt;
    }
    value.remove_prefix(1);
    std::size_t n = value.size();
    if (n != 3 && n != 4 && n != 6 && n != 8) return std::nullopt;
    // The length alone selects the form: "f80" is three channels of one digit, "ff8000" three
    // channels of two.
    int digitsPerChannel = n <= 4 ? 1 : 2;
    int channels = static_cast<int>(n) / digitsPerChannel;
    // Alpha starts at 1, so the forms with three channels come out opaque.
    platform::Color color{0.0f, 0.0f, 0.0f, 1.0f};
    for (int c = 0; c < channels; ++c) {
        int v = 0;
        for (int d = 0; d < digitsPerChannel; ++d) {
            int digit = HexDigit(value[static_cast<std::size_t>(c * digitsPerChannel + d)]);
            if (digit < 0) return std::nullopt;
            v = v * 16 + digit;
        }
        // Multiplying by 17 repeats the digit: 8 becomes 136, the same as hex 88, and f becomes
        // 255.
        if (digitsPerChannel == 1) v *= 17;
        color[c] = static_cast<float>(v) / 255.0f;
    }
    return color;
}

std::vector<TextRun> ParseRichText(
        std::string_view text, const RichTextStyle& base, bool richText) {
    std::vector<TextRun> runs;
    if (!richText) {
        if (!text.empty()) runs.push_back({text, base});
        return runs;
    }
    // Open tags per kind, innermost last.
    std::vector<float> sizes;
    std::vector<platform::Color> colors;
    // Counters are enough for these kinds because they have no earlier value to restore, unlike
    // sizes and colours. As each kind is tracked separately, tags may overlap: in
    // "<b><i>x</b>y</i>" the y is italic only.
    int bold = 0;
    int italic = 0;
    int material = 0;
    int links = 0;
    auto current = [&] {
        RichTextStyle style = base;
        if (!sizes.empty()) style.size = sizes.back();
        if (!colors.empty()) style.color = colors.back();
        // The base style is combined in, so closing tags cannot switch off a bold or italic base.
        style.bold = base.bold || bold > 0;
        style.italic = base.italic || italic > 0;
        return style;
    };
    std::size_t runStart = 0;
    std::size_t i = 0;
    // Emits the text since the last tag in the style of the tags open right now, so it has to run
    // before a tag changes that state. An empty stretch, as between two adjacent tags, gives no
    // run.
    auto flush = [&](std::size_t end) {
        if (end > runStart) runs.push_back({text.substr(runStart, end - runStart), current()});
    };
    while (i < text.size()) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        std::size_t close = text.find('>', i + 1);
        // Without another '>' no later tag can be complete, so the final flush takes the rest as
        // text.
        if (close == std::string_view::npos) break;
        std::optional<Tag> tag = ParseTag(text.substr(i + 1, close - i - 1));
        // A closing tag applies only if its kind is open. This also guards the pop_back calls
        // below, which are undefined on an empty vector.
        bool applies = tag.has_value();
        if (applies && tag->closing) {
            switch (tag->kind) {
                case TagKind::BOLD:
                    applies = bold > 0;
                    break;
                case TagKind::ITALIC:
                    applies = italic > 0;
                    break;
                case TagKind::SIZE:
                    applies = !sizes.empty();
                    break;
                case TagKind::COLOR:
                    applies = !colors.empty();
                    break;
                case TagKind::MATERIAL:
                    applies = material > 0;
                    break;
                case TagKind::LINK:
                    applies = links > 0;
                    break;
            }
        }
        // Only one character is skipped, so in "<<b>" the second bracket is still tried as a tag.
        // runStart stays put, which keeps the literal bracket in the surrounding run.
        if (!applies) {
            ++i;  // literal '<'
            continue;
        }
        flush(i);
        switch (tag->kind) {
            case TagKind::BOLD:
                bold += tag->closing ? -1 : 1;
                break;
            case TagKind::ITALIC:
                italic += tag->closing ? -1 : 1;
                break;
            case TagKind::MATERIAL:
                material += tag->closing ? -1 : 1;
                break;
            case TagKind::LINK:
                links += tag->closing ? -1 : 1;
                break;
            case TagKind::SIZE:
                if (tag->closing) {
                    sizes.pop_back();
                } else {
                    sizes.push_back(tag->size);
                }
                break;
            case TagKind::COLOR:
                if (tag->closing) {
                    colors.pop_back();
                } else {
                    colors.push_back(tag->color);
                }
                break;
        }
        i = close + 1;
        runStart = i;
    }
    flush(text.size());
    return runs;
}

std::string StripRichText(std::string_view text) {
    std::string out;
    for (const TextRun& run : ParseRichText(text, RichTextStyle{})) out.append(run.text);
    return out;
}

}  // namespace engine::ui
