// The orbisnap-vision tool run as a process: JSON lines in input pixels, overlays and exit
// codes.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run_command.h"
#include "tests/support/shared_data.h"

namespace {

using Outcome = testsupport::CommandOutcome;

// Stdout and stderr of the tool with `arguments`.
Outcome RunTool(const std::string& arguments) {
    // Error output is merged into the captured text so that messages can be checked, and the empty
    // input keeps the tool from waiting on a terminal.
    return testsupport::RunCommand(
            std::string(ORBISNAP_VISION_TOOL) + " " + arguments + " 2>&1 </dev/null");
}

// Gives each test a folder of its own for output files and broken input, and turns one run of the
// tool into its parsed JSON line.
class VisionToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates test processes running at the same time.
        folder_ = std::filesystem::temp_directory_path() /
                ("orbisnap_vision_tool_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Runs `command` on a shared picture; the one JSON line, or null when the run was skipped.
    nlohmann::json RunOnPicture(
            const std::string& command, const std::string& picture, const std::string& extra = "") {
        const auto json = folder_ / "out.jsonl";
        const auto png = folder_ / "out.png";
        const Outcome run = RunTool(command + " --input " +
                testsupport::SharedPath("media/" + picture).string() + " --models-dir " +
                testsupport::SharedPath("models").string() + " --json " + json.string() +
                " --overlay " + png.string() + " --threads 2 " + extra);
        // Only this pairing of message and exit code counts as a missing graphics device. Any
        // other failure goes on to the checks below and fails the test.
        if (run.output.find("headless") != std::string::npos && run.exitCode == 1) return nullptr;
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // JSON, so the helper goes on after a failed check.
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // If the overlay was never written, file_size throws, which also fails the test.
        EXPECT_GT(std::filesystem::file_size(png), 1000u);
        std::ifstream in(json);
        std::string line;
        // A still picture gives a single frame, so the first line is the whole result; an empty
        // file would make the parse below throw.
        std::getline(in, line);
        return nlohmann::json::parse(line);
    }
    std::filesystem::path folder_;
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would end only the helper and not the test.
#define SKIP_IF_NO_RUN(line)                                                 \
    do {                                                                     \
        if ((line).is_null()) GTEST_SKIP() << "no headless graphics device"; \
    } while (0)

TEST_F(VisionToolTest, FacesAreBoxesWithSixKeypointsInPicturePixels) {
    SKIP_IF_NO_SHARED("models/face_detection_short_range.tflite");
    SKIP_IF_NO_SHARED("media/face_close_3_two_people.jpg");
    const nlohmann::json line = RunOnPicture("face", "face_close_3_two_people.jpg");
    SKIP_IF_NO_RUN(line);
    EXPECT_EQ(line["frame"], 0);
    ASSERT_GE(line["faces"].size(), 2u);
    for (const auto& face : line["faces"]) {
        const auto& box = face["box"];
        ASSERT_EQ(box.size(), 4u);
        // A box is left, top, right, bottom rather than a corner and a size, so these two
        // comparisons also show that it isn't empty.
        EXPECT_LT(box[0].get<double>(), box[2].get<double>());
        EXPECT_LT(box[1].get<double>(), box[3].get<double>());
        EXPECT_GE(box[0].get<double>(), 0.0);
        EXPECT_LE(box[3].get<double>(), 355.0) << "inside the 512 × 355 picture";
        ASSERT_EQ(face["keypoints"].size(), 6u);
        const double eyeY = face["keypoints"][0][1].get<double>();
        EXPECT_GT(eyeY, box[1].get<double>());
        // Since y grows downwards in picture pixels, the eye's smaller value means it is higher
        // up.
        EXPECT_LT(eyeY, face["keypoints"][3][1].get<double>()) << "eyes above the mouth";
    }
}

TEST_F(VisionToolTest, MeshAndHandLandmarksComeInPicturePixels) {
    SKIP_IF_NO_SHARED("models/face_landmark.tflite");
    SKIP_IF_NO_SHARED("models/hand_landmark_lite.tflite");
    SKIP_IF_NO_SHARED("media/face_close_1.jpg");
    SKIP_IF_NO_SHARED("media/hand_open_palm.jpg");
    const nlohmann::json mesh = RunOnPicture("facemesh", "face_close_1.jpg");
    SKIP_IF_NO_RUN(mesh);
    EXPECT_TRUE(mesh["detector_ran"].get<bool>());
    ASSERT_TRUE(mesh["facemesh"].is_object());
    ASSERT_EQ(mesh["facemesh"]["landmarks"].size(), 468u);
    for (const auto& p : mesh["facemesh"]["landmarks"]) {
        ASSERT_EQ(p.size(), 3u);
        // The limits are the picture's width and height. Values left as fractions would pass here
        // too, so this bounds the range but does not prove the unit; the third value has no bound.
        EXPECT_TRUE(p[0] >= 0 && p[0] <= 517 && p[1] >= 0 && p[1] <= 606) << p;
    }
    const nlohmann::json hand = RunOnPicture("hand", "hand_open_palm.jpg", "--variant lite");
    ASSERT_EQ(hand["hands"].size(), 1u);
    const auto& joints = hand["hands"][0]["landmarks"];
    ASSERT_EQ(joints.size(), 21u);
    EXPECT_GT(joints[0][1].get<double>(), joints[12][1].get<double>() + 100.0)
            << "the wrist well below the middle finger's tip";
    EXPECT_TRUE(hand["hands"][0]["handedness"].is_number());
}

// The cases also fix the order of the checks. Most name x.png, which is never created, yet expect
// a complaint about an argument, so arguments are validated before the picture is opened. The palm
// case points at a folder without models and expects the model's name, so models are looked up
// before the picture as well.
TEST_F(VisionToolTest, BadInputExitsWithTwoAndAClearMessage) {
    const std::string models = testsupport::SharedPath("models").string();
    struct Case {
        std::string arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
            {"", "a command is required"},
            {"wave --input x.png", "unknown command \"wave\""},
            {"face", "--input is required"},
            {"face --input x.png --threads 0", "--threads"},
            {"hand --input x.png --variant huge", "lite or full"},
            {"face --input x.png --colour red", "unknown argument \"--colour\""},
            {"face --input " + (folder_ / "missing.png").string() + " --models-dir " + models,
                    "not found"},
            {"palm --input x.png --models-dir " + folder_.string(), "palm_detection_full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome run = RunTool(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool reads it.
    std::ofstream(folder_ / "broken.png") << "not a picture";
    // Without the model the tool would stop before it reached the picture, and the run would say
    // nothing about undecodable input.
    if (std::filesystem::exists(
                testsupport::SharedPath("models/face_detection_short_range.tflite"))) {
        const Outcome run = RunTool(
                "face --input " + (folder_ / "broken.png").string() + " --models-dir " + models);
        EXPECT_EQ(run.exitCode, 2) << run.output;
    }
}

TEST_F(VisionToolTest, HelpListsTheCommandsAndExplainsEveryFlag) {
    const Outcome run = RunTool("--help");
    EXPECT_EQ(run.exitCode, 0);
    // Searching backwards from position 0 can match only at the very start, so nothing may be
    // printed before the usage text.
    EXPECT_EQ(run.output.rfind("usage:", 0), 0u) << run.output;
    // The trailing spaces matter: "face " is not satisfied by "facemesh", and two spaces after a
    // flag show that an explanation follows in the next column.
    for (const char* word : {"face ", "facemesh ", "palm ", "hand ", "--input PATH  ",
                 "--models-dir DIR  ", "--json OUT.jsonl  ", "--overlay OUT.png|OUT.mp4  ",
                 "--threads N  ", "--variant lite|full  ", "--attention  ", "--help  "}) {
        EXPECT_NE(run.output.find(word), std::string::npos) << word;
    }
}

}  // namespace
