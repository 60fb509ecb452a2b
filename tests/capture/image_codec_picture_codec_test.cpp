// Capture pictures through the graphics layer's codec: round trips keep pixels and row order.
#include "capture/image_codec_picture_codec.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/io/codecs/image_codecs.h"

namespace capture {
namespace {

// Makes a picture without symmetry: red grows with the column, green with the row, blue fills the
// left half, and only the bottom row is half transparent. A flip, a mirrored row, swapped channels
// or lost alpha each change some byte. Red wraps beyond 7 columns and green beyond 5 rows, so keep
// the size small.
RgbaImage Pattern(int width, int height) {
    RgbaImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.Pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x * 40);
            p[1] = static_cast<std::uint8_t>(y * 60);
            p[2] = static_cast<std::uint8_t>(x < width / 2 ? 255 : 0);
            p[3] = static_cast<std::uint8_t>(y == 0 ? 128 : 255);
        }
    }
    return image;
}

TEST(ImageCodecPictureCodecTest, PngRoundTripKeepsEveryPixelAndTheBottomRow) {
    engine::io::PngJpegCodec images;
    ImageCodecPictureCodec codec(images);
    const RgbaImage picture = Pattern(6, 4);
    const RgbaImage back = codec.Decode(codec.EncodePng(picture));
    ASSERT_EQ(back.width, 6);
    ASSERT_EQ(back.height, 4);
    // PNG is lossless, so the bytes must match exactly, alpha included.
    EXPECT_EQ(back.rgba, picture.rgba);
}

TEST(ImageCodecPictureCodecTest, JpegRoundTripIsCloseAndOpaque) {
    engine::io::PngJpegCodec images;
    ImageCodecPictureCodec codec(images);
    // JPEG stores no alpha, so the 90 given here is lost and decoding has to return 255.
    RgbaImage picture(32, 16, 200, 40, 10, 90);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 32; ++x) {
            std::uint8_t* p = picture.Pixel(x, y);
            p[0] = 10, p[1] = 220, p[2] = 30;
        }
    }
    const RgbaImage back = codec.Decode(codec.EncodeJpeg(picture, 75));
    ASSERT_EQ(back.width, 32);
    ASSERT_EQ(back.height, 16);
    // Rows 2 and 13 lie well away from the colour change between rows 7 and 8, where JPEG blurs
    // the most.
    const std::uint8_t* bottom = back.Pixel(16, 2);
    const std::uint8_t* top = back.Pixel(16, 13);
    EXPECT_NEAR(bottom[1], 220, 12);
    EXPECT_NEAR(top[0], 200, 12);
    EXPECT_EQ(top[3], 255);
}

TEST(ImageCodecPictureCodecTest, BadInputIsAnErrorNotACrash) {
    engine::io::PngJpegCodec images;
    ImageCodecPictureCodec codec(images);
    // Starts like a PNG signature and then breaks off, so a look at the first four bytes alone
    // would accept it.
    const std::vector<std::uint8_t> junk = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_THROW(codec.Decode(junk), std::runtime_error);
    RgbaImage broken(4, 4);
    // A 4 x 4 picture needs 64 bytes. The mismatch must be refused before an encoder reads beyond
    // the 10 that are left.
    broken.rgba.resize(10);
    EXPECT_THROW(codec.EncodePng(broken), std::invalid_argument);
}

TEST(ImageCodecPictureCodecTest, NarrowFormatsExpandToRgba) {
    platform::gfx::Image grey{2, 1, platform::gfx::TextureFormat::R8, {7, 200}};
    // A single grey value is copied to red, green and blue, and alpha becomes 255.
    const RgbaImage g = FromGfxImage(grey);
    EXPECT_EQ(g.rgba, (std::vector<std::uint8_t>{7, 7, 7, 255, 200, 200, 200, 255}));
    platform::gfx::Image rgb{1, 1, platform::gfx::TextureFormat::RGB8, {1, 2, 3}};
    EXPECT_EQ(FromGfxImage(rgb).rgba, (std::vector<std::uint8_t>{1, 2, 3, 255}));
}

}  // namespace
}  // namespace capture
