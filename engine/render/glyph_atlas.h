// Glyphs rasterised with FreeType into one texture that the canvas renderer samples.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/status.h"
#include "platform/gfx/texture_device.h"
#include "platform/gfx/unique_handles.h"

namespace engine::render {

/// Where a glyph sits in the atlas and how to place it: the bitmap's offset from the pen
/// position on the baseline (px, y up, to the bitmap's lower-left corner), its size (px) and
/// its texture coordinates. An empty glyph (a space) has zero size.
struct AtlasGlyph {
    float left = 0.0f;
    float bottom = 0.0f;
    int width = 0;
    int height = 0;
    platform::Vector2 uvMin{0.0f};
    platform::Vector2 uvMax{0.0f};
};

/// A cache of rendered glyphs in an RGBA8 texture (white, coverage in alpha), packed in shelves.
/// Glyphs are keyed by font file, glyph index and pixel size; faces load on first use. When the
/// texture is full it is cleared and refilled (`generation()` changes, so callers drop what they
/// hold from before). Pixels reach the texture in Flush(). Main thread; the device must outlive
/// the atlas.
class GlyphAtlas {
public:
    static constexpr int SIZE = 1024;
    /// Larger glyphs are drawn at this size and scaled up.
    static constexpr int MAX_PIXEL_SIZE = 160;

    static Expected<std::unique_ptr<GlyphAtlas>> Create(platform::gfx::TextureDevice& device);
    ~GlyphAtlas();
    GlyphAtlas(const GlyphAtlas&) = delete;
    GlyphAtlas& operator=(const GlyphAtlas&) = delete;

    /// The glyph at `pixelSize` (clamped to 1 ... MAX_PIXEL_SIZE). NOT_FOUND when the font file
    /// cannot be read or the glyph cannot be rendered.
    Expected<AtlasGlyph> Find(const std::string& fontFile, unsigned glyphIndex, int pixelSize);

    /// Writes new glyph pixels to the texture.
    void Flush();

    platform::gfx::TextureHandle texture() const { return texture_.get(); }
    std::uint32_t generation() const { return generation_; }
    std::size_t glyphCount() const { return glyphs_.size(); }

private:
    struct Key {
        const void* face;
        unsigned glyph;
        int size;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<const void*>()(k.face) ^
                    (std::size_t(k.glyph) * 0x9E3779B97F4A7C15ull) ^ (std::size_t(k.size) << 20);
        }
    };

    explicit GlyphAtlas(platform::gfx::TextureDevice& device);
    void* FaceFor(const std::string& file);
    void Reset();
    bool Place(int width, int height, int& x, int& y);

    platform::gfx::TextureDevice& device_;
    void* library_ = nullptr;                       // FT_Library
    std::unordered_map<std::string, void*> faces_;  // FT_Face, null when the file failed
    std::unordered_map<Key, AtlasGlyph, KeyHash> glyphs_;
    platform::gfx::UniqueTexture texture_;
    std::vector<std::uint8_t> pixels_;  // RGBA, rows bottom to top like the texture
    bool dirty_ = false;
    int shelfX_ = 0, shelfY_ = 0, shelfHeight_ = 0;
    std::uint32_t generation_ = 0;
};

}  // namespace engine::render
