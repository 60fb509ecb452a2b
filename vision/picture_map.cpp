// Pictures of model outputs: row order and the upload into a reused texture.
#include "vision/picture_map.h"

#include <algorithm>

namespace vision {

// Reverses the row order and leaves the pixels within a row alone. The input must hold height full
// rows, because the copy does not check its length.
platform::gfx::Image ImageFromTopRows(
        int width, int height, const std::vector<std::uint8_t>& rgbaTopDown) {
    platform::gfx::Image image{width, height, platform::gfx::TextureFormat::RGBA8,
            std::vector<std::uint8_t>(rgbaTopDown.size())};
    const std::size_t row = image.RowBytes();
    for (int y = 0; y < height; ++y) {
        // With height 3, source row 0 lands in row 2 and row 1 stays in place.
        std::copy_n(rgbaTopDown.begin() + static_cast<std::ptrdiff_t>(row * y), row,
                image.pixels.begin() + static_cast<std::ptrdiff_t>(row * (height - 1 - y)));
    }
    return image;
}

void UploadImage(platform::gfx::TextureDevice& textures, platform::gfx::TextureHandle& texture,
        const platform::gfx::Image& image) {
    // The new handle goes back through the reference, so later calls reuse the texture at its
    // first size.
    if (!texture.valid()) {
        texture = textures.CreateTexture(
                platform::gfx::TextureDesc::Texture(image.width, image.height));
    }
    textures.WritePixels(texture, std::as_bytes(std::span(image.pixels)));
}

}  // namespace vision
