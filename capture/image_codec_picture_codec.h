// Capture pictures encoded and decoded through the graphics layer's PNG and JPEG codec.
#pragma once

#include "capture/capture_graphics.h"
#include "platform/gfx/image_codec.h"

namespace capture {

/// PictureCodec over a platform::gfx::ImageCodec. Both picture types keep rows bottom to top,
/// so pixels are copied as they are. `codec` is borrowed and must outlive this object. Any
/// thread, as the codec allows.
///
///     engine::io::PngJpegCodec codec;
///     capture::ImageCodecPictureCodec pictures(codec);
///     capture::RgbaImage picture = pictures.Decode(jpegBytes);
class ImageCodecPictureCodec final : public PictureCodec {
public:
    explicit ImageCodecPictureCodec(platform::gfx::ImageCodec& codec) : codec_(codec) {}

    /// Throws std::invalid_argument for a picture whose pixel count does not match its size.
    std::vector<std::uint8_t> EncodePng(const RgbaImage& image) const override;
    std::vector<std::uint8_t> EncodeJpeg(const RgbaImage& image, int quality) const override;
    /// Throws std::runtime_error (platform::gfx::ImageDecodeError) for undecodable bytes.
    RgbaImage Decode(std::span<const std::uint8_t> bytes) const override;

private:
    platform::gfx::ImageCodec& codec_;
};

/// The capture picture as a graphics-layer image (RGBA8), and back. Converting an image of
/// another 8-bit format expands it to RGBA (R8 as grey, RGB8 with alpha 255).
platform::gfx::Image ToGfxImage(const RgbaImage& image);
RgbaImage FromGfxImage(const platform::gfx::Image& image);

}  // namespace capture
