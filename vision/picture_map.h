// Carrying per-pixel model outputs back onto the source picture.
#pragma once

#include <cstdint>
#include <vector>

#include "ml/resize_options.h"
#include "platform/gfx/graphics_types.h"
#include "platform/gfx/texture_device.h"

namespace vision {

/// Samples a model-region grid (`width` × `height`, row 0 = the region's top) at every pixel
/// of a `pictureWidth` × `pictureHeight` picture (row 0 = the picture's top), nearest
/// neighbour, through the texture rectangle that `options` gave the picture. Picture pixels
/// that the model region did not cover take `outside`.
template <typename T>
std::vector<T> MapToPicture(const std::vector<T>& grid, int width, int height,
        const ml::ResizeOptions& options, int pictureWidth, int pictureHeight, T outside) {
    const platform::Vector4 st = ml::GetTextureST(pictureWidth, pictureHeight, options);
    std::vector<T> out(static_cast<std::size_t>(pictureWidth) * pictureHeight, outside);
    for (int py = 0; py < pictureHeight; ++py) {
        // Texture coordinates of the pixel centre, y up; then the model-region point.
        const float v = 1.0f - (static_cast<float>(py) + 0.5f) / static_cast<float>(pictureHeight);
        const float my = (v - st.w) / st.y;
        if (my < 0.0f || my >= 1.0f) continue;
        const int gy = static_cast<int>((1.0f - my) * static_cast<float>(height));
        if (gy < 0 || gy >= height) continue;
        for (int px = 0; px < pictureWidth; ++px) {
            const float u = (static_cast<float>(px) + 0.5f) / static_cast<float>(pictureWidth);
            const float mx = (u - st.z) / st.x;
            if (mx < 0.0f || mx >= 1.0f) continue;
            const int gx = static_cast<int>(mx * static_cast<float>(width));
            out[static_cast<std::size_t>(py) * pictureWidth + px] =
                    grid[static_cast<std::size_t>(gy) * width + gx];
        }
    }
    return out;
}

/// An RGBA picture (rows bottom to top, like textures) of `rgbaTopDown`, whose rows run from
/// the top.
platform::gfx::Image ImageFromTopRows(
        int width, int height, const std::vector<std::uint8_t>& rgbaTopDown);

/// Writes `image` into `texture`, first creating it at the image's size when it is not valid.
void UploadImage(platform::gfx::TextureDevice& textures, platform::gfx::TextureHandle& texture,
        const platform::gfx::Image& image);

}  // namespace vision
