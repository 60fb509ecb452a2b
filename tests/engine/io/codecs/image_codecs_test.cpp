// Tests of the PNG and JPEG codecs: round trips, row order, bad input, texture helpers.
#include "engine/io/codecs/image_codecs.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tests/engine/gfx/headless_device.h"

namespace engine::io {
namespace {

using platform::gfx::Image;
using platform::gfx::TextureFormat;

// A smooth picture (JPEG keeps it close) whose bottom row is red and top row blue.
Image Gradient(int width, int height, TextureFormat format) {
    Image image{width, height, format, {}};
    const size_t channels = platform::gfx::BytesPerPixel(format);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int blue = 255 * y / (height - 1);
            const std::uint8_t rgba[4] = {std::uint8_t(255 - blue), std::uint8_t(4 * x % 256),
                    std::uint8_t(blue), std::uint8_t(255 - x)};
            image.pixels.insert(image.pixels.end(), rgba, rgba + channels);
        }
    }
    return image;
}

std::vector<std::uint8_t> ToRgba(const Image& image) {
    if (image.format == TextureFormat::RGBA8) return image.pixels;
    std::vector<std::uint8_t> rgba;
    const size_t channels = platform::gfx::BytesPerPixel(image.format);
    for (size_t i = 0; i < image.pixels.size(); i += channels) {
        const std::uint8_t* p = &image.pixels[i];
        if (channels == 1) {
            rgba.insert(rgba.end(), {p[0], p[0], p[0], 255});
        } else {
            rgba.insert(rgba.end(), {p[0], p[1], p[2], 255});
        }
    }
    return rgba;
}

TEST(ImageCodecsTest, PngRoundTripsExactly) {
    for (TextureFormat format : {TextureFormat::RGBA8, TextureFormat::RGB8, TextureFormat::R8}) {
        SCOPED_TRACE(platform::gfx::TextureFormatName(format));
        const Image image = Gradient(37, 21, format);
        auto png = EncodePng(image);
        ASSERT_TRUE(png.ok()) << png.status().message();
        EXPECT_TRUE(LooksLikePng(*png));
        auto back = DecodeImage(*png);
        ASSERT_TRUE(back.ok()) << back.status().message();
        EXPECT_EQ(back->width, 37);
        EXPECT_EQ(back->height, 21);
        EXPECT_EQ(back->format, TextureFormat::RGBA8);
        EXPECT_EQ(back->pixels, ToRgba(image));
    }
}

TEST(ImageCodecsTest, JpegRoundTripsCloselyAndKeepsRowOrder) {
    const Image image = Gradient(64, 48, TextureFormat::RGBA8);
    auto jpeg = EncodeJpeg(image);
    ASSERT_TRUE(jpeg.ok()) << jpeg.status().message();
    EXPECT_TRUE(LooksLikeJpeg(*jpeg));
    auto explicit75 = EncodeJpeg(image, 75);
    ASSERT_TRUE(explicit75.ok());
    EXPECT_EQ(*jpeg, *explicit75) << "the default quality is 75";
    auto best = EncodeJpeg(image, 100);
    ASSERT_TRUE(best.ok());
    EXPECT_GT(best->size(), jpeg->size());

    auto back = DecodeImage(*jpeg);
    ASSERT_TRUE(back.ok()) << back.status().message();
    ASSERT_EQ(back->pixels.size(), image.pixels.size());
    double error = 0;
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c)
            error += std::abs(int(back->pixels[i + c]) - int(image.pixels[i + c]));
        EXPECT_EQ(back->pixels[i + 3], 255) << "JPEG has no alpha";
    }
    EXPECT_LT(error / (64.0 * 48.0 * 3.0), 3.0) << "mean error per channel";
    EXPECT_GT(back->pixels[0], 200) << "bottom row is red";
    EXPECT_GT(back->pixels[back->pixels.size() - 4 + 2], 200) << "top row is blue";
}

