// Logo stamping, record sizes and progress text, sound slices and the post form body.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/post_upload.h"
#include "capture/record_window.h"
#include "capture/rgba_image.h"
#include "platform/http.h"
#include "util/base64.h"
#include "util/url_encoding.h"

namespace {

using capture::CombineTexture;
using capture::RgbaImage;

TEST(CombineTextureTest, LogoOccupiesItsColumnsAndTransparentPixelsChangeNothing) {
    // Alpha 77 marks untouched pixels: whatever the logo covers turns to 255, even where the logo
    // is fully transparent.
    RgbaImage picture(1080, 300, 10, 20, 30, 77);
    RgbaImage logo(200, 50, 255, 0, 0, 0);
    // Opaque only in the middle column pair and half transparent in row 0.
    for (int j = 0; j < 50; ++j) {
        // Columns 0 and 199 are the logo's outermost ones, so with the offset of 80 they land in
        // picture columns 80 and 279 and show an error of one column on either side.
        logo.Pixel(0, j)[3] = 255;
        logo.Pixel(199, j)[3] = 255;
    }
    // Lands at (180, 80), the one place where the two colours are mixed.
    logo.Pixel(100, 0)[3] = 128;
    const RgbaImage before = picture;
    CombineTexture(picture, logo, {80, 80});
    EXPECT_EQ(picture.Pixel(80, 80)[0], 255);    // first logo column
    EXPECT_EQ(picture.Pixel(279, 129)[0], 255);  // last logo column, last row
    EXPECT_EQ(picture.Pixel(79, 80)[0], 10);     // left of the logo
    EXPECT_EQ(picture.Pixel(280, 80)[0], 10);    // right of the logo
    // a = 128/255: 0.502 × 255 + 0.498 × 10 = 133.0
    EXPECT_EQ(picture.Pixel(180, 80)[0], 133);
    EXPECT_EQ(picture.Pixel(180, 80)[1], 10);
    // Transparent pixels keep the colour; every stamped pixel gets alpha 1.
    EXPECT_EQ(picture.Pixel(150, 100)[0], 10);
    EXPECT_EQ(picture.Pixel(150, 100)[3], 255);
    EXPECT_EQ(picture.Pixel(500, 200)[3], 77);
    int changed = 0;
    // Steps by four bytes and so compares red alone; the alpha that changes under the whole logo
    // is not counted.
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4)
        changed += picture.rgba[i] != before.rgba[i];
    // Two opaque columns of 50 rows and the one blended pixel make 101 changes.
    EXPECT_EQ(changed, 2 * 50 + 1);
}

TEST(CombineTextureTest, PixelsPastTheEdgesLandInTheLastColumnAndRow) {
    // A 30 by 30 logo placed at (80, 50) on a picture of 100 by 60 overhangs it by 10 columns and
    // 20 rows.
    RgbaImage picture(100, 60, 0, 0, 0);
    RgbaImage logo(30, 30, 0, 0, 0, 255);
    // Each logo pixel gets a distinct green so the last write to a clamped pixel is visible.
    for (int j = 0; j < 30; ++j) {
        // The remainder is taken before i is added, giving i + (30 * j % 200). Row 0 therefore
        // holds 0 to 29 and row 29 holds 70 to 99, which tells the first and last logo rows apart.
        for (int i = 0; i < 30; ++i)
            logo.Pixel(i, j)[1] = static_cast<std::uint8_t>(i + 30 * j % 200);
    }
    CombineTexture(picture, logo, {80, 50});
    // Columns 80..99 get logo columns 0..19; columns 20..29 all land in column 99 (the last wins).
    EXPECT_EQ(picture.Pixel(85, 50)[1], logo.Pixel(5, 0)[1]);
    // Logo columns 19 to 29 all write to this pixel, and 29 must be the value left. That holds
    // only while the columns are visited in ascending order.
    EXPECT_EQ(picture.Pixel(99, 50)[1], logo.Pixel(29, 0)[1]);
    // Rows 50..59 get logo rows 0..9; rows 10..29 land in row 59.
    EXPECT_EQ(picture.Pixel(85, 59)[1], logo.Pixel(5, 29)[1]);
    // The column just left of the logo stays black even in the row where the overhanging rows pile
    // up.
    EXPECT_EQ(picture.Pixel(79, 59)[1], 0);
}

// The height is the screen's height scaled to a record width of 720 and then brought down to an
// even number. 1080 x 2339 gives 1559.3, so 1558 is expected; 1440 x 3200 gives exactly 1600.
TEST(RecordSizeTest, TargetHeightFollowsTheScreenAndStaysEven) {
    struct Case {
        int width, height, expected;
    };
    for (const Case c : {Case{1080, 2340, 1560}, Case{1080, 2339, 1558}, Case{1080, 1920, 1280},
                 Case{720, 1280, 1280}, Case{1440, 3200, 1600}, Case{1080, 1080, 720}}) {
        EXPECT_EQ(capture::RecordHeightFor(c.width, c.height), c.expected)
                << c.width << " x " << c.height;
    }
}

