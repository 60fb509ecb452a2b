// The headless main job: sign in, open an asset, wait for its package, capture the preview.
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/package_generator/sample_content.h"
#include "app/scenes/content/headless_flow.h"
#include "engine/io/codecs/image_codecs.h"
#include "tests/session/headless_content_fixture.h"

namespace {

class HeadlessFlowTest : public testsupport::HeadlessContentFixture {
protected:
    static void SetUpTestSuite() { StartServer("orbisnap-headless-"); }
    static void TearDownTestSuite() { StopServer(); }

    app::content::HeadlessContentOptions Options() const { return BaseOptions(); }
};

TEST_F(HeadlessFlowTest, ReachesThePreviewOfTheChosenAssetAndCapturesIt) {
    auto options = Options();
    options.openAsset = 3;
    options.screenshot = *root_ / "preview.png";
    std::filesystem::path captured;
    options.capture = [&](const std::filesystem::path& path) {
        captured = path;
        std::ofstream(path) << "picture";
        return std::string();
    };
    ASSERT_EQ(Run(options), 0) << err_.str();
    const std::string printed = out_.str();
    EXPECT_NE(printed.find("screen: Scenes/Main"), std::string::npos) << printed;
    EXPECT_NE(printed.find("screen: Scenes/Asset"), std::string::npos) << printed;
    EXPECT_NE(printed.find("screen: Scenes/Glue"), std::string::npos) << printed;
    EXPECT_NE(printed.find("loaded: Dancing Robot"), std::string::npos) << printed;
    EXPECT_EQ(captured, options.screenshot);
    EXPECT_EQ(printed.find(tools::DEMO_PASSWORD), std::string::npos);
}

platform::gfx::Image ReadPng(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), {});
    engine::io::PngJpegCodec codec;
    return codec.Decode(png);
}

/// Pixels of the rectangle (rows counted from the top of the picture) that differ from
/// `colour` (the clear colour comes out exact; controls are lighter or darker).
int CountUnlike(const platform::gfx::Image& image, int x0, int y0, int x1, int y1,
        std::array<int, 3> colour) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            // Image rows run bottom to top.
            const std::size_t row = static_cast<std::size_t>(image.height - 1 - y);
            const std::uint8_t* p =
                    &image.pixels[(row * static_cast<std::size_t>(image.width) + x) * 4];
            if (std::abs(p[0] - colour[0]) + std::abs(p[1] - colour[1]) +
                            std::abs(p[2] - colour[2]) >
                    6)
                ++count;
        }
    }
    return count;
}

TEST_F(HeadlessFlowTest, DrawsEveryScreenWithItsUiAndThePreviewModel) {
    auto options = Options();
    options.openAsset = 0;
    options.screenWidth = 360;
    options.screenHeight = 640;
    options.screenshot = *root_ / "lantern.png";
    options.screensDir = *root_ / "screens";
    const int status = Run(options);
    if (status == 6 && err_.str().find("no renderer") != std::string::npos) {
        GTEST_SKIP() << "no headless GL context here: " << err_.str();
    }
    ASSERT_EQ(status, 0) << err_.str();
    const std::array<int, 3> background{237, 240, 245};
    for (const char* screen : {"Scenes_Main.png", "Scenes_Asset.png", "Scenes_Glue.png"}) {
        SCOPED_TRACE(screen);
        EXPECT_NE(out_.str().find(screen), std::string::npos) << out_.str();
        const platform::gfx::Image image = ReadPng(options.screensDir / screen);
        ASSERT_EQ(image.width, 360);
        ASSERT_EQ(image.height, 640);
        // The screen's background shows in the top-right corner, away from every control.
        EXPECT_EQ(CountUnlike(image, 340, 0, 360, 10, background), 0);
    }
    // Sign-in: the "Sign in" button (900 x 130 reference pixels, its top edge 1150 below the
    // top of a 1080 x 1920 reference screen: a third of that here) is drawn.
    const platform::gfx::Image signIn = ReadPng(options.screensDir / "Scenes_Main.png");
    EXPECT_GT(CountUnlike(signIn, 60, 388, 300, 420, background), 7000);

    const platform::gfx::Image preview = ReadPng(options.screenshot);
    ASSERT_EQ(preview.width, 360);
    ASSERT_EQ(preview.height, 640);
    // The model covers the middle of the screen.
    EXPECT_GT(CountUnlike(preview, 130, 270, 230, 370, background), 2000)
            << "no model in the middle";
    // The buttons of the first asset's AR type along the bottom (reference pixels of a
    // 1080 x 1920 screen, a third of that here; 110 high, bottom edges given): "Turn" 180 left
    // of the centre and 330 above the bottom, "Place" 340 left and 140 above; the strip
    // below them stays clear.
    EXPECT_GT(CountUnlike(preview, 80, 498, 160, 526, background), 80 * 28 - 10)
            << "no \"Turn\" button";
    EXPECT_GT(CountUnlike(preview, 27, 560, 107, 590, background), 80 * 30 - 10)
            << "no \"Place\" button";
    EXPECT_EQ(CountUnlike(preview, 0, 600, 360, 640, background), 0);
    // The model's name at the top.
    EXPECT_GT(CountUnlike(preview, 60, 5, 300, 25, background), 50) << "no name label";
}

TEST_F(HeadlessFlowTest, FailuresEndWithTheScreensStatusText) {
    struct Case {
        const char* name;
        std::function<void(app::content::HeadlessContentOptions&)> change;
        int status;
        const char* text;
    };
    const Case cases[] = {
            {"wrong password", [](auto& o) { o.password = "nope"; }, 3,
                    "*Invalid E-mail, Password or URL."},
            {"suspended",
                    [](auto& o) {
                        o.email = tools::SUSPENDED_EMAIL;
                        o.password = tools::SUSPENDED_PASSWORD;
                    },
                    3, "*This Account Has Been Suspended."},
            {"no such asset", [](auto& o) { o.openAsset = 9; }, 4, "asset 9 does not exist"},
            {"missing package",
                    [](auto& o) {
                        o.email = tools::NOPOST_EMAIL;
                        o.password = tools::NOPOST_PASSWORD;
                        o.openAsset = 1;
                    },
                    5, "404"},
            {"no address", [](auto& o) { o.baseUrl.clear(); }, 2, "--base-url"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = Options();
        c.change(options);
        EXPECT_EQ(Run(options), c.status) << out_.str() << err_.str();
        EXPECT_NE(err_.str().find(c.text), std::string::npos) << err_.str();
    }
}

TEST_F(HeadlessFlowTest, ScreensThatShowAFailureAreWrittenToo) {
    struct Case {
        const char* name;
        std::function<void(app::content::HeadlessContentOptions&)> change;
        const char* picture;
    };
    const Case cases[] = {
            {"wrong password", [](auto& o) { o.password = "nope"; }, "Scenes_Main_error.png"},
            {"missing package",
                    [](auto& o) {
                        o.email = tools::NOPOST_EMAIL;
                        o.password = tools::NOPOST_PASSWORD;
                        o.openAsset = 1;
                    },
                    "Scenes_Glue_error.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = Options();
        c.change(options);
        options.screensDir = *root_ / "screens";
        std::vector<std::string> written;
        options.capture = [&](const std::filesystem::path& path) {
            written.push_back(path.filename().string());
            return std::string();
        };
        EXPECT_NE(Run(options), 0);
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written.back(), c.picture);
        EXPECT_NE(out_.str().find(c.picture), std::string::npos) << out_.str();
    }
}

}  // namespace
