// `orbisnap --headless --demo NAME --screenshot OUT.png` opens the screen and writes its picture.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/io/codecs/image_codecs.h"
#include "tests/support/run_command.h"

namespace {

namespace fs = std::filesystem;

class DemoRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("orbisnap-demo-run-" + std::to_string(::getpid()));
        fs::create_directories(folder_ / "assets");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    /// The app with `arguments`; standard error goes to err.txt.
    testsupport::CommandOutcome App(const std::string& arguments) const {
        return testsupport::RunCommand(std::string("'") + ORBISNAP_APP + "' " + arguments +
                " 2> '" + (folder_ / "err.txt").string() + "'");
    }
    std::string Errors() const {
        std::ifstream err(folder_ / "err.txt");
        return {std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>()};
    }

    fs::path folder_;
};

TEST_F(DemoRunTest, HeadlessDemoWritesTheScreensPicture) {
    const fs::path picture = folder_ / "index.png";
    const auto run = App("--headless --demo Index --size 360x640 --assets '" +
            (folder_ / "assets").string() + "' --screenshot '" + picture.string() + "'");
    if (run.exitCode == 6) GTEST_SKIP() << "no headless OpenGL device here: " << Errors();
    ASSERT_EQ(run.exitCode, 0) << run.output << Errors();
    EXPECT_NE(run.output.find("screen: Scenes/Demo/Index"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("screenshot: " + picture.string()), std::string::npos) << run.output;
    std::ifstream file(picture, std::ios::binary);
    const std::vector<std::uint8_t> png(
            (std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto image = engine::io::DecodePng(png);
    ASSERT_TRUE(image.ok()) << image.status().message();
    EXPECT_EQ(image->width, 360);
    EXPECT_EQ(image->height, 640);
}

TEST_F(DemoRunTest, UnknownDemoIsRefusedWithTheNames) {
    const auto run = App("--headless --demo NoSuchScreen");
    EXPECT_EQ(run.exitCode, 2);
    const std::string errors = Errors();
    EXPECT_NE(errors.find("no demo screen 'NoSuchScreen'"), std::string::npos) << errors;
    EXPECT_NE(errors.find("TextClassification"), std::string::npos) << errors;
}

}  // namespace
