// Picture decoding for the screens on the project's PNG/JPEG codecs.
#include "engine/io/packages/codec_picture_decoder.h"

#include <cstring>
#include <stdexcept>

namespace engine::io {

// Decodes picture bytes with the codec, insists on tightly packed RGBA8 pixels, and copies them
// row by row in reverse order into a new shared texture.
std::shared_ptr<const platform::PackageTexture> CodecPictureDecoder::Decode(
        const std::vector<std::uint8_t>& bytes) const {
    platform::gfx::Image image = codec_.Decode(bytes);
    // The exact size match is what keeps the row copies below inside both pixel arrays.
    if (image.format != platform::gfx::TextureFormat::RGBA8 || image.width <= 0 ||
            image.height <= 0 ||
            image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        throw std::runtime_error("failed to decode picture: unexpected pixel layout");
    }
    auto picture = std::make_shared<platform::PackageTexture>();
    picture->width = image.width;
    picture->height = image.height;
    picture->rgba.resize(image.pixels.size());
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    for (int y = 0; y < image.height; ++y) {
        // With a height of 3, output row 0 comes from source row 2, row 1 from row 1 and row 2
        // from row 0.
        std::memcpy(picture->rgba.data() + static_cast<std::size_t>(y) * row,
                image.pixels.data() + static_cast<std::size_t>(image.height - 1 - y) * row, row);
    }
    return picture;
}

}  // namespace engine::io
