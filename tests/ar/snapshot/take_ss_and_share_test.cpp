// The snapshot capture: which screen rows become the picture, the time stamp, and the canvas.
#include "ar/snapshot/take_ss_and_share.h"

#include <memory>

#include <gtest/gtest.h>

#include "app/scenes/capture_demo/capture_demo_app.h"
#include "capture/share_window.h"
#include "platform/scene/game_object.h"
#include "platform/ui/canvas.h"

namespace {

using app::capture_demo::CaptureDemoApp;
using capture::RgbaImage;

// Every screen pixel names its own row (red: low byte, green: high byte) and column.
void PaintRowNumbers(RgbaImage& target, platform::GameObject*) {
    for (int y = 0; y < target.height; ++y) {
        for (int x = 0; x < target.width; ++x) {
            std::uint8_t* p = target.Pixel(x, y);
            // The row takes two bytes because the screens here are up to 2340 rows high: row 1709
            // is stored as 173 and 6, since 6 * 256 + 173 = 1709.
            p[0] = static_cast<std::uint8_t>(y & 255);
            p[1] = static_cast<std::uint8_t>(y >> 8);
            // Only the low byte of the column is kept, so column 420 is stored as 164 and an
            // expected column has to be masked the same way before it is compared.
            p[2] = static_cast<std::uint8_t>(x & 255);
            p[3] = 255;
        }
    }
}

// Joins the two bytes again. The result is a row number only while the pixel is an unblended copy
// of a painted one.
int RowOf(const std::uint8_t* pixel) {
    return pixel[0] | (pixel[1] << 8);
}

// firstRow and firstColumn give the screen position that must arrive at pixel (0, 0) of the
// picture; side is both its width and its height, the smaller of the two screen sizes.
struct ScreenCase {
    int width, height;
    int firstRow, firstColumn, side;
};

class TakeSSAndShareTest : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(TakeSSAndShareTest, TakesTheCentredSquareOfTheRenderedScreen) {
    const ScreenCase c = GetParam();
    CaptureDemoApp::Options options;
    options.screenWidth = c.width;
    options.screenHeight = c.height;
    options.painter = PaintRowNumbers;
    CaptureDemoApp app(options);
    auto& controls = app.controls();
    // A fixed clock makes the stamp predictable. tm_mon counts from 0 and tm_year from 1900, so 0
    // and 127 mean January 2027.
    controls.now = [] {
        std::tm t{};
        t.tm_mday = 1, t.tm_mon = 0, t.tm_year = 127, t.tm_hour = 23, t.tm_min = 4, t.tm_sec = 9;
        return t;
    };
    CaptureDemoApp::Click(*controls.Btn_ScreanShot);
    // The canvas is off until the picture has been taken at the end of the frame.
    EXPECT_FALSE(controls.CanvasGroup->enabled());
    // The click alone takes no picture; this one step has to finish the capture and open the share
    // window.
    app.Step();
    EXPECT_TRUE(controls.CanvasGroup->enabled());

    ASSERT_NE(controls.TempScreenShotTex, nullptr);
    const RgbaImage& shot = *controls.TempScreenShotTex;  // before the logo
    ASSERT_EQ(shot.width, c.side);
    ASSERT_EQ(shot.height, c.side);
    EXPECT_EQ(RowOf(shot.Pixel(0, 0)), c.firstRow);
    // With the first corner this proves an unscaled, upright copy: 630 + 1080 - 1 = 1709 in the
    // first case.
    EXPECT_EQ(RowOf(shot.Pixel(c.side - 1, c.side - 1)), c.firstRow + c.side - 1);
    EXPECT_EQ(shot.Pixel(0, 0)[2], c.firstColumn & 255);

    auto& share = app.shareWindow();
    EXPECT_TRUE(share.gameObject().activeSelf());
    EXPECT_EQ(share.TimeStamp, "01-01-2027-23-04-09");
    ASSERT_NE(share.ScreenShotTex, nullptr);
    EXPECT_EQ(RowOf(share.ScreenShotTex->Pixel(c.side - 1, c.side - 1)), c.firstRow + c.side - 1);
}

INSTANTIATE_TEST_SUITE_P(Screens, TakeSSAndShareTest,
        ::testing::Values(ScreenCase{1080, 2340, 630, 0, 1080},  // rows 630 to 1709
                ScreenCase{1080, 2339, 629, 0, 1080},            // (2339 − 1080) / 2 truncates
                ScreenCase{1080, 1080, 0, 0, 1080},
                ScreenCase{1920, 1080, 0, 420, 1080}));  // landscape: centred square

TEST(SnapshotTimeStampTest, DayMonthYearHourMinuteSecond) {
    std::tm t{};
    // Hour 9 and second 5 need a leading zero, and month 11 must be printed as 12.
    t.tm_mday = 18, t.tm_mon = 11, t.tm_year = 126, t.tm_hour = 9, t.tm_min = 30, t.tm_sec = 5;
    EXPECT_EQ(ar::FormatSnapshotTimeStamp(t), "18-12-2026-09-30-05");
}

}  // namespace
