// PNG (libpng) and JPEG (libjpeg-turbo) files of capture pictures.
#pragma once

#include "capture/capture_graphics.h"

namespace app::capture_demo {

/// capture::PictureCodec on libpng and libjpeg-turbo. Pictures are RGBA rows bottom to top;
/// files store rows top to bottom. Any thread.
class LibPictureCodec final : public capture::PictureCodec {
public:
    std::vector<std::uint8_t> EncodePng(const capture::RgbaImage& image) const override;
    std::vector<std::uint8_t> EncodeJpeg(const capture::RgbaImage& image, int quality) const override;
    capture::RgbaImage Decode(std::span<const std::uint8_t> bytes) const override;
};

}  // namespace app::capture_demo
