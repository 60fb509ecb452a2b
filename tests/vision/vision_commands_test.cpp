// The vision subcommands run as a process: JSON shapes, masks and exit codes.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/io/codecs/image_codecs.h"
#include "tests/support/run_command.h"
#include "tests/support/shared_data.h"

namespace {

// Runs the driver with `arguments` (the test's own words and paths).
testsupport::CommandOutcome RunCommand(const std::string& arguments) {
    return testsupport::RunCommand(std::string(ORBISNAP_VISION_DRIVER) + " " + arguments + " 2>&1");
}

class VisionCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                ("orbisnap_vision_commands_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Runs `command` on a shared picture; the JSON line it wrote.
    nlohmann::json Run(
            const std::string& command, const std::string& picture, const std::string& extra = {}) {
        const std::filesystem::path json = folder_ / (command + ".jsonl");
        const testsupport::CommandOutcome outcome =
                RunCommand(command + " --models-dir " + testsupport::SharedPath("models").string() +
                        " --input " + testsupport::SharedPath("media/" + picture).string() +
                        " --json " + json.string() + " " + extra);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
        std::ifstream in(json);
        std::string line;
        std::getline(in, line);
        return line.empty() ? nlohmann::json() : nlohmann::json::parse(line);
    }
    std::filesystem::path folder_;
};

TEST_F(VisionCommandsTest, SsdListsBothPeopleWithBoxesInPixels) {
    SKIP_IF_NO_SHARED("models/coco_ssd_mobilenet_v1_1.0_quant_2018_06_29.tflite");
    const nlohmann::json detections = Run("ssd", "person_full_body_2_two_people.jpg");
    ASSERT_TRUE(detections.is_array());
    int people = 0;
    for (const auto& d : detections) {
        people += d["label"] == "person";
        ASSERT_EQ(d["box"].size(), 4u);
        EXPECT_LT(d["box"][0].get<float>(), d["box"][2].get<float>());
        EXPECT_LT(d["box"][1].get<float>(), d["box"][3].get<float>());  // y down
        EXPECT_GE(d["score"].get<float>(), 0.5f);
    }
    EXPECT_EQ(people, 2);
}

TEST_F(VisionCommandsTest, SegmentationGivesFractionsAndAMaskOfTheInputSize) {
    SKIP_IF_NO_SHARED("models/selfie_segmentation.tflite");
    SKIP_IF_NO_SHARED("models/deeplabv3.tflite");
    const std::filesystem::path mask = folder_ / "mask.png";
    const nlohmann::json selfie =
            Run("selfie", "person_full_body_1.jpg", "--mask " + mask.string());
    const float fraction = selfie["person_fraction"].get<float>();
    EXPECT_GT(fraction, 0.05f);
    EXPECT_LT(fraction, 0.9f);
    std::ifstream in(mask, std::ios::binary);
    const std::vector<std::uint8_t> png(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = engine::io::DecodeImage(png);
    ASSERT_TRUE(image.ok());
    std::ifstream pictureIn(
            testsupport::SharedPath("media/person_full_body_1.jpg"), std::ios::binary);
    const std::vector<std::uint8_t> jpeg(
            (std::istreambuf_iterator<char>(pictureIn)), std::istreambuf_iterator<char>());
    auto picture = engine::io::DecodeImage(jpeg);
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ(image->width, picture->width);
    EXPECT_EQ(image->height, picture->height);

    const nlohmann::json deeplab = Run("deeplab", "person_full_body_1.jpg");
    ASSERT_TRUE(deeplab["classes"].contains("person"));
    double sum = 0;
    for (const auto& [label, value] : deeplab["classes"].items()) sum += value.get<double>();
    EXPECT_NEAR(sum, 1.0, 1e-6);
}

TEST_F(VisionCommandsTest, PoseCommandsGiveSeventeenKeypointsInPixels) {
    SKIP_IF_NO_SHARED("models/posenet_mobilenet_v1_075_353_481_quant.tflite");
    SKIP_IF_NO_SHARED("models/movenet_singlepose_lightning_int8.tflite");
    for (const char* command : {"posenet", "movenet"}) {
        SCOPED_TRACE(command);
        const nlohmann::json poses = Run(command, "person_full_body_1.jpg");
        ASSERT_EQ(poses.size(), 1u);
        const auto& k = poses[0]["keypoints"];
        ASSERT_EQ(k.size(), 17u);
        EXPECT_LT(k[0][1].get<float>(), k[11][1].get<float>());  // nose above the hip, y down
        EXPECT_LT(k[11][1].get<float>(), k[15][1].get<float>());
        EXPECT_GT(k[15][1].get<float>(), 1.0f);  // pixels, not fractions
        EXPECT_TRUE(poses[0].contains("score"));
    }
}

// A picture file decoded (engine row order: bottom to top).
platform::gfx::Image ReadPicture(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = engine::io::DecodeImage(bytes);
    EXPECT_TRUE(image.ok()) << path;
    return image.ok() ? *image : platform::gfx::Image{};
}

TEST_F(VisionCommandsTest, OverlayDrawsTheResultOverTheInputOnly) {
    SKIP_IF_NO_SHARED("models/coco_ssd_mobilenet_v1_1.0_quant_2018_06_29.tflite");
    SKIP_IF_NO_SHARED("models/movenet_singlepose_lightning_int8.tflite");
    SKIP_IF_NO_SHARED("models/selfie_segmentation.tflite");
    const char* picture = "person_full_body_2_two_people.jpg";
    const platform::gfx::Image input =
            ReadPicture(testsupport::SharedPath(std::string("media/") + picture));
    // The overlay changes pixels only where the result lies: inside the boxes (with the
    // outline's width) or the keypoints' bounds (with the dots' radius).
    for (const char* command : {"ssd", "movenet", "selfie"}) {
        SCOPED_TRACE(command);
        const std::filesystem::path overlay = folder_ / (std::string(command) + ".png");
        const nlohmann::json result = Run(command, picture, "--overlay " + overlay.string());
        const platform::gfx::Image drawn = ReadPicture(overlay);
        ASSERT_EQ(drawn.width, input.width);
        ASSERT_EQ(drawn.height, input.height);
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        auto grow = [&](float x, float y, float margin) {
            x0 = std::min(x0, x - margin);
            y0 = std::min(y0, y - margin);
            x1 = std::max(x1, x + margin);
            y1 = std::max(y1, y + margin);
        };
        if (std::string(command) == "ssd") {
            for (const auto& d : result) {
                grow(d["box"][0].get<float>(), d["box"][1].get<float>(), 3.0f);
                grow(d["box"][2].get<float>(), d["box"][3].get<float>(), 3.0f);
            }
        } else if (std::string(command) == "movenet") {
            for (const auto& k : result[0]["keypoints"]) {
                if (k[2].get<float>() >= 0.3f) grow(k[0].get<float>(), k[1].get<float>(), 6.0f);
            }
        } else {
            x0 = y0 = -1.0f;  // the mask may lie anywhere
            x1 = static_cast<float>(input.width);
            y1 = static_cast<float>(input.height);
        }
        long changed = 0, outside = 0;
        for (int y = 0; y < input.height; ++y) {
            for (int x = 0; x < input.width; ++x) {
                const std::size_t at = (static_cast<std::size_t>(input.height - 1 - y) *
                                                       static_cast<std::size_t>(input.width) +
                                               static_cast<std::size_t>(x)) *
                        4;
                bool differs = false;
                for (int c = 0; c < 3; ++c) {
                    differs |= std::abs(int(drawn.pixels[at + c]) - int(input.pixels[at + c])) > 8;
                }
                if (!differs) continue;
                ++changed;
                outside += x < x0 || x > x1 || y < y0 || y > y1;
            }
        }
        EXPECT_GT(changed, 200);
        EXPECT_EQ(outside, 0);
    }
}

TEST_F(VisionCommandsTest, BadArgumentsAndMissingModelsExitWithTwo) {
    EXPECT_EQ(RunCommand("ssd").exitCode, 2);
    EXPECT_EQ(RunCommand("ssd --input x --threads 0").exitCode, 2);
    EXPECT_EQ(RunCommand("ssd --input x --model ../x.tflite").exitCode, 2);
    const testsupport::CommandOutcome missing =
            RunCommand("digit --input x --models-dir " + folder_.string());
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.output.find("not found"), std::string::npos) << missing.output;
}

}  // namespace
