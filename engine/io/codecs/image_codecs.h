// PNG (libpng) and JPEG (libjpeg-turbo) encoding and decoding of pictures.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/status.h"
#include "platform/gfx/image_codec.h"

namespace engine::io {

/// Largest picture the decoders accept: each side and the pixel count (a guard against
/// pictures whose header promises more memory than any camera frame needs).
inline constexpr int MAX_IMAGE_SIDE = 16384;
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 64ll * 1024 * 1024;

/// Decoded pictures are RGBA8, rows bottom to top. Bad bytes give DATA_LOSS, too large ones
/// OUT_OF_RANGE; they never crash. Any thread.
Expected<platform::gfx::Image> DecodePng(std::span<const std::uint8_t> bytes);
Expected<platform::gfx::Image> DecodeJpeg(std::span<const std::uint8_t> bytes);
/// PNG or JPEG by signature.
Expected<platform::gfx::Image> DecodeImage(std::span<const std::uint8_t> bytes);

/// Encoders take RGBA8, RGB8 or R8 pictures. JPEG drops alpha.
Expected<std::vector<std::uint8_t>> EncodePng(const platform::gfx::Image& image);
Expected<std::vector<std::uint8_t>> EncodeJpeg(const platform::gfx::Image& image,
        int quality = platform::gfx::ImageCodec::DEFAULT_JPEG_QUALITY);

bool LooksLikePng(std::span<const std::uint8_t> bytes);
bool LooksLikeJpeg(std::span<const std::uint8_t> bytes);

/// The platform codec over the functions above (throws at the edge).
class PngJpegCodec final : public platform::gfx::ImageCodec {
public:
    std::vector<std::uint8_t> EncodePng(const platform::gfx::Image& image) override;
    std::vector<std::uint8_t> EncodeJpeg(const platform::gfx::Image& image, int quality) override;
    platform::gfx::Image Decode(std::span<const std::uint8_t> bytes) override;
};

}  // namespace engine::io
