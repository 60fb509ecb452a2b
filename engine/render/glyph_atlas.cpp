// Glyphs rasterised with FreeType into one texture that the canvas renderer samples.
#include "engine/render/glyph_atlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>

namespace engine::render {
namespace {

// Renders font glyphs on demand into cells of one shared texture and remembers them by face, index
// and size. Find does the work: it gets the face, looks for a cached glyph, and otherwise renders
// one, places it on a shelf and copies its coverage into pixels_. The device sees new glyphs only
// after Flush, so that must run before drawing with them. When the shelves are full, Reset empties
// everything and raises the generation, which makes earlier texture coordinates stale. The padding
// keeps a clear pixel on each side of a glyph, so filtering does not pick up a neighbour.
constexpr int PADDING = 1;

}  // namespace

GlyphAtlas::GlyphAtlas(platform::gfx::TextureDevice& device) : device_(device) {}

Expected<std::unique_ptr<GlyphAtlas>> GlyphAtlas::Create(platform::gfx::TextureDevice& device) {
    std::unique_ptr<GlyphAtlas> atlas(new GlyphAtlas(device));
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        return Internal("failed to create the glyph atlas: FreeType did not start");
    }
    // Stored at once, so the destructor frees the library if a later step throws.
    atlas->library_ = library;
    platform::gfx::TextureDesc desc = platform::gfx::TextureDesc::Texture(SIZE, SIZE);
    atlas->texture_ = platform::gfx::UniqueTexture(device, device.CreateTexture(desc));
    atlas->pixels_.assign(static_cast<std::size_t>(SIZE) * SIZE * 4, 0);
    // Also marks the atlas dirty, so the first Flush fills the new texture.
    atlas->Reset();
    return atlas;
}

GlyphAtlas::~GlyphAtlas() {
    // Faces go before the library, because FT_Done_FreeType destroys the faces it still holds.
    for (auto& [file, face] : faces_) {
        if (face) FT_Done_Face(static_cast<FT_Face>(face));
    }
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

void* GlyphAtlas::FaceFor(const std::string& file) {
    if (auto it = faces_.find(file); it != faces_.end()) return it->second;
    FT_Face face = nullptr;
    if (FT_New_Face(static_cast<FT_Library>(library_), file.c_str(), 0, &face) != 0) face = nullptr;
    // A failed load is stored as null, so a bad file is tried only once.
    faces_.emplace(file, face);
    return face;
}

void GlyphAtlas::Reset() {
    glyphs_.clear();
    std::fill(pixels_.begin(), pixels_.end(), std::uint8_t{0});
    // White everywhere so bilinear sampling at glyph edges only fades alpha.
    for (std::size_t i = 0; i < pixels_.size(); i += 4) {
        pixels_[i] = pixels_[i + 1] = pixels_[i + 2] = 255;
    }
    shelfX_ = shelfY_ = shelfHeight_ = 0;
    dirty_ = true;
    ++generation_;
}

// Fills a shelf from left to right and opens a new one above when the width runs out. A 30 x 40
// glyph takes a 32 x 42 cell: the first lands at (1, 1) and the next cell starts at x = 32.
bool GlyphAtlas::Place(int width, int height, int& x, int& y) {
    const int w = width + 2 * PADDING, h = height + 2 * PADDING;
    if (w > SIZE || h > SIZE) return false;
    if (shelfX_ + w > SIZE) {
        shelfY_ += shelfHeight_;
        shelfX_ = 0;
        shelfHeight_ = 0;
    }
    if (shelfY_ + h > SIZE) return false;
    x = shelfX_ + PADDING;
    y = shelfY_ + PADDING;
    shelfX_ += w;
    shelfHeight_ = std::max(shelfHeight_, h);
    return true;
}

Expected<AtlasGlyph> GlyphAtlas::Find(
        const std::string& fontFile, unsigned glyphIndex, int pixelSize) {
    // Clamped before the key is built, so requests for 160 and 200 px share one entry.
    const int size = std::clamp(pixelSize, 1, MAX_PIXEL_SIZE);
    auto* face = static_cast<FT_Face>(FaceFor(fontFile));
    if (!face) return NotFound("failed to load font \"" + fontFile + "\"");
    const Key key{face, glyphIndex, size};
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;

    // Sizes share one face, so the size is set again on each miss. The copy below reads one byte
    // per pixel, hence the check for grey bitmaps.
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) != 0 ||
            FT_Load_Glyph(face, glyphIndex, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0 ||
            face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
        return NotFound("failed to render glyph " + std::to_string(glyphIndex) + " of \"" +
                fontFile + "\" at " + std::to_string(size) + " px");
    }
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    AtlasGlyph glyph;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.height = static_cast<int>(bitmap.rows);
    glyph.left = static_cast<float>(face->glyph->bitmap_left);
    // bitmap_top counts up from the baseline: top 10 with height 14 gives -4, four pixels below
    // it.
    glyph.bottom = static_cast<float>(face->glyph->bitmap_top - glyph.height);
    if (glyph.width > 0 && glyph.height > 0) {
        int x = 0, y = 0;
        if (!Place(glyph.width, glyph.height, x, y)) {
            Reset();
            // Fails on an empty atlas only when a side exceeds 1022 px, the size less padding.
            if (!Place(glyph.width, glyph.height, x, y)) {
                return Status(StatusCode::OUT_OF_RANGE,
                        "failed to place glyph: " + std::to_string(glyph.width) + " x " +
                                std::to_string(glyph.height) + " px does not fit the atlas");
            }
        }
        // FreeType rows run top to bottom; the texture's run bottom to top.
        for (int row = 0; row < glyph.height; ++row) {
            const unsigned char* src =
                    bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
            // With y = 1 and height 3, row 0 goes to 3 and row 2 to 1.
            const int ty = y + glyph.height - 1 - row;
            std::uint8_t* dst = pixels_.data() + (static_cast<std::size_t>(ty) * SIZE + x) * 4;
            for (int col = 0; col < glyph.width; ++col) dst[col * 4 + 3] = src[col];
        }
        const float inv = 1.0f / static_cast<float>(SIZE);
        glyph.uvMin = {static_cast<float>(x) * inv, static_cast<float>(y) * inv};
        glyph.uvMax = {static_cast<float>(x + glyph.width) * inv,
                static_cast<float>(y + glyph.height) * inv};
        dirty_ = true;
    }
    // Stored after placing, since Reset would have erased it. Empty glyphs are cached too.
    glyphs_.emplace(key, glyph);
    return glyph;
}

void GlyphAtlas::Flush() {
    if (!dirty_) return;
    device_.WritePixels(texture_.get(), std::as_bytes(std::span(pixels_)));
    dirty_ = false;
}

}  // namespace engine::render
