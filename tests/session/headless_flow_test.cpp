// The headless main job: sign in, open an asset, wait for its package, capture the preview.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/content_server/content_server.h"
#include "app/package_generator/sample_content.h"
#include "app/scenes/content/headless_flow.h"
#include "engine/io/codecs/image_codecs.h"

namespace {

class HeadlessFlowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                ("orbisnap-headless-" + std::to_string(::getpid())));
        std::filesystem::remove_all(*root_);
        tools::WriteSampleContent(*root_);
        tools::ContentServer::Options options;
        options.root = *root_;
        server_ = new tools::ContentServer(options);
        server_->Start();
    }
    static void TearDownTestSuite() {
        delete server_;
        std::filesystem::remove_all(*root_);
        delete root_;
    }

    app::content::HeadlessContentOptions Options() const {
        app::content::HeadlessContentOptions options;
        options.baseUrl = server_->BaseAddress();
        options.email = tools::DEMO_EMAIL;
        options.password = tools::DEMO_PASSWORD;
        options.dataFolder = *root_ / "app-data";
        options.timeoutSeconds = 30.0;
        return options;
    }
    int Run(const app::content::HeadlessContentOptions& options) {
        out_.str("");
        err_.str("");
        return app::content::RunHeadlessContentFlow(options, out_, err_);
    }

    static std::filesystem::path* root_;
    static tools::ContentServer* server_;
    std::ostringstream out_;
    std::ostringstream err_;
};

std::filesystem::path* HeadlessFlowTest::root_ = nullptr;
tools::ContentServer* HeadlessFlowTest::server_ = nullptr;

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

TEST_F(HeadlessFlowTest, DrawsThePreviewModelIntoAPng) {
    auto options = Options();
    options.openAsset = 0;
    options.screenWidth = 360;
    options.screenHeight = 640;
    options.screenshot = *root_ / "lantern.png";
    const int status = Run(options);
    if (status == 6 && err_.str().find("no renderer") != std::string::npos) {
        GTEST_SKIP() << "no headless GL context here: " << err_.str();
    }
    ASSERT_EQ(status, 0) << err_.str();
    std::ifstream in(options.screenshot, std::ios::binary);
    const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), {});
    engine::io::PngJpegCodec codec;
    const platform::gfx::Image image = codec.Decode(png);
    EXPECT_EQ(image.width, 360);
    EXPECT_EQ(image.height, 640);
    // The model covers the middle of the picture: pixels there differ from the background.
    int model = 0;
    for (int y = 270; y < 370; ++y) {
        for (int x = 130; x < 230; ++x) {
            const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * 360 + x) * 4];
            const int background[3] = {219, 230, 242};
            if (std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) + std::abs(p[2] - background[2]) > 30) {
                ++model;
            }
        }
    }
    EXPECT_GT(model, 2000) << "the model is missing from the middle of the picture";
}

TEST_F(HeadlessFlowTest, FailuresEndWithTheScreensStatusText) {
    struct Case {
        const char* name;
        std::function<void(app::content::HeadlessContentOptions&)> change;
        int status;
        const char* text;
    };
    const Case cases[] = {
            {"wrong password", [](auto& o) { o.password = "nope"; }, 3, "*Invalid E-mail, Password or URL."},
            {"suspended", [](auto& o) {
                 o.email = tools::SUSPENDED_EMAIL;
                 o.password = tools::SUSPENDED_PASSWORD;
             }, 3, "*This Account Has Been Suspended."},
            {"no such asset", [](auto& o) { o.openAsset = 9; }, 4, "asset 9 does not exist"},
            {"missing package", [](auto& o) {
                 o.email = tools::NOPOST_EMAIL;
                 o.password = tools::NOPOST_PASSWORD;
                 o.openAsset = 1;
             }, 5, "404"},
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

}  // namespace
