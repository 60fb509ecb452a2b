// Picture decoding (PNG, JPEG) with stb_image.
#include "engine/io/packages/stb_picture_decoder.h"

#include <climits>
#include <stdexcept>

#include <stb_image.h>

namespace engine::io {

// Checks a picture in steps of rising cost, first its length, then its signature, then the size in
// its header, and only then decodes the pixels into a texture of its own. Each failure is thrown
// as a std::runtime_error.
std::shared_ptr<const platform::PackageTexture> StbPictureDecoder::Decode(
        const std::vector<std::uint8_t>& bytes) const {
    constexpr int MAX_SIDE = 8192;
    // stb_image takes the length as an int.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        throw std::runtime_error("failed to decode picture: no data");
    }
    const int size = static_cast<int>(bytes.size());
    // stb_image reads other formats too; the signatures keep them out.
    const bool png = bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G';
    const bool jpeg = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
    if (!png && !jpeg) throw std::runtime_error("failed to decode picture: not a PNG or JPEG file");
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(bytes.data(), size, &width, &height, &channels)) {
        throw std::runtime_error(std::string("failed to decode picture: ") + stbi_failure_reason());
    }
    // Tested before the pixels are allocated: the largest accepted picture takes 8192 * 8192 * 4
    // bytes, which is 256 MiB.
    if (width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE) {
        throw std::runtime_error("failed to decode picture: " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels is too large");
    }
    // The final 4 forces RGBA output, whatever channel count the file has.
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), size, &width, &height, &channels, 4);
    if (!pixels) throw std::runtime_error(std::string("failed to decode picture: ") + stbi_failure_reason());
    auto picture = std::make_shared<platform::PackageTexture>();
    picture->width = width;
    picture->height = height;
    picture->rgba.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return picture;
}

}  // namespace engine::io
