// Capture pictures encoded and decoded through the graphics layer's PNG and JPEG codec.
#include "capture/image_codec_picture_codec.h"

#include <stdexcept>
#include <string>

namespace capture {

// Converts pictures between the capture and graphics-layer types and passes them to the borrowed
// codec. Encoding checks the picture in ToGfxImage first; decoding runs the codec first and then
// brings its result to four bytes per pixel in FromGfxImage. Both converters demand a byte count
// that matches the size, and a picture with a zero side must have no bytes.
platform::gfx::Image ToGfxImage(const RgbaImage& image) {
    const std::size_t expected = image.width > 0 && image.height > 0
            ? static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4
            : 0;
    if (image.width < 0 || image.height < 0 || image.rgba.size() != expected) {
        throw std::invalid_argument("failed to convert picture: " + std::to_string(image.width) +
                " x " + std::to_string(image.height) + " with " +
                std::to_string(image.rgba.size()) + " bytes");
    }
    return platform::gfx::Image{
            image.width, image.height, platform::gfx::TextureFormat::RGBA8, image.rgba};
}

RgbaImage FromGfxImage(const platform::gfx::Image& image) {
    // Bytes per pixel serve as the channel count, which holds for formats with one byte per
    // channel. That is why the float formats are refused below.
    const std::size_t channels = platform::gfx::BytesPerPixel(image.format);
    const std::size_t pixels = image.width > 0 && image.height > 0
            ? static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)
            : 0;
    if (image.format == platform::gfx::TextureFormat::RGBA_FLOAT ||
            image.format == platform::gfx::TextureFormat::R_FLOAT ||
            image.pixels.size() != pixels * channels) {
        throw std::invalid_argument(std::string("failed to convert picture: ") +
                platform::gfx::TextureFormatName(image.format) + " " + std::to_string(image.width) +
                " x " + std::to_string(image.height) + " with " +
                std::to_string(image.pixels.size()) + " bytes");
    }
    RgbaImage out;
    // If either side is zero or less, both become 0, so 0 x 5 turns into 0 x 0.
    out.width = pixels ? image.width : 0;
    out.height = pixels ? image.height : 0;
    if (channels == 4) {
        out.rgba = image.pixels;
        return out;
    }
    out.rgba.resize(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* in = image.pixels.data() + i * channels;
        std::uint8_t* px = out.rgba.data() + i * 4;
        // A grey byte of 90 becomes 90, 90, 90, 255, and an RGB pixel 10, 20, 30 becomes 10, 20,
        // 30, 255.
        px[0] = in[0];
        px[1] = channels == 3 ? in[1] : in[0];
        px[2] = channels == 3 ? in[2] : in[0];
        px[3] = 255;
    }
    return out;
}

std::vector<std::uint8_t> ImageCodecPictureCodec::EncodePng(const RgbaImage& image) const {
    return codec_.EncodePng(ToGfxImage(image));
}

std::vector<std::uint8_t> ImageCodecPictureCodec::EncodeJpeg(
        const RgbaImage& image, int quality) const {
    return codec_.EncodeJpeg(ToGfxImage(image), quality);
}

RgbaImage ImageCodecPictureCodec::Decode(std::span<const std::uint8_t> bytes) const {
    // Codec errors pass through unchanged. A decoded image with a float format or a wrong byte
    // count surfaces as std::invalid_argument.
    return FromGfxImage(codec_.Decode(bytes));
}

}  // namespace capture
