// Picture decoding (PNG, JPEG) with stb_image.
#pragma once

#include "platform/picture_decoder.h"

namespace engine::io {

/// `platform::PictureDecoder` on stb_image: PNG and JPEG, at most 8192 pixels a side,
/// always expanded to RGBA. Thread-safe.
class StbPictureDecoder final : public platform::PictureDecoder {
public:
    std::shared_ptr<const platform::PackageTexture> Decode(
            const std::vector<std::uint8_t>& bytes) const override;
};

}  // namespace engine::io
