// The headless AR flow: sign in, open an asset, go from the preview to the AR screen on a
// room session, run a script of clicks and touches, and read the state lines and the snapshot.
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/package_generator/sample_content.h"
#include "app/scenes/content/headless_flow.h"
#include "engine/ar/testing/tracking_clip.h"
#include "engine/io/codecs/image_codecs.h"
#include "engine/io/video/ffmpeg_video_encoder.h"
#include "tests/session/headless_content_fixture.h"
#include "tests/support/shared_data.h"

namespace {

class HeadlessArTest : public testsupport::HeadlessContentFixture {
protected:
    static void SetUpTestSuite() { StartServer("orbisnap-headless-ar-"); }
    static void TearDownTestSuite() { StopServer(); }

    app::content::HeadlessContentOptions Options(const std::string& mode, int asset) const {
        app::content::HeadlessContentOptions options = BaseOptions();
        options.openAsset = asset;
        options.ar = mode;
        options.stateJson = *root_ / (mode + ".jsonl");
        return options;
    }

    /// Options of a run of `frames` frames with an input script of these JSON lines.
    app::content::HeadlessContentOptions Scripted(const std::string& mode, int asset, int frames,
            const char* script, std::initializer_list<const char*> lines) const {
        auto options = Options(mode, asset);
        options.frames = frames;
        options.inputScript = *root_ / script;
        WriteScript(options.inputScript, lines);
        return options;
    }

    /// An input script of these JSON lines.
    static void WriteScript(
            const std::filesystem::path& path, std::initializer_list<const char*> lines) {
        std::ofstream out(path);
        for (const char* line : lines) out << line << "\n";
    }

