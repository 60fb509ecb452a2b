// `orbisnap --headless --demo NAME --screenshot OUT.png` opens the screen and writes its picture.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/io/codecs/image_codecs.h"

namespace {

namespace fs = std::filesystem;

struct AppRun {
    int status = -1;
    std::string out;
};

AppRun RunApp(const std::string& arguments, const fs::path& folder) {
    const fs::path out = folder / "out.txt";
    const std::string command = std::string("'") + ORBISNAP_APP + "' " + arguments + " > '" + out.string() +
            "' 2> '" + (folder / "err.txt").string() + "'";
    AppRun run;
    const int status = std::system(command.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream file(out);
    run.out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return run;
}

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
    fs::path folder_;
};

TEST_F(DemoRunTest, HeadlessDemoWritesTheScreensPicture) {
    const fs::path picture = folder_ / "index.png";
    const AppRun run = RunApp("--headless --demo Index --size 360x640 --assets '" + (folder_ / "assets").string() +
            "' --screenshot '" + picture.string() + "'", folder_);
    if (run.status == 6) GTEST_SKIP() << "no headless OpenGL device here";
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("screen: Scenes/Demo/Index"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("screenshot: " + picture.string()), std::string::npos) << run.out;
    std::ifstream file(picture, std::ios::binary);
    const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto image = engine::io::DecodePng(png);
    ASSERT_TRUE(image.ok()) << image.status().message();
    EXPECT_EQ(image->width, 360);
    EXPECT_EQ(image->height, 640);
}

TEST_F(DemoRunTest, UnknownDemoIsRefusedWithTheNames) {
    const AppRun run = RunApp("--headless --demo NoSuchScreen", folder_);
    EXPECT_EQ(run.status, 2);
    std::ifstream err(folder_ / "err.txt");
    const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("no demo screen 'NoSuchScreen'"), std::string::npos) << text;
    EXPECT_NE(text.find("TextClassification"), std::string::npos) << text;
}

}  // namespace