std::uint32_t Crc32(const std::uint8_t* data, size_t size) {
    std::uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutBigEndian(std::vector<std::uint8_t>& bytes, size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = std::uint8_t(value >> (24 - 8 * i));
}

TEST(ImageCodecsTest, BadBytesGiveErrors) {
    auto png = EncodePng(Gradient(16, 16, TextureFormat::RGBA8));
    auto jpeg = EncodeJpeg(Gradient(16, 16, TextureFormat::RGBA8));
    ASSERT_TRUE(png.ok() && jpeg.ok());
    std::vector<std::uint8_t> huge = *png;  // IHDR claims 100000 x 100000
    PutBigEndian(huge, 16, 100000);
    PutBigEndian(huge, 20, 100000);
    PutBigEndian(huge, 29, Crc32(&huge[12], 17));
    std::vector<std::uint8_t> corrupt = *jpeg;
    for (size_t i = corrupt.size() / 2; i < corrupt.size(); ++i) corrupt[i] = 0xff;

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        StatusCode code;
    };
    const Case cases[] = {
            {"empty", {}, StatusCode::DATA_LOSS},
            {"text", {'h', 'e', 'l', 'l', 'o'}, StatusCode::DATA_LOSS},
            {"png signature only", std::vector<std::uint8_t>(png->begin(), png->begin() + 8),
                    StatusCode::DATA_LOSS},
            {"truncated png",
                    std::vector<std::uint8_t>(png->begin(), png->begin() + png->size() / 2),
                    StatusCode::DATA_LOSS},
            {"huge png", huge, StatusCode::OUT_OF_RANGE},
            {"truncated jpeg", std::vector<std::uint8_t>(jpeg->begin(), jpeg->begin() + 40),
                    StatusCode::DATA_LOSS},
    };
    for (const Case& c : cases) {
        auto decoded = DecodeImage(c.bytes);
        ASSERT_FALSE(decoded.ok()) << c.name;
        EXPECT_EQ(decoded.status().code(), c.code) << c.name << ": " << decoded.status().message();
    }
    // Corrupt entropy data may decode to garbage, but never crashes.
    (void)DecodeImage(corrupt);
    PngJpegCodec codec;
    EXPECT_THROW(codec.Decode(std::vector<std::uint8_t>{1, 2, 3}), platform::gfx::ImageDecodeError);
}

TEST(ImageCodecsTest, RefusesPicturesItCannotEncode) {
    Image floats{4, 4, TextureFormat::RGBA_FLOAT, std::vector<std::uint8_t>(256)};
    EXPECT_FALSE(EncodePng(floats).ok());
    Image short_{4, 4, TextureFormat::RGBA8, std::vector<std::uint8_t>(10)};
    EXPECT_FALSE(EncodeJpeg(short_).ok());
    EXPECT_FALSE(EncodeJpeg(Gradient(4, 4, TextureFormat::RGB8), 0).ok());
    PngJpegCodec codec;
    EXPECT_THROW(codec.EncodePng(floats), std::invalid_argument);
}

TEST(ImageCodecsTest, TexturesEncodeAndDecode) {
    SKIP_IF_NO_GPU();
    auto& device = *testsupport::SharedHeadlessDevice().device;
    PngJpegCodec codec;
    const Image image = Gradient(20, 10, TextureFormat::RGBA8);
    auto texture = platform::gfx::CreateTexture(device, image);
    const std::vector<std::uint8_t> png = platform::gfx::EncodeToPng(device, codec, texture);
    auto loaded = platform::gfx::LoadImage(device, codec, png);
    EXPECT_EQ(platform::gfx::ReadImage(device, loaded).pixels, image.pixels);
    const std::vector<std::uint8_t> jpeg = platform::gfx::EncodeToJpeg(device, codec, texture);
    EXPECT_TRUE(LooksLikeJpeg(jpeg));
    device.DestroyTexture(texture);
    device.DestroyTexture(loaded);
}

}  // namespace
}  // namespace engine::io
