// PNG and JPEG encoding and decoding of pictures, and the texture helpers built on them.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/gfx/graphics_types.h"
#include "platform/gfx/texture_device.h"

namespace platform::gfx {

/// Bytes that are not a picture the codec can read (truncated, corrupt, unknown format, too
/// large). what() says why.
class ImageDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// PNG and JPEG codec. Pictures are `Image`s (rows bottom to top, like textures); RGBA8, RGB8
/// and R8 are encoded (float formats are refused with std::invalid_argument).
///
/// Threading: any thread; the implementation keeps no state between calls.
///
///     platform::gfx::ImageCodec& codec = services.codec;  // given by the composition root
///     std::vector<uint8_t> jpeg = codec.EncodeJpeg(picture);       // quality 75
///     platform::gfx::Image back = codec.Decode(jpeg);              // RGBA8
class ImageCodec {
public:
    static constexpr int DEFAULT_JPEG_QUALITY = 75;

    virtual ~ImageCodec() = default;
    virtual std::vector<std::uint8_t> EncodePng(const Image& image) = 0;
    /// `quality` 1 ... 100.
    virtual std::vector<std::uint8_t> EncodeJpeg(
            const Image& image, int quality = DEFAULT_JPEG_QUALITY) = 0;
    /// Decodes PNG or JPEG (told apart by their signatures) into RGBA8. Throws ImageDecodeError.
    virtual Image Decode(std::span<const std::uint8_t> bytes) = 0;
};

/// Reads a texture of an 8-bit format into an Image (main thread).
inline Image ReadImage(TextureDevice& device, TextureHandle texture) {
    const TextureDesc desc = device.GetTextureDesc(texture);
    if (desc.format == TextureFormat::RGBA_FLOAT || desc.format == TextureFormat::R_FLOAT) {
        throw std::invalid_argument("only 8-bit textures can be encoded");
    }
    Image image{desc.width, desc.height, desc.format, {}};
    const std::vector<std::byte> pixels = device.ReadPixels(texture);
    image.pixels.resize(pixels.size());
    std::memcpy(image.pixels.data(), pixels.data(), pixels.size());
    return image;
}

/// A new texture holding `image` (main thread).
inline TextureHandle CreateTexture(
        TextureDevice& device, const Image& image, FilterMode filter = FilterMode::BILINEAR) {
    TextureDesc desc = TextureDesc::Texture(image.width, image.height, image.format);
    desc.filter = filter;
    TextureHandle texture = device.CreateTexture(desc);
    device.WritePixels(texture, std::as_bytes(std::span(image.pixels)));
    return texture;
}

/// Encodes a texture as PNG / JPEG, and decodes bytes into a new texture (main thread).
inline std::vector<std::uint8_t> EncodeToPng(
        TextureDevice& device, ImageCodec& codec, TextureHandle texture) {
    return codec.EncodePng(ReadImage(device, texture));
}
inline std::vector<std::uint8_t> EncodeToJpeg(TextureDevice& device, ImageCodec& codec,
        TextureHandle texture, int quality = ImageCodec::DEFAULT_JPEG_QUALITY) {
    return codec.EncodeJpeg(ReadImage(device, texture), quality);
}
inline TextureHandle LoadImage(
        TextureDevice& device, ImageCodec& codec, std::span<const std::uint8_t> bytes) {
    return CreateTexture(device, codec.Decode(bytes));
}

}  // namespace platform::gfx
