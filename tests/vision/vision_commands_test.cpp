// The vision subcommands run as a process: JSON shapes, masks and exit codes.
#include <algorithm>
#include <array>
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
#include "tests/vision/built_vision_models.h"

namespace {

// Runs the driver with `arguments` (the test's own words and paths).
testsupport::CommandOutcome RunCommand(const std::string& arguments) {
    // Standard error is merged into standard output, so failure messages land in the outcome's
    // output, where the missing-model test searches for "not found".
    return testsupport::RunCommand(std::string(ORBISNAP_VISION_DRIVER) + " " + arguments + " 2>&1");
}

// Gives each test an empty folder for its models, pictures and results. The process id in its name
// keeps test processes running at the same time apart; tests within one process reuse the path,
// which works because TearDown removes it.
class VisionCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                ("orbisnap_vision_commands_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        // With an error code, remove_all reports a failed removal through it instead of throwing,
        // so leftover files do not turn a passing test into a failing one.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Runs `command` on a shared picture; the JSON line it wrote.
    nlohmann::json Run(
            const std::string& command, const std::string& picture, const std::string& extra = {}) {
        // The name depends on the command alone, so a second run of the same command within one
        // test is given the same path.
        const std::filesystem::path json = folder_ / (command + ".jsonl");
        const testsupport::CommandOutcome outcome =
                RunCommand(command + " --models-dir " + testsupport::SharedPath("models").string() +
                        " --input " + testsupport::SharedPath("media/" + picture).string() +
                        " --json " + json.string() + " " + extra);
        // EXPECT rather than ASSERT, since ASSERT can only be used in functions returning void.
        // Execution therefore goes on after a bad exit code, and a missing or empty file ends as a
        // null JSON value below instead of a parse exception.
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
        std::ifstream in(json);
        std::string line;
        std::getline(in, line);
        return line.empty() ? nlohmann::json() : nlohmann::json::parse(line);
    }
    // Writes `bytes` into the test's folder; its path.
    std::filesystem::path WriteFile(
            const std::string& name, const std::vector<std::uint8_t>& bytes) {
        // The stream is closed when the function returns, so the bytes are written out before the
        // caller passes the path to another process.
        std::ofstream out(folder_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        return folder_ / name;
    }
    // A PNG of one colour.
    std::filesystem::path WritePicture(
            const std::string& name, int width, int height, std::array<std::uint8_t, 3> rgb) {
        // The pixel buffer starts empty and the loop appends four bytes for each pixel, which
        // gives the width * height * 4 bytes that RGBA8 needs. Alpha is 255 throughout.
        platform::gfx::Image image{width, height, platform::gfx::TextureFormat::RGBA8, {}};
        for (int i = 0; i < width * height; ++i) {
            image.pixels.insert(image.pixels.end(), {rgb[0], rgb[1], rgb[2], 255});
        }
        return WriteFile(name, *engine::io::EncodePng(image));
    }
    // The first JSON line of `command` on files of the test's folder.
    nlohmann::json RunHere(const std::string& command, const std::string& arguments) {
        // Unlike Run, this points --models-dir at the test's own folder, so a test must first
        // write its model there under the file name the command looks for, or name it with
        // --model. Inputs are left to the caller's arguments.
        const std::filesystem::path json = folder_ / (command + ".jsonl");
        const testsupport::CommandOutcome outcome = RunCommand(command + " --models-dir " +
                folder_.string() + " --json " + json.string() + " " + arguments);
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
    // This also stops the test after a failed run, where Run gives null and the loop would pass
    // without looking at anything.
    ASSERT_TRUE(detections.is_array());
    int people = 0;
    for (const auto& d : detections) {
        // The comparison adds 0 or 1, so other objects found in the picture do not disturb the
        // count of people.
        people += d["label"] == "person";
        ASSERT_EQ(d["box"].size(), 4u);
        // The box is x0, y0, x1, y1, so elements 0 and 2 are compared for the width and 1 and 3
        // for the height.
        EXPECT_LT(d["box"][0].get<float>(), d["box"][2].get<float>());
        EXPECT_LT(d["box"][1].get<float>(), d["box"][3].get<float>());  // y down
        // No threshold flag is passed, so this holds for the command's default cut-off.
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
    // The two bounds reject a mask that is nearly empty as well as one that covers nearly the
    // whole picture.
    EXPECT_GT(fraction, 0.05f);
    EXPECT_LT(fraction, 0.9f);
    std::ifstream in(mask, std::ios::binary);
    // The extra parentheses round the first iterator matter: without them the line would declare a
    // function instead of a vector.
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
    // The picture is decoded here only for its size: the mask has to come back at the input's
    // dimensions, not at those of the model's grid.
    EXPECT_EQ(image->width, picture->width);
    EXPECT_EQ(image->height, picture->height);

    const nlohmann::json deeplab = Run("deeplab", "person_full_body_1.jpg");
    ASSERT_TRUE(deeplab["classes"].contains("person"));
    double sum = 0;
    // The fractions add up to 1 only if the listed classes account for the whole picture, so a
    // dropped class or one counted twice would show here.
    for (const auto& [label, value] : deeplab["classes"].items()) sum += value.get<double>();
    EXPECT_NEAR(sum, 1.0, 1e-6);
}

TEST_F(VisionCommandsTest, PoseCommandsGiveSeventeenKeypointsInPixels) {
    SKIP_IF_NO_SHARED("models/posenet_mobilenet_v1_075_353_481_quant.tflite");
    SKIP_IF_NO_SHARED("models/movenet_singlepose_lightning_int8.tflite");
    // Both commands have to give the same JSON shape, so one set of checks serves them; the trace
    // names the command that failed.
    for (const char* command : {"posenet", "movenet"}) {
        SCOPED_TRACE(command);
        const nlohmann::json poses = Run(command, "person_full_body_1.jpg");
        ASSERT_EQ(poses.size(), 1u);
        const auto& k = poses[0]["keypoints"];
        ASSERT_EQ(k.size(), 17u);
        // Each keypoint is x, y, score, so element 1 is the height in the picture. Index 0 is the
        // nose, 11 a hip and 15 an ankle; a standing person has them in this order from top to
        // bottom, and a flipped y axis would reverse it.
        EXPECT_LT(k[0][1].get<float>(), k[11][1].get<float>());  // nose above the hip, y down
        EXPECT_LT(k[11][1].get<float>(), k[15][1].get<float>());
        EXPECT_GT(k[15][1].get<float>(), 1.0f);  // pixels, not fractions
        EXPECT_TRUE(poses[0].contains("score"));
    }
}

// A picture file decoded (engine row order: bottom to top).
platform::gfx::Image ReadPicture(const std::filesystem::path& path) {
    // A file that cannot be decoded records a failure and yields an empty image, so the caller
    // carries on; the size checks or the count of changed pixels then fail in the overlay test.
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
        // The bounds start inside out, so the first call of grow sets all four. They form one
        // rectangle round all results: boxes spanning x 10 to 20 and 50 to 60 with margin 3 allow
        // changes from 7 to 63, the gap between them included.
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        auto grow = [&](float x, float y, float margin) {
            x0 = std::min(x0, x - margin);
            y0 = std::min(y0, y - margin);
            x1 = std::max(x1, x + margin);
            y1 = std::max(y1, y + margin);
        };
        if (std::string(command) == "ssd") {
            for (const auto& d : result) {
                // Two opposite corners are enough to take in the whole box, and the margin leaves
                // room for the outline on each side.
                grow(d["box"][0].get<float>(), d["box"][1].get<float>(), 3.0f);
                grow(d["box"][2].get<float>(), d["box"][3].get<float>(), 3.0f);
            }
        } else if (std::string(command) == "movenet") {
            for (const auto& k : result[0]["keypoints"]) {
                // Points scoring below 0.3 do not widen the bounds, so a dot drawn for one of them
                // beyond the others would be counted as outside.
                if (k[2].get<float>() >= 0.3f) grow(k[0].get<float>(), k[1].get<float>(), 6.0f);
            }
        } else {
            // These bounds hold every pixel, so for this command the outside count stays 0 and the
            // test rests on the size and the number of changed pixels.
            x0 = y0 = -1.0f;  // the mask may lie anywhere
            x1 = static_cast<float>(input.width);
            y1 = static_cast<float>(input.height);
        }
        long changed = 0, outside = 0;
        for (int y = 0; y < input.height; ++y) {
            for (int x = 0; x < input.width; ++x) {
                // The results count y from the top but the pixels are stored from the bottom row
                // up, so the row is flipped. In a 4 × 4 picture, x 1 and y 0 lie in stored row 3,
                // at byte (3 * 4 + 1) * 4 = 52.
                const std::size_t at = (static_cast<std::size_t>(input.height - 1 - y) *
                                                       static_cast<std::size_t>(input.width) +
                                               static_cast<std::size_t>(x)) *
                        4;
                bool differs = false;
                for (int c = 0; c < 3; ++c) {
                    // A channel must move by more than 8 to count, which ignores small differences
                    // in value. Alpha is not compared.
                    differs |= std::abs(int(drawn.pixels[at + c]) - int(input.pixels[at + c])) > 8;
                }
                if (!differs) continue;
                ++changed;
                outside += x < x0 || x > x1 || y < y0 || y > y1;
            }
        }
        // The lower limit catches an overlay that is just a copy of the input; the zero below
        // catches drawing that strays from the result.
        EXPECT_GT(changed, 200);
        EXPECT_EQ(outside, 0);
    }
}

TEST_F(VisionCommandsTest, SuperresWritesTheEnlargedPicture) {
    // The file has to exist before the command runs, under the name it loads by default.
    WriteFile("esrgan.tflite", visiontest::SuperResolutionModel());
    const auto input = WritePicture("small.png", 50, 50, {10, 20, 30});
    const auto output = folder_ / "large.png";
    const nlohmann::json line =
            RunHere("superres", "--input " + input.string() + " --output " + output.string());
    // The 50-pixel side grows fourfold to 200.
    EXPECT_EQ(line["width"], 200);
    EXPECT_EQ(line["direct"], true) << "a picture of the model's size is copied as it is";
    std::ifstream in(output, std::ios::binary);
    const std::vector<std::uint8_t> png(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = engine::io::DecodePng(png);
    ASSERT_TRUE(image.ok()) << image.status().message();
    EXPECT_EQ(image->width, 200);
    // The picture has a single colour, so the first pixel stands for all of them. Red 10 and blue
    // 30 differ, so swapped channels would fail, as would values scaled wrongly on the way through
    // the model.
    EXPECT_EQ(image->pixels[0], 10);
    EXPECT_EQ(image->pixels[2], 30);
}

TEST_F(VisionCommandsTest, StyleWritesTheStylizedPicture) {
    // The command needs both models: one turns the style picture into a style, the other applies
    // it to the content.
    WriteFile("style_predict_quantized_256.tflite", visiontest::StylePredictModel());
    WriteFile("style_transfer_quantized_dynamic.tflite", visiontest::StyleTransferModel());
    const auto style = WritePicture("style.png", 16, 16, {51, 51, 51});
    const auto input = WritePicture("content.png", 16, 16, {100, 0, 0});
    const auto output = folder_ / "styled.png";
    const nlohmann::json line = RunHere("style",
            "--input " + input.string() + " --style " + style.string() + " --output " +
                    output.string());
    EXPECT_EQ(line["width"], 16);
    std::ifstream in(output, std::ios::binary);
    const std::vector<std::uint8_t> png(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = engine::io::DecodePng(png);
    ASSERT_TRUE(image.ok()) << image.status().message();
    // The sum is 0.392 + 0.101 = 0.493, which times 255 is about 125.8; the tolerance of 1 allows
    // for rounding.
    EXPECT_NEAR(image->pixels[0], 126, 1);  // 100 / 255 + the style's 0.101
    // Called directly because RunHere expects exit code 0.
    EXPECT_EQ(RunCommand("style --input " + input.string() + " --output x.png").exitCode, 2)
            << "no --style";
}

TEST_F(VisionCommandsTest, VideoclassListsTheTopClassesByName) {
    WriteFile("movinet_a0_stream.tflite", visiontest::VideoModel());
    std::string names;
    // Each name carries its own line index counted from zero, so the label that comes back shows
    // which line was looked up.
    for (int i = 0; i < 600; ++i) names += "class " + std::to_string(i) + "\n";
    WriteFile("kinetics600_label_map.txt", std::vector<std::uint8_t>(names.begin(), names.end()));
    const auto input = WritePicture("frame.png", 8, 8, {255, 255, 255});
    const nlohmann::json top = RunHere("videoclass", "--input " + input.string() + " --top 2");
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0]["label"], "class 5");
    // The best class comes first, and the strict comparison means the two scores may not be equal.
    EXPECT_GT(top[0]["score"].get<float>(), top[1]["score"].get<float>());
}

TEST_F(VisionCommandsTest, MovenetTakesAMultiPoseModelAndListsItsPeopleWithBoxes) {
    WriteFile("multipose.tflite", visiontest::MultiPoseModel());
    const auto input = WritePicture("white.png", 16, 16, {255, 255, 255});
    // The bare model name is enough because RunHere makes the test's folder the models folder.
    const nlohmann::json people =
            RunHere("movenet", "--input " + input.string() + " --model multipose.tflite");
    // Slot scores are 0.055 (+ 1 for white), 0.155, 0.255, 0.355, 0.455, 0.555: four reach 0.3.
    ASSERT_EQ(people.size(), 4u);
    // The second person is slot 3 with 0.355, since slots 1 and 2 fall below 0.3. The people
    // therefore stay in slot order; sorted by score, slot 5 with 0.555 would stand here.
    EXPECT_NEAR(people[1]["score"].get<float>(), 0.355f, 1e-4f);
    EXPECT_NEAR(people[0]["score"].get<float>(), 1.055f, 1e-4f);
    ASSERT_EQ(people[0]["box"].size(), 4u);
    ASSERT_EQ(people[0]["keypoints"].size(), 17u);
    // Slot 0's box runs from (x 0.052, y 0.051) to (0.054, 0.053) of the 16-pixel input.
    EXPECT_NEAR(people[0]["box"][0].get<float>(), 0.052f * 16, 1e-3f);
    // Element 3 is the lower edge, 0.053 * 16 = 0.848. Neighbouring box values lie 0.016 pixels
    // apart after scaling, well over the tolerance, so mixing up x and y would be noticed.
    EXPECT_NEAR(people[0]["box"][3].get<float>(), 0.053f * 16, 1e-3f);
}

TEST_F(VisionCommandsTest, BadArgumentsAndMissingModelsExitWithTwo) {
    EXPECT_EQ(RunCommand("ssd").exitCode, 2);
    // An input is named here and on the next line so that its absence is not the reason for the
    // refusal.
    EXPECT_EQ(RunCommand("ssd --input x --threads 0").exitCode, 2);
    EXPECT_EQ(RunCommand("ssd --input x --model ../x.tflite").exitCode, 2);
    // The folder is freshly made and empty, so the model cannot be in it; the message is checked
    // too because the exit code alone does not tell one refusal from another.
    const testsupport::CommandOutcome missing =
            RunCommand("digit --input x --models-dir " + folder_.string());
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.output.find("not found"), std::string::npos) << missing.output;
}

}  // namespace
