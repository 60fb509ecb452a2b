// Pictures in memory for capture: 8-bit RGBA, rows bottom to top, and the logo stamp.
#pragma once

#include <cstdint>
#include <vector>

namespace capture {

/// An 8-bit RGBA picture held in memory, rows bottom to top as textures store them, so pixel
/// (x, y) counts from the bottom-left corner. Value type.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  ///< width × height × 4 bytes

    RgbaImage() = default;
    /// A picture of the given size filled with one colour.
    RgbaImage(int w, int h, std::uint8_t r = 0, std::uint8_t g = 0, std::uint8_t b = 0,
            std::uint8_t a = 255);

    bool empty() const { return width <= 0 || height <= 0; }
    std::uint8_t* Pixel(int x, int y) {
        return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
    const std::uint8_t* Pixel(int x, int y) const {
        return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

/// A pixel offset (x, y) from the bottom-left corner.
struct Vector2Int {
    int x = 0;
    int y = 0;
};

/// Stamps `logo` into `background`: every logo pixel (i, j) is blended by its alpha a into the
/// background pixel (min(i + offset.x, width − 1), min(j + offset.y, height − 1)) as
/// a × logo + (1 − a) × background for red, green and blue, with alpha 1; parts of the logo
/// past the right or top edge land in the last column or row. Negative offsets count as 0.
/// Returns `background`. An empty background or logo is left as it is.
RgbaImage& CombineTexture(RgbaImage& background, const RgbaImage& logo, Vector2Int offset);

}  // namespace capture
