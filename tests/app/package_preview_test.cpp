// The sample assets' preview pictures are renders of their own packages.
#include "app/package_generator/package_preview.h"

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

namespace {

// Pixels that differ clearly from the picture's top-left corner (the sky).
int ModelPixels(const tools::Picture& picture) {
    int count = 0;
    for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
        int difference = 0;
        for (int c = 0; c < 3; ++c) difference += std::abs(picture.rgba[i + c] - picture.rgba[c]);
        count += difference > 40;
    }
    return count;
}

TEST(PackagePreviewTest, EachPackageRendersItsOwnModelAtTheAskedSize) {
    const tools::PackagePreviewRenderer render = tools::MakePackagePreviewRenderer();
    auto lantern = render(tools::MakeLanternPackage(), 160, 80);
    if (!lantern) GTEST_SKIP() << "no headless OpenGL here (the painted previews stand in)";
    auto robot = render(tools::MakeRobotPackage(), 64, 128);
    ASSERT_TRUE(robot);
    EXPECT_EQ(lantern->width, 160);
    EXPECT_EQ(lantern->height, 80);
    EXPECT_EQ(robot->width, 64);
    EXPECT_EQ(robot->height, 128);
    // The model fills a fair part of the picture, and the two pictures differ.
    EXPECT_GT(ModelPixels(*lantern), 160 * 80 / 10);
    EXPECT_GT(ModelPixels(*robot), 64 * 128 / 40);
    EXPECT_NE(lantern->rgba, render(tools::MakeTwinsPackage(), 160, 80)->rgba);
    // Bytes that are no package render nothing, and the next package still renders.
    EXPECT_FALSE(render({1, 2, 3}, 32, 32));
    EXPECT_TRUE(render(tools::MakePosterPackage(), 32, 48));
}

TEST(PackagePreviewTest, TheSampleTreeTakesTheRenderedPreviews) {
    const auto root = std::filesystem::temp_directory_path() /
            ("orbisnap-previews-" + std::to_string(::getpid()));
    int calls = 0;
    tools::WriteSampleContent(root, [&](const std::vector<std::uint8_t>&, int w, int h) {
        ++calls;
        return std::optional<tools::Picture>(
                tools::Picture{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 7)});
    });
    EXPECT_EQ(calls, 4);
    std::ifstream in(root / "media" / "robot_portrait.png", std::ios::binary);
    const std::vector<char> written{std::istreambuf_iterator<char>(in), {}};
    const auto expected = tools::EncodePng(
            tools::Picture{640, 1280, std::vector<std::uint8_t>(640u * 1280u * 4u, 7)});
    EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.end()), expected);
    std::filesystem::remove_all(root);
}

}  // namespace
