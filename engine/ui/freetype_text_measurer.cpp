// FreeType-backed text measuring.
#include "engine/ui/freetype_text_measurer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <vector>

#include "engine/ui/rich_text.h"
#include "platform/log.h"

namespace engine::ui {

// One opened font file with its metrics in font units; multiplying by size / unitsPerEm gives
// pixels. The glyph caches are mutable, so const measuring calls still write to them. The
// destructor closes the FreeType face, so a Face must go before the library does.
struct FreeTypeTextMeasurer::Face {
    FT_Face face = nullptr;
    float unitsPerEm = 1.0f;
    float lineHeightUnits = 1.0f;
    float ascenderUnits = 1.0f;
    bool hasKerning = false;
    std::string file;
    mutable std::unordered_map<char32_t, std::pair<FT_UInt, float>> glyphs;  // index, advance
    mutable std::array<std::pair<FT_UInt, float>, 128> ascii{};  // the common case, no hashing
    mutable std::array<bool, 128> asciiKnown{};

    ~Face() {
        if (face) FT_Done_Face(face);
    }

    // Glyph index and advance in font units.
    std::pair<FT_UInt, float> Glyph(char32_t codePoint) const {
        if (codePoint < 128 && asciiKnown[codePoint]) return ascii[codePoint];
        auto it = glyphs.find(codePoint);
        if (it != glyphs.end()) return it->second;
        FT_UInt index = FT_Get_Char_Index(face, codePoint);
        float advance = 0.0f;
        // FT_LOAD_NO_SCALE keeps the advance in font units, so one cached value serves all font
        // sizes. A glyph that fails to load is cached with advance 0 and is not tried again.
        if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE) == 0) {
            advance = static_cast<float>(face->glyph->advance.x);
        }
        if (codePoint < 128) {
            asciiKnown[codePoint] = true;
            ascii[codePoint] = {index, advance};
        }
        return glyphs.emplace(codePoint, std::make_pair(index, advance)).first->second;
    }

    float Kerning(FT_UInt left, FT_UInt right) const {
        if (!hasKerning || left == 0 || right == 0) return 0.0f;
        FT_Vector kern{};
        if (FT_Get_Kerning(face, left, right, FT_KERNING_UNSCALED, &kern) != 0) return 0.0f;
        return static_cast<float>(kern.x);
    }
};

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one UTF-8 code point at `i` and advances `i`; bad bytes give U+FFFD.
char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
    // Needs i < s.size(). The lead byte gives the number of continuation bytes and the top bits,
    // and each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
    unsigned char c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80) return c;
    int extra = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return REPLACEMENT;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return REPLACEMENT;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return REPLACEMENT;
    return cp;
}

}  // namespace

// Filled by Shape, one entry per code point, with CR LF folded into one. Spaces and line breaks
// stay in the list, so BreakLines can describe a line as a pair of indices.
struct FreeTypeTextMeasurer::Glyph {
    char32_t codePoint;
    unsigned glyphIndex;
    const Face* face;
    float size;  // font size of the glyph's run
    platform::Color color;
    float advance;     // px, kerning with the previous glyph included
    float lineHeight;  // px of this glyph's size
    float ascent;      // px above the baseline
};

// A line: glyphs [begin, end) without trailing spaces.
struct FreeTypeTextMeasurer::Line {
    std::size_t begin = 0;
    std::size_t end = 0;
    float width = 0.0f;
    float height = 0.0f;
    float ascent = 0.0f;
};

FreeTypeTextMeasurer::FreeTypeTextMeasurer(platform::ui::Font defaultFont)
        : default_(std::move(defaultFont)) {}

