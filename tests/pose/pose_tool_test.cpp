// The orbisnap-pose tool run as a process: JSON lines, overlays and exit codes.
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

using Outcome = testsupport::CommandOutcome;

// Runs the tool with an optional variable setting in front, in the shell's NAME=value form. The
// closing 2>&1 folds the error stream into the output, so a test can search one string for
// messages from either stream. Nothing is quoted here, so an argument that holds a space has to
// arrive already quoted.
Outcome RunTool(const std::string& arguments, const std::string& environment = "") {
    return testsupport::RunCommand(
            environment + " " + std::string(ORBISNAP_POSE_TOOL) + " " + arguments + " 2>&1");
}

// Parses every line as a JSON document of its own. A blank or malformed line makes parse throw,
// which fails the test, while a file that could not be opened gives an empty vector, so callers
// check the size before they index.
std::vector<nlohmann::json> ReadLines(const std::filesystem::path& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

class PoseToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder. Tests within one process share the name, so each relies on TearDown having
        // emptied it.
        folder_ = std::filesystem::temp_directory_path() /
                ("orbisnap_pose_tool_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        models_ = testsupport::SharedPath("models").string();
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed clean-up cannot turn a
        // passed test into a failed one.
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path folder_;
    std::string models_;
};

TEST_F(PoseToolTest, PictureGivesOneJsonLineAndAnOverlayOfItsSize) {
    SKIP_IF_NO_SHARED("models/pose_landmark_lite.tflite");
    SKIP_IF_NO_SHARED("media/person_full_body_5_cg_render.png");
    const auto json = folder_ / "out.jsonl";
    const auto png = folder_ / "out.png";
    const Outcome run = RunTool("--input " +
            testsupport::SharedPath("media/person_full_body_5_cg_render.png").string() +
            " --model lite --models-dir " + models_ + " --json " + json.string() + " --overlay " +
            png.string() + " --segmentation --threads 2");
    // Both signs are required for a skip: any other failure, even one with exit code 1, still
    // reaches the assertion below.
    if (run.output.find("headless") != std::string::npos && run.exitCode == 1) {
        GTEST_SKIP() << "no graphics device: " << run.output;
    }
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto lines = ReadLines(json);
    // Fatal, because the checks that follow read the first element.
    ASSERT_EQ(lines.size(), 1u);
    const auto& line = lines[0];
    EXPECT_EQ(line["frame"], 0);
    EXPECT_TRUE(line["detector_ran"].get<bool>());
    EXPECT_GE(line["pose_score"].get<double>(), 0.5);
    EXPECT_GE(line["landmark_score"].get<double>(), 0.3);
    // Also fatal: the fixed indices 0 and 27 below need the full list.
    ASSERT_EQ(line["landmarks"].size(), 33u);
    for (const auto& l : line["landmarks"]) {
        // The picture is 384 × 640: pixels, y down, from viewport coordinates, y up.
        EXPECT_NEAR(l["px"].get<double>(), l["x"].get<double>() * 384.0, 1e-3);
        // The flip in numbers: a y of 0.25 lies a quarter of the way up, so its pixel row is (1 -
        // 0.25) * 640 = 480, counted from the top.
        EXPECT_NEAR(l["py"].get<double>(), (1.0 - l["y"].get<double>()) * 640.0, 1e-3);
        for (const char* key : {"z", "visibility"}) EXPECT_TRUE(l.contains(key));
        // "visibility" is the model's logit; "visibility_sigmoid" its probability.
        const double logit = l["visibility"].get<double>();
        // A logit of 0 must give 0.5 and a logit of 2 about 0.881.
        EXPECT_NEAR(l["visibility_sigmoid"].get<double>(), 1.0 / (1.0 + std::exp(-logit)), 1e-6);
    }
    const auto& nose = line["landmarks"][0];
    const auto& ankle = line["landmarks"][27];
    // Pixel rows grow downwards, so the higher body part has the smaller value.
    EXPECT_LT(nose["py"].get<double>(), ankle["py"].get<double>()) << "nose above the ankle";
    std::ifstream in(png, std::ios::binary);
    // The extra parentheses around the first iterator stop this line from being read as a function
    // declaration.
    const std::vector<std::uint8_t> bytes(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = engine::io::DecodeImage(bytes);
    ASSERT_TRUE(image.ok()) << image.status().message();
    // The overlay has to keep the size of the source picture, whatever size the model works at.
    EXPECT_EQ(image->width, 384);
    EXPECT_EQ(image->height, 640);
}

TEST_F(PoseToolTest, MissingModelsAndUnreadableInputsExitWithTwo) {
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the tool starts.
    std::ofstream(folder_ / "junk.mp4") << "not a video";
    std::ofstream(folder_ / "junk.jpg") << "not a picture";
    const std::string picture = testsupport::SharedPath("media/person_full_body_1.jpg").string();
    struct Case {
        std::string arguments;
        std::string message;
    };
    // The first row points at a folder that exists but holds only the two junk files. The rows for
    // junk input expect the file's own name in the message, so the user can tell which input was
    // refused.
    const std::vector<Case> cases = {
            {"--input " + picture + " --models-dir " + folder_.string(), "not found"},
            {"--input " + (folder_ / "missing.png").string() + " --models-dir " + models_,
                    "not found"},
            {"--input " + (folder_ / "junk.mp4").string() + " --models-dir " + models_, "junk.mp4"},
            {"--input " + (folder_ / "junk.jpg").string() + " --models-dir " + models_, "junk.jpg"},
            {"--input " + picture + " --model tiny", "lite, full or heavy"},
            {"--input " + picture + " --threads zero", "--threads"},
            {"--models-dir " + models_, "--input is required"},
            {"--input " + picture + " --frobnicate", "unknown argument"},
    };
    for (const Case& c : cases) {
        const Outcome run = RunTool(c.arguments);
        // Not fatal, so the remaining rows still run; the arguments are printed to tell which row
        // failed.
        EXPECT_EQ(run.exitCode, 2) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

TEST_F(PoseToolTest, LeavesNothingInTheTemporaryFolder) {
    // Model files that exist but do not load, so that the runs fail after the tool made its
    // scratch folder; and, with the shared models, a run that succeeds.
    const auto fakeModels = folder_ / "models";
    std::filesystem::create_directories(fakeModels);
    for (const char* name : {"pose_detection.tflite", "pose_landmark_full.tflite"}) {
        std::ofstream(fakeModels / name) << "not a model";
    }
    std::ofstream(folder_ / "junk.jpg") << "not a picture";
    const std::string picture =
            testsupport::SharedPath("media/person_full_body_5_cg_render.png").string();
    std::vector<std::string> runs = {"--input " + (folder_ / "missing.png").string() +
                    " --models-dir " + fakeModels.string(),
            "--input " + (folder_ / "junk.jpg").string() + " --models-dir " + fakeModels.string(),
            "--input " + picture + " --models-dir " + fakeModels.string()};
    // Checked by hand instead of skipping, because the failing runs above are worth testing even
    // without the shared files.
    if (std::filesystem::exists(testsupport::SharedPath("models/pose_landmark_lite.tflite")) &&
            std::filesystem::exists(picture)) {
        runs.push_back("--input " + picture + " --model lite --models-dir " + models_);
    }
    const auto temporary = folder_ / "tmp";
    for (const std::string& arguments : runs) {
        SCOPED_TRACE(arguments);
        // Each run gets a fresh folder, so something left behind by one run is not blamed on the
        // next.
        std::filesystem::create_directories(temporary);
        // TMPDIR moves the tool's temporary files into this folder, where whatever remains after
        // the run can only come from that run.
        const Outcome run = RunTool(arguments, "TMPDIR=" + temporary.string());
        // Some of these runs are meant to fail, so ordinary error codes are accepted and only -1
        // is refused.
        EXPECT_NE(run.exitCode, -1) << run.output;
        EXPECT_TRUE(std::filesystem::is_empty(temporary)) << run.output;
        std::filesystem::remove_all(temporary);
    }
}

TEST_F(PoseToolTest, VideoTracksAfterOneDetectionAndWritesAnOverlayClip) {
    SKIP_IF_NO_SHARED("models/pose_landmark_lite.tflite");
    SKIP_IF_NO_SHARED("media/person_video_1_zoom.mp4");
    const auto json = folder_ / "clip.jsonl";
    const Outcome run =
            RunTool("--input " + testsupport::SharedPath("media/person_video_1_zoom.mp4").string() +
                    " --model lite --async --threads 2 --models-dir " + models_ + " --json " +
                    json.string() + " --overlay " + (folder_ / "overlay.mp4").string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("frame 240"), std::string::npos) << "progress line";
    const auto lines = ReadLines(json);
    // One line per frame of the clip, including the frames on which the detector did not run.
    ASSERT_EQ(lines.size(), 240u);
    int detections = 0;
    // Starts below zero so that a first frame at time 0 passes the strict comparison.
    double lastTime = -1.0;
    for (const auto& line : lines) {
        detections += line["detector_ran"].get<bool>() ? 1 : 0;
        EXPECT_FALSE(line["landmarks"].is_null());
        EXPECT_GT(line["time_s"].get<double>(), lastTime);
        lastTime = line["time_s"].get<double>();
    }
    // The limit leaves room for the first detection and two repeats; running the detector on every
    // frame would give 240.
    EXPECT_LE(detections, 3) << "the person is tracked from frame to frame";
    ASSERT_TRUE(std::filesystem::exists(folder_ / "overlay.mp4"));
    // A floor on the size tells a clip with content from an empty or barely started file; the clip
    // itself is not decoded.
    EXPECT_GT(std::filesystem::file_size(folder_ / "overlay.mp4"), 10000u);
}

}  // namespace