    static std::vector<nlohmann::json> ReadLines(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::vector<nlohmann::json> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
};

TEST_F(HeadlessArTest, PlacesScalesAndSnapshotsTheLanternOnTheFloor) {
    auto options = Scripted("plane", 0, 60, "plane_script.jsonl",
            {R"({"frame": 40, "click": "Btn_Clcik"})", R"({"frame": 41, "click": "Btn_Scale"})",
                    R"({"frame": 42, "touches": [[440, 960], [640, 960]]})",
                    R"({"frame": 43, "touches": [[340, 960], [740, 960]]})",
                    R"({"frame": 44, "touches": []})"});
    options.arSnapshot = *root_ / "plane.png";
    ASSERT_EQ(Run(options), 0) << err_.str();
    EXPECT_NE(out_.str().find("screen: Scenes/AR"), std::string::npos) << out_.str();

    const auto lines = ReadLines(options.stateJson);
    ASSERT_EQ(lines.size(), 60u);
    // Searching until the room's planes are found; the shipped floor lies about 2.4 m away.
    EXPECT_EQ(lines[0]["hint"], "Move the phone to find a plane");
    EXPECT_EQ(lines[0]["planes"], 0);
    EXPECT_TRUE(lines[0]["model"].is_null());
    const auto& held = lines[39];
    EXPECT_EQ(held["screen"], "Scenes/AR");
    EXPECT_EQ(held["hint"], "");
    EXPECT_EQ(held["planes"], 1);
    ASSERT_TRUE(held["model"].is_object());
    EXPECT_FALSE(held["model"]["active"].get<bool>());
    EXPECT_NEAR(held["model"]["position"][1].get<float>(), 0.0f, 1e-4f);
    EXPECT_TRUE(lines[40]["model"]["active"].get<bool>());
    // Fingers 200 px apart, then 400: +200 px × 0.005.
    EXPECT_NEAR(lines[42]["model"]["scale"].get<float>(), 1.0f, 1e-4f);
    EXPECT_NEAR(lines[43]["model"]["scale"].get<float>(), 2.0f, 1e-4f);
    EXPECT_NEAR(lines[59]["model"]["scale"].get<float>(), 2.0f, 1e-4f);
    // Placed: the model stays where it was left while the camera goes on moving.
    EXPECT_EQ(lines[59]["model"]["position"], lines[40]["model"]["position"]);

    std::ifstream png(options.arSnapshot, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(png), {});
    auto picture = engine::io::DecodePng(bytes);
    ASSERT_TRUE(picture.ok()) << picture.status().message();
    EXPECT_EQ(picture->width, 1080);
    EXPECT_EQ(picture->height, 1920);
    // The lantern stands in the middle of the plain camera picture.
    const auto pixel = [&](int x, int y) {
        const std::uint8_t* p = &picture->pixels[(static_cast<std::size_t>(y) * 1080 + x) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_NE(pixel(540, 960), pixel(40, 40));
}

TEST_F(HeadlessArTest, TracksThePostersPictureOnTheTableWithTheModelUpright) {
    auto options = Options("image", 1);
    options.frames = 20;
    ASSERT_EQ(Run(options), 0) << err_.str();
    const auto lines = ReadLines(options.stateJson);
    ASSERT_EQ(lines.size(), 20u);
    const auto& last = lines.back();
    EXPECT_EQ(last["screen"], "Scenes/ImageTracking");
    ASSERT_EQ(last["images"].size(), 1u);
    const auto& image = last["images"][0];
    EXPECT_EQ(image["name"], "poster_reference");
    EXPECT_EQ(image["state"], "tracking");
    // The shipped table room lays the picture flat on the table, 1 m in front of the origin.
    EXPECT_NEAR(image["position"][0].get<float>(), 0.0f, 0.02f);
    EXPECT_NEAR(image["position"][1].get<float>(), 0.751f, 0.02f);
    EXPECT_NEAR(image["position"][2].get<float>(), 1.0f, 0.02f);
    ASSERT_EQ(image["corners_px"].size(), 4u);
    // Top corners (the far edge) are higher on the screen and closer together.
    const auto& c = image["corners_px"];
    EXPECT_GT(c[0][1].get<float>(), c[3][1].get<float>());
    EXPECT_LT(c[1][0].get<float>() - c[0][0].get<float>(),
            c[2][0].get<float>() - c[3][0].get<float>());
    ASSERT_TRUE(last["model"].is_object());
    EXPECT_TRUE(last["model"]["active"].get<bool>());
    EXPECT_NEAR(last["model"]["euler"][0].get<float>(), 0.0f, 0.01f);
    EXPECT_NEAR(last["model"]["euler"][1].get<float>(), 180.0f, 0.01f);
    EXPECT_NEAR(last["model"]["euler"][2].get<float>(), 0.0f, 0.01f);
}

TEST_F(HeadlessArTest, SnapshotIsSharedAndPostedToTheAccountThenBackToTheCatalogue) {
    auto options = Scripted("plane", 0, 50, "share_script.jsonl",
            {R"({"frame": 35, "click": "Btn_ScreanShot"})",
                    R"({"frame": 37, "click": "Btn_Share"})",
                    R"({"frame": 38, "toggle": "SendCopyToggle"})",
                    R"({"frame": 38, "type": "lantern & floor", "into": "Input_Share"})",
                    R"({"frame": 39, "click": "Btn_ShareOther"})",
                    R"({"frame": 40, "wait": "tasks"})", R"({"frame": 41, "click": "Btn_Cancel"})",
                    R"({"frame": 42, "click": "Btn_Cancel"})"});
    const auto posts = *root_ / "data" / "posts";
    std::filesystem::remove_all(posts);
    ASSERT_EQ(Run(options), 0) << err_.str();
    EXPECT_EQ(err_.str(), "");
    // The share sheet got the stamped PNG.
    EXPECT_NE(out_.str().find("shared: "), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("shared img.png"), std::string::npos) << out_.str();
    // The first close shuts the share window, the second leaves the screen.
    const auto lines = ReadLines(options.stateJson);
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines[41]["screen"], "Scenes/AR");
    EXPECT_EQ(lines[42]["screen"], "Scenes/Asset");
    EXPECT_NE(out_.str().find("screen: Scenes/Asset"), std::string::npos) << out_.str();

    // The snapshot went into the album.
    int saved = 0;
    for (const auto& file :
            std::filesystem::directory_iterator(options.dataFolder / "Pictures" / "Orbisnap")) {
        saved += file.path().filename().string().starts_with("Snapshot") ? 1 : 0;
    }
    EXPECT_EQ(saved, 1);

    // One post with the caption as typed, for the asset on the screen, and its picture.
    std::vector<nlohmann::json> notes;
    std::vector<std::filesystem::path> pictures;
    for (const auto& file : std::filesystem::recursive_directory_iterator(posts)) {
        if (file.path().extension() == ".json") {
            std::ifstream in(file.path());
            notes.push_back(nlohmann::json::parse(in));
        } else if (file.is_regular_file()) {
            pictures.push_back(file.path());
        }
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["text"], "lantern & floor");
    EXPECT_FALSE(notes[0]["tokenEnwId"].get<std::string>().empty());
    ASSERT_EQ(pictures.size(), 1u);
    std::ifstream jpeg(pictures[0], std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(jpeg), {});
    auto picture = engine::io::DecodeImage(bytes);
    ASSERT_TRUE(picture.ok()) << picture.status().message();
    // The centred square of the 1080 × 1920 screen.
    EXPECT_EQ(picture->width, 1080);
    EXPECT_EQ(picture->height, 1080);
}

TEST_F(HeadlessArTest, RecordingOnTheImageScreenEndsInTheAlbumAndTheShareWindow) {
    auto options = Scripted("image", 1, 40, "record_script.jsonl",
            {R"({"frame": 10, "click": "Btn_Record"})", R"({"frame": 25, "click": "Btn_Stop"})",
                    R"({"frame": 26, "wait": "tasks"})",
                    R"({"frame": 30, "click": "ShareWindow.Btn_Retake"})"});
    const auto album = options.dataFolder / "Videos" / "Orbisnap";
    std::filesystem::remove_all(album);
    ASSERT_EQ(Run(options), 0) << err_.str();
    EXPECT_EQ(err_.str(), "");
    int videos = 0;
    for (const auto& file : std::filesystem::directory_iterator(album)) {
        if (file.path().extension() == ".mp4" && std::filesystem::file_size(file.path()) > 1000)
            ++videos;
    }
    EXPECT_EQ(videos, 1);
}

// A clip of the poster's reference picture lying on the floor 1.7 m ahead of a camera held
// 1.4 m up and tilted 30 degrees down (the camera session's defaults), sliding to the right.
std::filesystem::path WriteFloorClip(
        const std::filesystem::path& folder, int frames, std::vector<glm::vec3>& truth) {
    namespace testing = engine::ar::testing;
    const cv::Mat target = testing::LoadGray(
            std::filesystem::path(ORBISNAP_ASSET_DIR) / "rooms" / "poster_reference.png");
    constexpr int W = 1280, H = 720;
    const engine::ar::CameraIntrinsics intrinsics =
            engine::ar::CameraIntrinsics::FromHorizontalFov(W, H, 60.0f);
    const platform::ar::Pose camera{{0.0f, 1.4f, 0.0f}, platform::EulerDegrees(30.0f, 0, 0)};
    platform::VideoEncoderSettings settings;
    settings.width = W;
    settings.height = H;
    settings.frameRate = 30.0;
    settings.audioSampleRate = 0;
    settings.audioChannelCount = 0;
    const std::filesystem::path clip = folder / "floor_clip.mp4";
    auto encoder = engine::io::FfmpegVideoEncoder::Create(settings, clip.string());
    if (!encoder || target.empty()) return {};
    platform::FixedIntervalClock clock(30.0);
    const cv::Mat background = testing::Background(W, H, 5);
    for (int f = 0; f < frames; ++f) {
        const platform::ar::Pose picture{
                {-0.15f + 0.01f * f, 0.0f, 1.7f}, platform::IdentityRotation()};
        cv::Mat frame = background.clone();
        testing::DrawPicture(frame, target, 1.0f, testing::SeenFrom(camera, picture), intrinsics);
        encoder->AddFrame(testing::ToRgbaBottomUp(frame), clock.NextTimestampNs());
        truth.push_back(picture.position);
    }
    platform::Completion<std::string> done = encoder->FinishWriting();
    while (!done.IsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return clip;
}

TEST_F(HeadlessArTest, TracksThePictureInACameraClipAndPlacesOnTheFloorBelowTheCamera) {
    std::vector<glm::vec3> truth;
    const auto clip = WriteFloorClip(*root_, 40, truth);
    ASSERT_FALSE(clip.empty());

    auto options = Options("image", 1);
    options.camera = clip.string();
    options.frames = 30;
    ASSERT_EQ(Run(options), 0) << err_.str();
    const auto lines = ReadLines(options.stateJson);
    ASSERT_EQ(lines.size(), 30u);
    int tracked = 0;
    for (const auto& line : lines) {
        if (line["images"].empty() || line["images"][0]["state"] != "tracking") continue;
        ++tracked;
        const auto& p = line["images"][0]["position"];
        // Which clip frame a line shows depends on the frames the screen took to start; the
        // picture stays on the floor, 1.7 m ahead, on its slide.
        EXPECT_NEAR(p[1].get<float>(), 0.0f, 0.03f);
        EXPECT_NEAR(p[2].get<float>(), 1.7f, 0.05f);
        EXPECT_GT(p[0].get<float>(), truth.front().x - 0.05f);
        EXPECT_LT(p[0].get<float>(), truth.back().x + 0.05f);
    }
    EXPECT_GE(tracked, 25);
    // The model stands upright on it.
    ASSERT_TRUE(lines.back()["model"].is_object());
    EXPECT_NEAR(lines.back()["model"]["euler"][0].get<float>(), 0.0f, 0.01f);

    // The plane screen on the same camera: the floor is found after the delay, and the centre
    // ray meets it 2.42 m ahead.
    options = Scripted(
            "plane", 0, 40, "camera_plane.jsonl", {R"({"frame": 35, "click": "Btn_Clcik"})"});
    options.camera = clip.string();
    ASSERT_EQ(Run(options), 0) << err_.str();
    const auto plane = ReadLines(options.stateJson);
    ASSERT_EQ(plane.size(), 40u);
    EXPECT_EQ(plane[0]["hint"], "Move the phone to find a plane");
    ASSERT_TRUE(plane[39]["model"].is_object());
    EXPECT_TRUE(plane[39]["model"]["active"].get<bool>());
    EXPECT_NEAR(plane[39]["model"]["position"][2].get<float>(),
            1.4f / std::tan(glm::radians(30.0f)), 1e-3f);

    options.camera = (*root_ / "no_such_clip.mp4").string();
    EXPECT_EQ(Run(options), 7);
    EXPECT_NE(err_.str().find("no_such_clip.mp4"), std::string::npos) << err_.str();
}

TEST_F(HeadlessArTest, BadModeRoomAndScriptAreRefused) {
    auto options = Options("sideways", 0);
    EXPECT_EQ(Run(options), 2);
    options = Options("plane", 0);
    options.room = *root_ / "missing.json";
    EXPECT_EQ(Run(options), 7);
    EXPECT_NE(err_.str().find("missing.json"), std::string::npos) << err_.str();
    // Each bad line is named; the good line before it is not.
    for (const char* bad : {R"({"click": "Btn_Clcik"})", R"({"frame": 1, "wait": "soon"})",
                 R"({"frame": 1, "type": "caption"})", R"({"frame": 1, "toggle": 3})",
                 R"({"frame": 1, "touches": [[1]]})", R"({"frame": 1})"}) {
        SCOPED_TRACE(bad);
        options = Scripted(
                "plane", 0, 5, "bad_script.jsonl", {R"({"frame": 0, "click": "Btn_Scale"})", bad});
        EXPECT_EQ(Run(options), 7);
        EXPECT_NE(err_.str().find("line 2"), std::string::npos) << err_.str();
    }
    // Both a room and a camera: refused before anything opens.
    options = Options("plane", 0);
    options.room = *root_ / "room.json";
    options.camera = "/dev/video0";
    EXPECT_EQ(Run(options), 2);
}

// The robot from the preview's Body button on the shared clip, back to the catalogue.
TEST_F(HeadlessArTest, BodyTrackingPosesTheRobotFromTheClipAndGoesBack) {
    SKIP_IF_NO_SHARED("media/person_video_1_zoom.mp4");
    SKIP_IF_NO_SHARED("models/pose_landmark_lite.tflite");
    // A snapshot of the posed robot handed to another app; the first close shuts the share
    // window, the second leaves the screen.
    auto options = Scripted("body", 3, 120, "body_script.jsonl",
            {R"({"frame": 100, "click": "Btn_ScreanShot"})",
                    R"({"frame": 102, "click": "Btn_Share"})",
                    R"({"frame": 103, "click": "Btn_ShareOther"})",
                    R"({"frame": 104, "wait": "tasks"})",
                    R"({"frame": 105, "click": "Btn_Cancel"})",
                    R"({"frame": 110, "click": "Btn_Cancel"})"});
    options.camera = testsupport::SharedPath("media/person_video_1_zoom.mp4").string();
    options.assets = testsupport::SharedPath("models");
    options.synchronous = true;
    options.arSnapshot = *root_ / "body.png";
    ASSERT_EQ(Run(options), 0) << err_.str();
    EXPECT_NE(out_.str().find("screen: Scenes/BodyTracking"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("shared img.png"), std::string::npos) << out_.str();

    const auto lines = ReadLines(options.stateJson);
    ASSERT_EQ(lines.size(), 120u);
    int tracked = 0;
    for (int frame = 0; frame < 110; ++frame) {
        const auto& line = lines[static_cast<std::size_t>(frame)];
        EXPECT_EQ(line["screen"], "Scenes/BodyTracking") << frame;
        if (!line["tracked"].get<bool>()) {
            EXPECT_TRUE(line["landmarks"].is_null());
            // The first pictures of the clip arrive while the screen starts; once the person
            // is found the screen keeps tracking.
            EXPECT_EQ(tracked, 0) << "lost at frame " << frame;
            continue;
        }
        ++tracked;
        ASSERT_EQ(line["landmarks"].size(), 33u);
        // Video input mode: the clip's frame number in DebugText.
        EXPECT_GT(std::stoi(line["debug"].get<std::string>()), 0);
        for (const char* bone :
                {"Pivot", "Spline", "Head", "UpperArm_L", "Arm_L", "Hand_L", "UpperArm_R", "Arm_R",
                        "Hand_R", "Thigh_L", "Calf_L", "Foot_L", "Thigh_R", "Calf_R", "Foot_R"}) {
            ASSERT_EQ(line["bones"][bone].size(), 3u) << bone;
            ASSERT_EQ(line["rotations"][bone].size(), 3u) << bone;
        }
        // Upright, and its left arm on the side of the person's right one (a mirror image).
        EXPECT_GT(line["bones"]["Head"][1].get<float>(), line["bones"]["Foot_L"][1].get<float>());
        EXPECT_LT(line["bones"]["Arm_L"][0].get<float>(), line["bones"]["Arm_R"][0].get<float>());
        EXPECT_LT(line["landmarks"][14][0].get<float>(), line["landmarks"][13][0].get<float>());
    }
    // Synchronous runs wait for each picture of the clip, so the person is found at once.
    EXPECT_GE(tracked, 100);
    EXPECT_EQ(lines.back()["screen"], "Scenes/Asset") << "Back returns to the catalogue";
    EXPECT_TRUE(std::filesystem::is_regular_file(options.arSnapshot));
}

TEST_F(HeadlessArTest, BodyTrackingWithoutAPictureSourceIsRefused) {
    auto options = Options("body", 3);
    EXPECT_EQ(Run(options), 2);
    options.camera = (*root_ / "missing.mp4").string();
    EXPECT_EQ(Run(options), 7);
    EXPECT_NE(err_.str().find("missing.mp4"), std::string::npos) << err_.str();
    options = Options("body", 0);
    options.camera = "/dev/video-none";
    EXPECT_EQ(Run(options), 7);
    EXPECT_NE(err_.str().find("no body tracking"), std::string::npos) << err_.str();
}

}  // namespace