FreeTypeTextMeasurer::~FreeTypeTextMeasurer() {
    // FT_Done_FreeType also destroys the faces that are still open, so the Face destructors must
    // run before it.
    faces_.clear();
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

platform::ui::Font FreeTypeTextMeasurer::DejaVuSans() {
    const std::string dir = "/usr/share/fonts/truetype/dejavu/";
    return {"DejaVu Sans", dir + "DejaVuSans.ttf", dir + "DejaVuSans-Bold.ttf",
            dir + "DejaVuSans-Oblique.ttf", dir + "DejaVuSans-BoldOblique.ttf"};
}

Expected<std::unique_ptr<FreeTypeTextMeasurer>> FreeTypeTextMeasurer::Create(
        platform::ui::Font defaultFont) {
    std::unique_ptr<FreeTypeTextMeasurer> measurer(
            new FreeTypeTextMeasurer(std::move(defaultFont)));
    RETURN_IF_ERROR(measurer->Init());
    return measurer;
}

Status FreeTypeTextMeasurer::Init() {
    FT_Library library = nullptr;
    if (FT_Error error = FT_Init_FreeType(&library)) {
        return Internal("failed to start FreeType: error " + std::to_string(error));
    }
    library_ = library;
    std::string path = default_.regularFile;
    FT_Face face = nullptr;
    if (FT_Error error = FT_New_Face(library, path.c_str(), 0, &face)) {
        return IoError(
                "failed to load font '" + path + "': FreeType error " + std::to_string(error));
    }
    FT_Done_Face(face);
    defaultFace_ = LoadFace(path);
    if (!defaultFace_) return DataLoss("failed to load font '" + path + "': not a scalable font");
    return Status::Ok();
}

// Both outcomes are remembered, a good face in faces_ and a bad path in failedFiles_, so a broken
// font is not reopened and logged for each text. Faces are held by unique_ptr, so the returned
// pointer stays valid as more are added.
const FreeTypeTextMeasurer::Face* FreeTypeTextMeasurer::LoadFace(const std::string& file) const {
    auto it = faces_.find(file);
    if (it != faces_.end()) return it->second.get();
    if (failedFiles_.count(file)) return nullptr;
    auto face = std::make_unique<Face>();
    FT_Error error = FT_New_Face(static_cast<FT_Library>(library_), file.c_str(), 0, &face->face);
    if (error || !FT_IS_SCALABLE(face->face) || face->face->units_per_EM == 0) {
        platform::LogWarning("failed to load font '" + file + "' (FreeType error " +
                std::to_string(error) + "); using the default font");
        failedFiles_[file] = true;
        return nullptr;
    }
    face->unitsPerEm = static_cast<float>(face->face->units_per_EM);
    face->lineHeightUnits = static_cast<float>(face->face->height);
    // A font may state no usable height; the replacement is ascender minus descender, where the
    // descender is normally negative: 1900 and -500 give 2400.
    if (!(face->lineHeightUnits > 0.0f)) {
        face->lineHeightUnits = static_cast<float>(face->face->ascender - face->face->descender);
    }
    face->ascenderUnits = static_cast<float>(face->face->ascender);
    face->hasKerning = FT_HAS_KERNING(face->face);
    face->file = file;
    return faces_.emplace(file, std::move(face)).first->second.get();
}

const FreeTypeTextMeasurer::Face& FreeTypeTextMeasurer::FaceFor(
        const platform::ui::Font* font, bool bold, bool italic) const {
    const platform::ui::Font& family = font ? *font : default_;
    // Tried from the closest style to the plainest: for bold italic text that is bold italic,
    // bold, italic, regular. Styles not asked for are null and files not set are empty, and both
    // are skipped. If none loads, the result is the default font's regular face, which Init has
    // made sure of.
    const std::string* files[] = {
            bold && italic ? &family.boldItalicFile : nullptr,
            bold ? &family.boldFile : nullptr,
            italic ? &family.italicFile : nullptr,
            &family.regularFile,
    };
    for (const std::string* file : files) {
        if (!file || file->empty()) continue;
        if (const Face* face = LoadFace(*file)) return *face;
    }
    return *defaultFace_;
}

// Parses the text into styled runs and gives each glyph its advance in pixels. The two out
// parameters carry the metrics of the request's base style, which BreakLines needs for lines that
// have no glyph to take a height from.
std::vector<FreeTypeTextMeasurer::Glyph> FreeTypeTextMeasurer::Shape(
        const platform::ui::TextLayoutRequest& request, platform::Color color,
        float& baseLineHeight, float& baseAscent) const {
    RichTextStyle base;
    base.size = static_cast<float>(std::max(request.fontSize, 1));
    base.bold = request.fontStyle == platform::ui::FontStyle::BOLD ||
            request.fontStyle == platform::ui::FontStyle::BOLD_AND_ITALIC;
    base.italic = request.fontStyle == platform::ui::FontStyle::ITALIC ||
            request.fontStyle == platform::ui::FontStyle::BOLD_AND_ITALIC;
    base.color = color;
    const Face& baseFace = FaceFor(request.font, base.bold, base.italic);
    baseLineHeight = base.size * baseFace.lineHeightUnits / baseFace.unitsPerEm;
    baseAscent = base.size * baseFace.ascenderUnits / baseFace.unitsPerEm;

    std::vector<Glyph> glyphs;
    glyphs.reserve(request.text.size());
    for (const TextRun& run : ParseRichText(request.text, base, request.richText)) {
        const Face& face = FaceFor(request.font, run.style.bold, run.style.italic);
        float scale = run.style.size / face.unitsPerEm;
        float lineHeight = face.lineHeightUnits * scale;
        float ascent = face.ascenderUnits * scale;
        FT_UInt previous = 0;
        std::size_t i = 0;
        while (i < run.text.size()) {
            char32_t cp = DecodeUtf8(run.text, i);
            if (cp == '\n' || cp == '\r') {
                if (cp == '\r' && i < run.text.size() && run.text[i] == '\n') ++i;
                glyphs.push_back({'\n', 0, &face, run.style.size, run.style.color, 0.0f, lineHeight,
                        ascent});
                previous = 0;
                continue;
            }
            bool tab = cp == '\t';
            // From here on a tab is a space, so BreakLines can wrap at it; only its width differs.
            // With an advance of 650 units, 2048 units per em and size 16, an unkerned space is
            // about 5.1 px and a tab four times that, about 20.3 px.
            if (tab) cp = U' ';
            auto [index, advance] = face.Glyph(cp);
            float px = tab ? 4.0f * advance * scale
                           : (advance + face.Kerning(previous, index)) * scale;
            glyphs.push_back(
                    {cp, index, &face, run.style.size, run.style.color, px, lineHeight, ascent});
            previous = index;
        }
    }
    return glyphs;
}

// Walks the glyphs word by word. Space widths collect in pendingSpaces and join the line only when
// a word follows, so trailing spaces count neither in its width nor in its range.
std::vector<FreeTypeTextMeasurer::Line> FreeTypeTextMeasurer::BreakLines(
        const std::vector<Glyph>& glyphs, const platform::ui::TextLayoutRequest& request,
        float baseLineHeight, float baseAscent) const {
    std::vector<Line> lines;
    Line line;
    float pendingSpaces = 0.0f;
    bool lineHasContent = false;
    bool afterWrap = false;  // spaces at a wrap point take no room; a paragraph's leading ones do
    auto closeLine = [&](bool wrapped, std::size_t nextBegin) {
        // No glyph has raised the height, as on the empty last line after a final line break, so
        // the base style supplies it.
        if (!(line.height > 0.0f)) {
            line.height = baseLineHeight;
            line.ascent = baseAscent;
        }
        lines.push_back(line);
        line = Line{};
        line.begin = line.end = nextBegin;
        pendingSpaces = 0.0f;
        lineHasContent = false;
        afterWrap = wrapped;
    };
    auto grow = [&](const Glyph& g) {
        line.height = std::max(line.height, g.lineHeight);
        line.ascent = std::max(line.ascent, g.ascent);
    };
    const bool wrap = request.wrap && request.wrapWidth > 0.0f;
    const float width = request.wrapWidth;
    std::size_t i = 0;
    while (i < glyphs.size()) {
        const Glyph& g = glyphs[i];
        if (g.codePoint == '\n') {
            if (!lineHasContent) grow(g);
            closeLine(false, i + 1);
            ++i;
            continue;
        }
        if (g.codePoint == ' ') {
            pendingSpaces += g.advance;
            ++i;
            continue;
        }
        std::size_t end = i;
        float wordWidth = 0.0f;
        while (end < glyphs.size() && glyphs[end].codePoint != ' ' &&
                glyphs[end].codePoint != '\n') {
            wordWidth += glyphs[end].advance;
            ++end;
        }
        // A line without content is not wrapped, so no empty line arises before a word. With a
        // width of 100, a line of 60 and a space of 5, a word of 35 fits exactly and one of 40
        // moves to the next line.
        if (wrap && lineHasContent && line.width + pendingSpaces + wordWidth > width) {
            closeLine(true, i);
        }
        if (!lineHasContent && afterWrap) {
            line.begin = i;  // drop the spaces at the wrap point
            pendingSpaces = 0.0f;
        }
        if (wrap && wordWidth > width) {
            // Split the long word between characters.
            line.width += pendingSpaces;
            for (std::size_t k = i; k < end; ++k) {
                // The first character on a line is placed even if it is wider than the limit, so a
                // very narrow width still makes progress. Five characters of 30 at width 100 give
                // a line of 90 and a line of 60.
                if (lineHasContent && line.width + glyphs[k].advance > width) closeLine(true, k);
                line.width += glyphs[k].advance;
                grow(glyphs[k]);
                lineHasContent = true;
                line.end = k + 1;
            }
        } else {
            line.width += pendingSpaces + wordWidth;
            for (std::size_t k = i; k < end; ++k) grow(glyphs[k]);
            lineHasContent = true;
            line.end = end;
        }
        pendingSpaces = 0.0f;
        i = end;
    }
    // Runs for the last line in all cases, so "a" gives one line and "a" followed by a line break
    // gives two, the second one empty.
    closeLine(false, glyphs.size());
    return lines;
}

// Shares Shape and BreakLines with Layout, so both see the same lines. Empty text returns the
// default metrics before any font is touched. The colour passed on has no influence on sizes.
platform::ui::TextMetrics FreeTypeTextMeasurer::Measure(
        const platform::ui::TextLayoutRequest& request) const {
    platform::ui::TextMetrics metrics;
    if (request.text.empty()) return metrics;
    float baseLineHeight = 0.0f;
    float baseAscent = 0.0f;
    std::vector<Glyph> glyphs = Shape(request, platform::Color(1.0f), baseLineHeight, baseAscent);
    std::vector<Line> lines = BreakLines(glyphs, request, baseLineHeight, baseAscent);
    metrics.lineCount = static_cast<int>(lines.size());
    for (const Line& l : lines) {
        metrics.width = std::max(metrics.width, l.width);
        metrics.height += l.height * request.lineSpacing;
    }
    return metrics;
}

TextLayout FreeTypeTextMeasurer::Layout(const platform::ui::TextLayoutRequest& request,
        platform::Rect rect, platform::ui::TextAnchor alignment, platform::Color color,
        platform::ui::VerticalWrapMode verticalOverflow) const {
    TextLayout layout;
    if (request.text.empty()) return layout;
    float baseLineHeight = 0.0f;
    float baseAscent = 0.0f;
    std::vector<Glyph> glyphs = Shape(request, color, baseLineHeight, baseAscent);
    std::vector<Line> lines = BreakLines(glyphs, request, baseLineHeight, baseAscent);
    float total = 0.0f;
    for (const Line& l : lines) total += l.height * request.lineSpacing;

    // Relies on the enum running row by row from the upper left: value 5 gives column 2 and row 1,
    // the right of the middle row.
    int column = static_cast<int>(alignment) % 3;  // left, centre, right
    int row = static_cast<int>(alignment) / 3;     // upper, middle, lower
    // y grows upwards, so lines start at the upper edge and step down. In a rectangle 100 high
    // with 40 of text, the middle row starts 30 below that edge and the lower row 60. Text taller
    // than the rectangle makes the difference negative and starts above the edge.
    float top = rect.y + rect.height;
    if (row == 1) top -= (rect.height - total) * 0.5f;
    if (row == 2) top -= rect.height - total;
    for (const Line& l : lines) {
        float lineHeight = l.height * request.lineSpacing;
        // The small tolerance keeps a line that misses the bottom only through rounding. As long
        // as no glyph has been placed, lines are kept, so text in a rectangle that is too small
        // still shows something.
        if (verticalOverflow == platform::ui::VerticalWrapMode::TRUNCATE &&
                top - lineHeight < rect.y - 1e-3f && !layout.glyphs.empty()) {
            break;
        }
        float x = rect.x;
        if (column == 1) x += (rect.width - l.width) * 0.5f;
        if (column == 2) x += rect.width - l.width;
        // The glyphs of a line share this baseline, set by the largest ascent, so mixed sizes line
        // up. lineSpacing does not enter here; it only changes the step to the next line.
        float baseline = top - l.ascent;
        for (std::size_t k = l.begin; k < l.end; ++k) {
            const Glyph& g = glyphs[k];
            if (g.codePoint == '\n') continue;
            // Spaces are not output but still move x. The file name goes out as a pointer into the
            // Face, so it is good only as long as this measurer lives.
            if (g.codePoint != ' ') {
                layout.glyphs.push_back(
                        {g.codePoint, g.glyphIndex, &g.face->file, g.size, g.color, {x, baseline}});
            }
            x += g.advance;
        }
        layout.metrics.width = std::max(layout.metrics.width, l.width);
        layout.metrics.height += lineHeight;
        ++layout.metrics.lineCount;
        top -= lineHeight;
    }
    return layout;
}

}  // namespace engine::ui
