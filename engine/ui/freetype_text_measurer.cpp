// FreeType-backed text measuring.
#include "engine/ui/freetype_text_measurer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <vector>

#include "engine/ui/rich_text.h"
#include "platform/log.h"

namespace engine::ui {

struct FreeTypeTextMeasurer::Face {
    FT_Face face = nullptr;
    float unitsPerEm = 1.0f;
    float lineHeightUnits = 1.0f;
    bool hasKerning = false;
    mutable std::unordered_map<char32_t, std::pair<FT_UInt, float>> glyphs;  // index, advance

    ~Face() {
        if (face) FT_Done_Face(face);
    }

    // Glyph index and advance in font units.
    std::pair<FT_UInt, float> Glyph(char32_t codePoint) const {
        auto it = glyphs.find(codePoint);
        if (it != glyphs.end()) return it->second;
        FT_UInt index = FT_Get_Char_Index(face, codePoint);
        float advance = 0.0f;
        if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE) == 0) {
            advance = static_cast<float>(face->glyph->advance.x);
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

struct Glyph {
    char32_t codePoint;
    float advance;   // px, kerning with the previous glyph included
    float lineHeight;  // px of this glyph's size
};

struct Line {
    float width = 0.0f;
    float height = 0.0f;
};

}  // namespace

FreeTypeTextMeasurer::FreeTypeTextMeasurer(platform::ui::Font defaultFont)
    : default_(std::move(defaultFont)) {}

FreeTypeTextMeasurer::~FreeTypeTextMeasurer() {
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
    std::unique_ptr<FreeTypeTextMeasurer> measurer(new FreeTypeTextMeasurer(std::move(defaultFont)));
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
        return IoError("failed to load font '" + path + "': FreeType error " + std::to_string(error));
    }
    FT_Done_Face(face);
    defaultFace_ = LoadFace(path);
    if (!defaultFace_) return DataLoss("failed to load font '" + path + "': not a scalable font");
    return Status::Ok();
}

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
    if (!(face->lineHeightUnits > 0.0f)) {
        face->lineHeightUnits =
                static_cast<float>(face->face->ascender - face->face->descender);
    }
    face->hasKerning = FT_HAS_KERNING(face->face);
    return faces_.emplace(file, std::move(face)).first->second.get();
}

const FreeTypeTextMeasurer::Face& FreeTypeTextMeasurer::FaceFor(const platform::ui::Font* font,
        bool bold, bool italic) const {
    const platform::ui::Font& family = font ? *font : default_;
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

platform::ui::TextMetrics FreeTypeTextMeasurer::Measure(
        const platform::ui::TextLayoutRequest& request) const {
    platform::ui::TextMetrics metrics;
    if (request.text.empty()) return metrics;
    RichTextStyle base;
    base.size = static_cast<float>(std::max(request.fontSize, 1));
    base.bold = request.fontStyle == platform::ui::FontStyle::BOLD ||
            request.fontStyle == platform::ui::FontStyle::BOLD_AND_ITALIC;
    base.italic = request.fontStyle == platform::ui::FontStyle::ITALIC ||
            request.fontStyle == platform::ui::FontStyle::BOLD_AND_ITALIC;
    const Face& baseFace = FaceFor(request.font, base.bold, base.italic);
    const float baseLineHeight = base.size * baseFace.lineHeightUnits / baseFace.unitsPerEm;

    // Shape: one glyph per code point with its advance in pixels.
    std::vector<Glyph> glyphs;
    glyphs.reserve(request.text.size());
    for (const TextRun& run : ParseRichText(request.text, base, request.richText)) {
        const Face& face = FaceFor(request.font, run.style.bold, run.style.italic);
        float scale = run.style.size / face.unitsPerEm;
        float lineHeight = face.lineHeightUnits * scale;
        FT_UInt previous = 0;
        std::size_t i = 0;
        while (i < run.text.size()) {
            char32_t cp = DecodeUtf8(run.text, i);
            if (cp == '\n' || cp == '\r') {
                if (cp == '\r' && i < run.text.size() && run.text[i] == '\n') ++i;
                glyphs.push_back({'\n', 0.0f, lineHeight});
                previous = 0;
                continue;
            }
            bool tab = cp == '\t';
            auto [index, advance] = face.Glyph(tab ? U' ' : cp);
            float px = (advance + face.Kerning(previous, index)) * scale;
            glyphs.push_back({tab ? U' ' : cp, tab ? 4.0f * advance * scale : px, lineHeight});
            previous = index;
        }
    }

    // Break into lines.
    std::vector<Line> lines;
    Line line;
    float pendingSpaces = 0.0f;
    bool lineHasContent = false;
    bool afterWrap = false;  // spaces at a wrap point take no room; a paragraph's leading ones do
    auto closeLine = [&](bool wrapped) {
        if (!(line.height > 0.0f)) line.height = baseLineHeight;
        lines.push_back(line);
        line = Line{};
        pendingSpaces = 0.0f;
        lineHasContent = false;
        afterWrap = wrapped;
    };
    const bool wrap = request.wrap && request.wrapWidth > 0.0f;
    const float width = request.wrapWidth;
    std::size_t i = 0;
    while (i < glyphs.size()) {
        const Glyph& g = glyphs[i];
        if (g.codePoint == '\n') {
            if (!lineHasContent) line.height = std::max(line.height, g.lineHeight);
            closeLine(false);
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
        float wordHeight = 0.0f;
        while (end < glyphs.size() && glyphs[end].codePoint != ' ' && glyphs[end].codePoint != '\n') {
            wordWidth += glyphs[end].advance;
            wordHeight = std::max(wordHeight, glyphs[end].lineHeight);
            ++end;
        }
        if (wrap && lineHasContent && line.width + pendingSpaces + wordWidth > width) closeLine(true);
        if (wrap && wordWidth > width) {
            // Split the long word between characters.
            if (lineHasContent || !afterWrap) line.width += pendingSpaces;
            pendingSpaces = 0.0f;
            for (std::size_t k = i; k < end; ++k) {
                if (lineHasContent && line.width + glyphs[k].advance > width) closeLine(true);
                line.width += glyphs[k].advance;
                line.height = std::max(line.height, glyphs[k].lineHeight);
                lineHasContent = true;
            }
        } else {
            line.width += (lineHasContent || !afterWrap ? pendingSpaces : 0.0f) + wordWidth;
            line.height = std::max(line.height, wordHeight);
            lineHasContent = true;
        }
        pendingSpaces = 0.0f;
        i = end;
    }
    closeLine(false);

    metrics.lineCount = static_cast<int>(lines.size());
    for (const Line& l : lines) {
        metrics.width = std::max(metrics.width, l.width);
        metrics.height += l.height * request.lineSpacing;
    }
    return metrics;
}

}  // namespace engine::ui
