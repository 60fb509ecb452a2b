// orbisnap-track on an MP4 made here from a printed picture at known poses: the JSON lines
// give the corners where the picture was drawn, and bad arguments exit with code 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include "engine/ar/testing/tracking_clip.h"
#include "engine/io/video/ffmpeg_video_encoder.h"
#include "tests/support/shared_data.h"

namespace engine::ar {
namespace {

// Runs the tracker as a separate process and compares its output with poses the test chose itself.
// One test draws a picture into grey frames, encodes them, gives the clip to the tool and reads
// back one JSON object per frame; the corners returned while drawing are the expected values, so
// frame order must survive from drawing to parsing. The fixture gives each test its own temporary
// folder. RunTool goes through the shell, so arguments split at spaces, and it returns the exit
// code, or -1 when the process did not exit normally.
int RunTool(const std::string& arguments) {
    const std::string command =
            std::string(ORBISNAP_TRACK_TOOL) + " " + arguments + " > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TrackToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/orbisnap_track_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Also runs after a failed assertion, so clips do not pile up in /tmp.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(TrackToolTest, JsonLinesFollowThePictureInAClip) {
    const std::string file = "media/target_printed_2_coffee.png";
    SKIP_IF_NO_SHARED(file);
    const cv::Mat target = testing::LoadGray(testsupport::SharedPath(file));
    ASSERT_FALSE(target.empty());
    constexpr int W = 640, H = 360, FRAMES = 24;
    // The command line below passes no field of view, so the depth check relies on the tool
    // arriving at a focal length close to this one.
    const CameraIntrinsics camera = CameraIntrinsics::FromHorizontalFov(W, H, 60.0f);
    const cv::Mat background = testing::Background(W, H, 11);

    platform::VideoEncoderSettings settings;
    settings.width = W;
    settings.height = H;
    settings.frameRate = 30.0;
    settings.audioSampleRate = 0;
    settings.audioChannelCount = 0;
    const std::filesystem::path clip = dir_ / "clip.mp4";
    auto encoder = engine::io::FfmpegVideoEncoder::Create(settings, clip.string());
    ASSERT_NE(encoder, nullptr);
    platform::FixedIntervalClock clock(30.0);
    std::vector<std::array<glm::vec2, 4>> truth;
    std::vector<std::uint8_t> rgba(static_cast<size_t>(W) * H * 4);
    for (int f = 0; f < FRAMES; ++f) {
        cv::Mat frame = background.clone();
        // Only x and one angle change: over frames 0 to 23, x goes from -0.05 to 0.042 and the
        // angle from 5 to 16.5, while the depth stays 0.6.
        const PicturePose pose = testing::FacingPose(
                {-0.05f + 0.004f * f, 0.0f, 0.6f}, {10.0f, 5.0f + f * 0.5f, 2.0f});
        truth.push_back(testing::DrawPicture(frame, target, 0.2f, pose, camera));
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                // The encoder gets its rows bottom up: image row 0 lands in buffer row 359.
                // Without the flip the clip would be upside down against the corners in truth.
                std::uint8_t* p = &rgba[(static_cast<size_t>(H - 1 - y) * W + x) * 4];
                p[0] = p[1] = p[2] = frame.at<std::uint8_t>(y, x);
                p[3] = 255;
            }
        }
        encoder->AddFrame(rgba, clock.NextTimestampNs());
    }
    // The file is complete only once this is done, so the tool must not start earlier.
    platform::Completion<std::string> done = encoder->FinishWriting();
    while (!done.IsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    encoder.reset();

    const std::filesystem::path json = dir_ / "track.jsonl";
    const std::filesystem::path overlay = dir_ / "overlay.mp4";
    // The width has to equal the 0.2f used for drawing, because depth scales with it: 0.1 here
    // would put the picture at about 0.3 m.
    ASSERT_EQ(RunTool("--target " + testsupport::SharedPath(file).string() +
                      " --width-m 0.2 --input " + clip.string() + " --json " + json.string() +
                      " --overlay " + overlay.string()),
            0);
    EXPECT_GT(std::filesystem::file_size(overlay), 1000u);
    std::ifstream lines(json);
    // `frame` counts lines, so every line, tracked or not, must carry its own index from 0.
    int frame = 0, tracked = 0;
    for (std::string line; std::getline(lines, line); ++frame) {
        const auto j = nlohmann::json::parse(line);
        ASSERT_EQ(j.at("frame").get<int>(), frame);
        if (!j.at("tracked").get<bool>()) continue;
        ++tracked;
        // Guards the index into truth in case the tool writes more lines than there were frames.
        ASSERT_LT(frame, FRAMES);
        for (size_t c = 0; c < 4; ++c) {
            const glm::vec2 got(
                    j["corners_px"][c][0].get<float>(), j["corners_px"][c][1].get<float>());
            EXPECT_LT(glm::length(got - truth[static_cast<size_t>(frame)][c]), 3.0f)
                    << "frame " << frame << " corner " << c;
        }
        // The picture stands 0.6 m in front of the camera.
        EXPECT_NEAR(j["position"][2].get<float>(), 0.6f, 0.03f);
        EXPECT_EQ(j.at("euler").size(), 3u);
    }
    EXPECT_EQ(frame, FRAMES);
    // One of the 24 frames may go untracked.
    EXPECT_GE(tracked, FRAMES - 1);
}

// The four failing runs differ in kind: files that do not exist, no --target, a negative width,
// and an unknown option.
TEST_F(TrackToolTest, BadArgumentsExitWithTwo) {
    EXPECT_EQ(RunTool("--help"), 0);
    EXPECT_EQ(RunTool("--target /nonexistent.png --width-m 0.2 --input /nonexistent.mp4"), 2);
    EXPECT_EQ(RunTool("--width-m 0.2 --input x.mp4"), 2);
    EXPECT_EQ(RunTool("--target x.png --width-m -1 --input x.mp4"), 2);
    EXPECT_EQ(RunTool("--target x.png --width-m 0.2 --input x.mp4 --bogus"), 2);
}

}  // namespace
}  // namespace engine::ar
