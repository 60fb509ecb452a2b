// Pictures in memory for capture: 8-bit RGBA, rows bottom to top, and the logo stamp.
#include "capture/rgba_image.h"

#include <algorithm>

namespace capture {

// Filling and blending both work on plain bytes, and a negative width or height becomes 0, so such
// a picture has no bytes and CombineTexture returns before reading a pixel.
RgbaImage::RgbaImage(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
        : width(std::max(w, 0)), height(std::max(h, 0)) {
    // Widening to size_t before multiplying keeps the byte count of a large picture from
    // overflowing int.
    rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r;
        rgba[i + 1] = g;
        rgba[i + 2] = b;
        rgba[i + 3] = a;
    }
}

RgbaImage& CombineTexture(RgbaImage& background, const RgbaImage& logo, Vector2Int offset) {
    if (background.empty() || logo.empty()) return background;
    const int ox = std::max(offset.x, 0);
    const int oy = std::max(offset.y, 0);
    for (int j = 0; j < logo.height; ++j) {
        const int y = std::min(j + oy, background.height - 1);
        for (int i = 0; i < logo.width; ++i) {
            const int x = std::min(i + ox, background.width - 1);
            const std::uint8_t* source = logo.Pixel(i, j);
            std::uint8_t* target = background.Pixel(x, y);
            const float a = static_cast<float>(source[3]) / 255.0f;
            for (int c = 0; c < 3; ++c) {
                const float value = a * static_cast<float>(source[c]) +
                        (1.0f - a) * static_cast<float>(target[c]);
                // Adding 0.5 makes the cast round to nearest instead of down: logo 200 at alpha
                // 128 over background 100 gives 150.2, stored as 150.
                target[c] = static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
            }
            target[3] = 255;
        }
    }
    return background;
}

}  // namespace capture
