// PNG (libpng) and JPEG (libjpeg-turbo) files of capture pictures.
#include "app/scenes/capture_demo/picture_codec.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

namespace app::capture_demo {
namespace {

// Turns bottom-to-top RGBA pictures into PNG or JPEG bytes and back, wholly in memory. Decode
// picks the reader from the leading bytes; the encoders check the buffer size before a library
// reads from it. libpng reports failure by return value, while libjpeg errors jump back into the
// running function, and both end as C++ exceptions. Rows are flipped on the way in and out. Calls
// share no state, since the library structs are locals.
constexpr std::size_t MAX_PIXELS = std::size_t{1} << 26;  // 8192 × 8192

// The libraries read through raw pointers, so a short buffer would be read past its end. The size
// must match exactly: 2 x 3 pixels need 24 bytes.
void CheckImage(const capture::RgbaImage& image) {
    if (image.empty() || image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        throw std::invalid_argument("failed to encode picture: " + std::to_string(image.width) + " x " +
                std::to_string(image.height) + " with " + std::to_string(image.rgba.size()) + " bytes");
    }
}

// The manager must stay the first member: OnJpegError casts the address of the manager back to the
// whole struct.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this handler does not return, and its default one ends the process. The
// message is formatted before the jump, while the error details are at hand.
void OnJpegError(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

capture::RgbaImage DecodeJpeg(std::span<const std::uint8_t> bytes) {
    jpeg_decompress_struct info{};
    JpegError error{};
    // Fills in all default handlers, so the replacements below must come after it.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    error.manager.output_message = [](j_common_ptr) {};
    capture::RgbaImage image;
    // Nothing with a destructor may be created between setjmp and the last libjpeg call.
    std::vector<std::uint8_t>* pixels = &image.rgba;
    // Set before the first libjpeg call, because creating the decompressor can already fail.
    // Destroying the zeroed struct is then harmless.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        throw std::runtime_error(std::string("failed to decode JPEG picture: ") + error.message);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Must stand between reading the header, which sets a default, and starting to decompress.
    // Alpha comes out as 255.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    // Checked before the pixels are allocated; the limit of 2^26 pixels means at most 256 MiB of
    // RGBA.
    if (static_cast<std::size_t>(info.output_width) * info.output_height > MAX_PIXELS) {
        std::strcpy(error.message, "picture too large");
        std::longjmp(error.jump, 1);
    }
    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    pixels->resize(static_cast<std::size_t>(width) * height * 4);
    // jpeg_read_scanlines advances output_scanline. With height 3, scanlines 0, 1, 2 land in rows
    // 2, 1, 0.
    while (info.output_scanline < info.output_height) {
        // Rows come top to bottom; store them bottom to top.
        JSAMPROW row = pixels->data() + static_cast<std::size_t>(height - 1 - static_cast<int>(info.output_scanline)) * width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    image.width = width;
    image.height = height;
    return image;
}

capture::RgbaImage DecodePng(std::span<const std::uint8_t> bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        std::string message = png.message;
        png_image_free(&png);
        throw std::runtime_error("failed to decode PNG picture: " + message);
    }
    // Asks libpng to convert whatever the file holds to 8-bit RGBA; PNG_IMAGE_SIZE below depends
    // on it.
    png.format = PNG_FORMAT_RGBA;
    if (static_cast<std::size_t>(png.width) * png.height > MAX_PIXELS) {
        png_image_free(&png);
        throw std::runtime_error("failed to decode PNG picture: picture too large");
    }
    capture::RgbaImage image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    // A negative row stride makes libpng write the last row first: rows bottom to top.
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), -static_cast<png_int_32>(png.width * 4), nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        throw std::runtime_error("failed to decode PNG picture: " + message);
    }
    return image;
}

}  // namespace

std::vector<std::uint8_t> LibPictureCodec::EncodePng(const capture::RgbaImage& image) const {
    CheckImage(image);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    const png_int_32 stride = -static_cast<png_int_32>(image.width * 4);
    png_alloc_size_t size = 0;
    // With no buffer this call only computes the size, so the picture is compressed twice: once to
    // measure, once to write.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), stride, nullptr)) {
        throw std::runtime_error(std::string("failed to encode PNG picture: ") + png.message);
    }
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), stride, nullptr)) {
        throw std::runtime_error(std::string("failed to encode PNG picture: ") + png.message);
    }
    // The second call sets size to the bytes really written.
    out.resize(size);
    return out;
}

// JPEG has no alpha, so a transparent pixel is stored with its plain colour. Quality is clamped: 0
// becomes 1, 150 becomes 100.
std::vector<std::uint8_t> LibPictureCodec::EncodeJpeg(const capture::RgbaImage& image, int quality) const {
    CheckImage(image);
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        throw std::runtime_error(std::string("failed to encode JPEG picture: ") + error.message);
    }
    jpeg_create_compress(&info);
    // Starting from a null buffer, libjpeg allocates with malloc and the caller frees. Pointer and
    // size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    // Reads in_color_space, so that must be set before; it also resets the quality, which
    // therefore follows.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(
                image.Pixel(0, image.height - 1 - static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Lengths are tested before the bytes are read, so empty or short input reaches the final throw.
capture::RgbaImage LibPictureCodec::Decode(std::span<const std::uint8_t> bytes) const {
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return DecodeJpeg(bytes);
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return DecodePng(bytes);
    throw std::runtime_error("failed to decode picture: neither PNG nor JPEG (" + std::to_string(bytes.size()) + " bytes)");
}

}  // namespace app::capture_demo
