// PNG through libpng's simplified API, JPEG through libjpeg with a non-returning error handler.
#include "engine/io/codecs/image_codecs.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <jpeglib.h>
#include <png.h>

namespace engine::io {
namespace {

using platform::gfx::Image;
using platform::gfx::TextureFormat;

// Both decoders call this between reading the header and allocating pixels, so a tiny file that
// claims a huge picture is turned down before it costs memory.
Status CheckSize(std::int64_t width, std::int64_t height, const char* what) {
    if (width <= 0 || height <= 0) {
        return DataLoss(std::string("failed to decode ") + what + ": empty picture");
    }
    // The sides are tested before the product, and the arithmetic is 64-bit, so width * height
    // can't overflow.
    if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE || width * height > MAX_IMAGE_PIXELS) {
        return {StatusCode::OUT_OF_RANGE,
                std::string("failed to decode ") + what + ": " + std::to_string(width) + "x" +
                        std::to_string(height) + " is too large"};
    }
    return Status::Ok();
}

// Shared precondition of both encoders. They read rows through raw pointers, so the buffer must
// hold exactly RowBytes times height; a shorter one would be read past its end.
Status CheckEncodable(const Image& image, const char* what) {
    if (image.format != TextureFormat::RGBA8 && image.format != TextureFormat::RGB8 &&
            image.format != TextureFormat::R8) {
        return InvalidArgument(std::string("failed to encode ") + what + ": format " +
                platform::gfx::TextureFormatName(image.format) + " is not 8-bit");
    }
    if (image.width <= 0 || image.height <= 0 || image.width > MAX_IMAGE_SIDE ||
            image.height > MAX_IMAGE_SIDE) {
        return InvalidArgument(std::string("failed to encode ") + what + ": size " +
                std::to_string(image.width) + "x" + std::to_string(image.height));
    }
    if (image.pixels.size() != image.RowBytes() * static_cast<size_t>(image.height)) {
        return InvalidArgument(std::string("failed to encode ") + what + ": " +
                std::to_string(image.pixels.size()) + " bytes for " + std::to_string(image.width) +
                "x" + std::to_string(image.height));
    }
    return Status::Ok();
}

// libjpeg reports fatal errors through error_exit, which must not return.
struct JpegError {
    // Must stay the first member: JpegErrorExit gets a pointer to the manager and casts it to the
    // whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Formats the message while libjpeg's state is still intact, then jumps back to the setjmp of
// whichever Jpeg helper is running, which returns false.
void JpegErrorExit(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Replaces libjpeg's output of warnings and traces to stderr. A warning about damaged but
// recoverable data therefore doesn't fail a decode; only error_exit does.
void JpegSilence(j_common_ptr, int) {}

// Only trivially destructible locals live in the frames between setjmp and longjmp.
bool JpegReadHeader(
        jpeg_decompress_struct* info, JpegError* error, const std::uint8_t* data, size_t size) {
    // Each helper sets its own jump point, because a jmp_buf is no longer valid once the function
    // that called setjmp has returned.
    if (setjmp(error->jump)) return false;
    jpeg_create_decompress(info);
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    jpeg_read_header(info, TRUE);
    // Has to follow jpeg_read_header, which resets the output colour space to its default.
    info->out_color_space = JCS_EXT_RGBA;
    return true;
}

bool JpegReadPixels(
        jpeg_decompress_struct* info, JpegError* error, std::uint8_t* out, size_t rowBytes) {
    if (setjmp(error->jump)) return false;
    jpeg_start_decompress(info);
    const JDIMENSION height = info->output_height;
    // jpeg_read_scanlines advances output_scanline itself. With a height of 3, scanlines 0, 1 and
    // 2 land in rows 2, 1 and 0.
    while (info->output_scanline < height) {
        // The file's first row is the picture's top: it goes to the last row.
        JSAMPROW row = out + (height - 1 - info->output_scanline) * rowBytes;
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    return true;
}

// Compresses into memory that libjpeg allocates and reports through out and outSize; the caller
// releases it. The image comes as a pointer, and the caller has already checked its format and
// size.
bool JpegWrite(jpeg_compress_struct* info, JpegError* error, const Image* image, int quality,
        std::uint8_t** out, unsigned long* outSize) {
    if (setjmp(error->jump)) return false;
    jpeg_create_compress(info);
    jpeg_mem_dest(info, out, outSize);
    info->image_width = static_cast<JDIMENSION>(image->width);
    info->image_height = static_cast<JDIMENSION>(image->height);
    switch (image->format) {
        case TextureFormat::RGBA8:
            info->input_components = 4;
            // The fourth byte is skipped: JPEG stores no alpha, so transparency is lost rather
            // than blended.
            info->in_color_space = JCS_EXT_RGBX;
            break;
        case TextureFormat::RGB8:
            info->input_components = 3;
            info->in_color_space = JCS_RGB;
            break;
        // Only R8 gets here, since CheckEncodable turns other formats away.
        default:
            info->input_components = 1;
            info->in_color_space = JCS_GRAYSCALE;
            break;
    }
    // The order matters: the defaults are derived from in_color_space, and they also reset the
    // quality, so the quality is set afterwards.
    jpeg_set_defaults(info);
    jpeg_set_quality(info, quality, TRUE);
    jpeg_start_compress(info, TRUE);
    const size_t rowBytes = image->RowBytes();
    while (info->next_scanline < info->image_height) {
        // Rows are stored bottom to top while the file starts at the top: with a height of 3,
        // scanline 0 reads row 2.
        const size_t row = static_cast<size_t>(image->height) - 1 - info->next_scanline;
        // libjpeg's row type isn't const, but the compressor only reads the row.
        JSAMPROW pointer = const_cast<std::uint8_t*>(image->pixels.data() + row * rowBytes);
        jpeg_write_scanlines(info, &pointer, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

}  // namespace

// Tests just the leading bytes; a match says nothing about the rest of the file. The length is
// checked first, so short or empty input gives false without being read.
bool LooksLikePng(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return bytes.size() >= 8 && std::memcmp(bytes.data(), SIGNATURE, 8) == 0;
}

bool LooksLikeJpeg(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

// Works in two steps: the first call reads the header and gives the size, the second decodes the
// pixels. Failures come back as a Status, with libpng's own message where it has one.
Expected<Image> DecodePng(std::span<const std::uint8_t> bytes) {
    if (!LooksLikePng(bytes)) return DataLoss("failed to decode PNG: no PNG signature");
    png_image png;
    // The simplified API requires a zeroed struct with the version set before the first call.
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        Status status = DataLoss(std::string("failed to decode PNG: ") + png.message);
        png_image_free(&png);
        return status;
    }
    if (Status status = CheckSize(png.width, png.height, "PNG"); !status.ok()) {
        // The read has begun but won't be finished, so libpng's state has to be released here.
        png_image_free(&png);
        return status;
    }
    // Asks libpng to convert whatever the file holds, such as grey, palette or 16-bit, to 8-bit
    // RGBA. It must be set before PNG_IMAGE_SIZE and PNG_IMAGE_ROW_STRIDE, which compute from it.
    png.format = PNG_FORMAT_RGBA;
    Image image{
            static_cast<int>(png.width), static_cast<int>(png.height), TextureFormat::RGBA8, {}};
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    // A negative row stride stores the file's first (top) row last: rows bottom to top.
    const png_int_32 stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), stride, nullptr)) {
        Status status = DataLoss(std::string("failed to decode PNG: ") + png.message);
        png_image_free(&png);
        return status;
    }
    png_image_free(&png);
    return image;
}

// Keeps the pixel vector in this function and passes raw pointers to the helpers, so a longjmp
// never skips its destructor. From the first helper call on, each way out destroys the
// decompressor.
Expected<Image> DecodeJpeg(std::span<const std::uint8_t> bytes) {
    if (!LooksLikeJpeg(bytes)) return DataLoss("failed to decode JPEG: no JPEG signature");
    jpeg_decompress_struct info;
    JpegError error;
    // Zeroed so that jpeg_destroy_decompress finds nothing to release if creating the decompressor
    // already failed.
    std::memset(&info, 0, sizeof(info));
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.emit_message = JpegSilence;
    // Leaves a valid empty string in case no message is ever formatted.
    error.message[0] = '\0';
    if (!JpegReadHeader(&info, &error, bytes.data(), bytes.size())) {
        jpeg_destroy_decompress(&info);
        return DataLoss(std::string("failed to decode JPEG: ") + error.message);
    }
    if (Status status = CheckSize(info.image_width, info.image_height, "JPEG"); !status.ok()) {
        jpeg_destroy_decompress(&info);
        return status;
    }
    Image image{static_cast<int>(info.image_width), static_cast<int>(info.image_height),
            TextureFormat::RGBA8, {}};
    image.pixels.resize(image.RowBytes() * static_cast<size_t>(image.height));
    const bool ok = JpegReadPixels(&info, &error, image.pixels.data(), image.RowBytes());
    jpeg_destroy_decompress(&info);
    if (!ok) return DataLoss(std::string("failed to decode JPEG: ") + error.message);
    return image;
}

// Goes by the first bytes alone, so callers need no file name or type. Empty input matches neither
// and gives the error with "0 bytes".
Expected<Image> DecodeImage(std::span<const std::uint8_t> bytes) {
    if (LooksLikePng(bytes)) return DecodePng(bytes);
    if (LooksLikeJpeg(bytes)) return DecodeJpeg(bytes);
    return DataLoss("failed to decode picture: neither PNG nor JPEG (" +
            std::to_string(bytes.size()) + " bytes)");
}

Expected<std::vector<std::uint8_t>> EncodePng(const Image& image) {
    if (Status status = CheckEncodable(image, "PNG"); !status.ok()) return status;
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = image.format == TextureFormat::RGBA8 ? PNG_FORMAT_RGBA
            : image.format == TextureFormat::RGB8     ? PNG_FORMAT_RGB
                                                      : PNG_FORMAT_GRAY;
    // libpng counts the stride in components, not bytes; the two agree because CheckEncodable
    // admits only 8-bit formats. The negative sign says that the buffer starts with the bottom
    // row.
    const png_int_32 stride = -static_cast<png_int_32>(image.RowBytes());
    png_alloc_size_t size = 0;
    // With no memory given, this call only finds out how many bytes the file needs; the second one
    // writes them.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), stride, nullptr)) {
        return Internal(std::string("failed to encode PNG: ") + png.message);
    }
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(
                &png, out.data(), &size, 0, image.pixels.data(), stride, nullptr)) {
        return Internal(std::string("failed to encode PNG: ") + png.message);
    }
    // The second call sets size to the bytes really written.
    out.resize(size);
    return out;
}

Expected<std::vector<std::uint8_t>> EncodeJpeg(const Image& image, int quality) {
    if (Status status = CheckEncodable(image, "JPEG"); !status.ok()) return status;
    // libjpeg would silently clamp a quality outside the range, so it is reported here instead.
    if (quality < 1 || quality > 100) {
        return InvalidArgument("failed to encode JPEG: quality " + std::to_string(quality) +
                " is outside 1 ... 100");
    }
    jpeg_compress_struct info;
    JpegError error;
    std::memset(&info, 0, sizeof(info));
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.emit_message = JpegSilence;
    error.message[0] = '\0';
    // Null tells jpeg_mem_dest to allocate the buffer itself with malloc, which is why it is
    // released with std::free and not delete.
    std::uint8_t* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = JpegWrite(&info, &error, &image, quality, &buffer, &size);
    jpeg_destroy_compress(&info);
    if (!ok) {
        std::free(buffer);
        return Internal(std::string("failed to encode JPEG: ") + error.message);
    }
    // The copy lets the result own its bytes, so libjpeg's buffer can be freed at once.
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The codec interface reports failures as exceptions, so this turns a bad Status into
// std::invalid_argument with the same message. The call is qualified because the plain name would
// find this member instead of the free function.
std::vector<std::uint8_t> PngJpegCodec::EncodePng(const Image& image) {
    auto encoded = engine::io::EncodePng(image);
    if (!encoded.ok()) throw std::invalid_argument(encoded.status().message());
    return std::move(encoded).value();
}

std::vector<std::uint8_t> PngJpegCodec::EncodeJpeg(const Image& image, int quality) {
    auto encoded = engine::io::EncodeJpeg(image, quality);
    if (!encoded.ok()) throw std::invalid_argument(encoded.status().message());
    return std::move(encoded).value();
}

// Bad picture data has its own exception type here, so callers can tell it from the
// std::invalid_argument of the encoders.
Image PngJpegCodec::Decode(std::span<const std::uint8_t> bytes) {
    auto decoded = DecodeImage(bytes);
    if (!decoded.ok()) throw platform::gfx::ImageDecodeError(decoded.status().message());
    return std::move(decoded).value();
}

}  // namespace engine::io
