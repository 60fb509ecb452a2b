// Picture decoding for the screens on the project's PNG/JPEG codecs.
#pragma once

#include "platform/gfx/image_codec.h"
#include "platform/picture_decoder.h"

namespace engine::io {

/// `platform::PictureDecoder` on a `platform::gfx::ImageCodec` (which must outlive it). The
/// codec's rows run bottom to top; pictures here run top to bottom, so rows are flipped.
/// Thread-safe as the codec is.
class CodecPictureDecoder final : public platform::PictureDecoder {
public:
    explicit CodecPictureDecoder(platform::gfx::ImageCodec& codec) : codec_(codec) {}
    std::shared_ptr<const platform::PackageTexture> Decode(
            const std::vector<std::uint8_t>& bytes) const override;

private:
    platform::gfx::ImageCodec& codec_;
};

}  // namespace engine::io