// The text counts whole seconds at 30 frames each and then the frames left over, not hundredths:
// frame 45 is 1 second and 15 frames, "01 : 15".
TEST(RecordProgressTest, SecondsAndFramesWithTwoDigits) {
    const std::vector<std::pair<int, std::string>> cases = {{0, "00 : 00"}, {1, "00 : 01"},
            {29, "00 : 29"}, {30, "01 : 00"}, {45, "01 : 15"}, {600, "20 : 00"}};
    for (const auto& [frames, text] : cases) EXPECT_EQ(capture::ProgressText(frames), text);
    // The number in the file name is not padded, so sorting the names as text does not give the
    // frame order.
    EXPECT_EQ(capture::RecordFrameFile(0), "record_0.jpg");
    EXPECT_EQ(capture::RecordFrameFile(599), "record_599.jpg");
}

TEST(SoundSliceTest, MonoIsDuplicatedStereoIsCopiedAndTheEndIsSilent) {
    // Mono at 48 kHz: 1600 samples per frame.
    std::vector<float> mono(4000);
    // Each sample holds its own index, so a value in the slice tells directly where it was read.
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<float>(i);
    // Frame 1 covers mono samples 1600 to 3199. Each is written to the left and the right, which
    // gives 3200 interleaved values.
    auto slice = capture::StereoSliceForFrame(mono, 1, 48000, 1);
    ASSERT_EQ(slice.size(), 3200u);
    EXPECT_EQ(slice[0], 1600.0f);
    EXPECT_EQ(slice[1], 1600.0f);
    EXPECT_EQ(slice[3198], 3199.0f);
    EXPECT_EQ(slice[3199], 3199.0f);
    slice = capture::StereoSliceForFrame(mono, 1, 48000, 2);  // 3200..4799, clip ends at 3999
    // Sample 3200 + 799 = 3999 is the last real one. The slice keeps its full length and the 800
    // pairs after it are zero, so the sound stays aligned with the frames.
    EXPECT_EQ(slice[2 * 799], 3999.0f);
    EXPECT_EQ(slice[2 * 800], 0.0f);

    std::vector<float> stereo(6400);
    for (std::size_t i = 0; i < stereo.size(); ++i) stereo[i] = static_cast<float>(i);
    // A stereo frame is 1600 pairs, so frame 1 starts at value 3200 and ends at 6399, the end of
    // the clip.
    slice = capture::StereoSliceForFrame(stereo, 2, 48000, 1);
    ASSERT_EQ(slice.size(), 3200u);
    EXPECT_EQ(slice.front(), 3200.0f);
    EXPECT_EQ(slice.back(), 6399.0f);

    // Six channels are neither duplicated nor mixed down; the result is an empty slice.
    EXPECT_TRUE(capture::StereoSliceForFrame(stereo, 6, 48000, 0).empty());
}

TEST(PostFormTest, BodyEscapesEveryByteAsTheServiceExpects) {
    // JPEG magic plus bytes whose Base64 holds "+", "/" and "=".
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xFB, 0xEF, 0xBE};
    // Checked first so that a Base64 error is not mistaken for an escaping error further down.
    ASSERT_EQ(util::Base64Encode(jpeg), "/9j/++++");
    const std::vector<std::uint8_t> padded = {0xFF, 0xD8, 0xFF, 0xFE};
    ASSERT_EQ(util::Base64Encode(padded), "/9j//g==");
    const auto fields = capture::BuildPostForm("ann+1@mail.test", "p@ss w:rd", padded,
            "Hi there & \"friends\" <3> 100% {ok} [x] |^`~ ünï\n", "tok=7/8");
    // Escapes use lower-case hex and a space becomes %20. The "+" in the address must become %2b,
    // because form decoders read a bare plus as a space. Letters outside ASCII are escaped byte by
    // byte in UTF-8: ü is %c3%bc.
    const std::string expected =
            "tbMember_Email=ann%2b1%40mail.test"
            "&tbMember_UserPassword=p%40ss%20w%3ard"
            "&image=data%3aimage%2fpng%3bbase64%2c%2f9j%2f%2fg%3d%3d"
            "&text=Hi%20there%20%26%20%22friends%22%20%3c3%3e%20100%25%20%7bok%7d%20%5bx%5d%20%7c%"
            "5e%60~"
            "%20%c3%bcn%c3%af%0a"
            "&tokenEnwId=tok%3d7%2f8";
    EXPECT_EQ(util::FormEncode(fields), expected);
    // Unreserved punctuation travels unchanged.
    EXPECT_EQ(util::FormEscape("a-b_c.d*e(f)g~"), "a-b_c.d*e(f)g~");
    EXPECT_EQ(util::FormEscape("#!$,\\'"), "%23%21%24%2c%5c%27");
}

TEST(Base64Test, RoundTripsAndRefusesBrokenText) {
    // Lengths 0 to 19 cover the empty input and each remainder of a division by three, so no
    // padding, one "=" and two "=" all occur.
    for (std::size_t n = 0; n < 20; ++n) {
        std::vector<std::uint8_t> bytes(n);
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
        const std::string text = util::Base64Encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        auto back = util::Base64Decode(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, bytes);
    }
    EXPECT_EQ(util::Base64Encode(std::vector<std::uint8_t>{'M', 'a', 'n'}), "TWFu");
    EXPECT_EQ(util::Base64Encode(std::vector<std::uint8_t>{'M'}), "TQ==");
    // In turn: a length that is no multiple of four, data after padding, a single character that
    // cannot fill a byte, a character outside the alphabet, and padding at the start.
    for (const char* bad : {"abc", "ab=c", "a===", "ab$d", "=abc"})
        EXPECT_FALSE(util::Base64Decode(bad)) << bad;
}

}  // namespace
