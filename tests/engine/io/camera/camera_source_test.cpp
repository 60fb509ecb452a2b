// Camera source tests: clips written with the project's encoder and the shared media, stills,
// looping, pacing, and sources that cannot be opened.
#include "engine/io/camera/ffmpeg_camera_source.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "engine/io/codecs/image_codecs.h"
#include "engine/io/video/ffmpeg_video_encoder.h"
#include "platform/gfx/image_codec.h"
#include "tests/engine/gfx/headless_device.h"
#include "tests/support/shared_data.h"

namespace engine::io {
namespace {

class CameraSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_IF_NO_GPU();
        device_ = testsupport::SharedHeadlessDevice().device.get();
        device_->MakeCurrent();
        folder_ = std::filesystem::temp_directory_path() /
                ("orbisnap_camera_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // A clip of `frames` 64 × 48 frames at 30 fps: top half red, bottom half blue, and a
    // green bar whose height grows by 2 rows per frame from the bottom.
    std::filesystem::path WriteClip(int frames) {
        const std::filesystem::path path = folder_ / "clip.mp4";
        platform::VideoEncoderSettings settings;
        settings.width = 64;
        settings.height = 48;
        settings.audioSampleRate = 0;
        settings.audioChannelCount = 0;
        auto encoder = FfmpegVideoEncoder::Create(settings, path);
        platform::FixedIntervalClock clock(30.0);
        for (int i = 0; i < frames; ++i) {
            std::vector<std::uint8_t> rgba(64 * 48 * 4);
            for (int y = 0; y < 48; ++y) {  // y = 0 is the bottom row
                for (int x = 0; x < 64; ++x) {
                    std::uint8_t* p = &rgba[(y * 64 + x) * 4];
                    const bool bar = x < 8 && y < 2 * i;
                    p[0] = bar ? 0 : (y >= 24 ? 255 : 0);
                    p[1] = bar ? 255 : 0;
                    p[2] = bar ? 0 : (y >= 24 ? 0 : 255);
                    p[3] = 255;
                }
            }
            encoder->AddFrame(rgba, clock.NextTimestampNs());
        }
        platform::Completion<std::string> done = encoder->FinishWriting();
        for (int i = 0; i < 5000 && !done.IsDone(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(done.IsDone());
        return path;
    }

    // Pixel (x, y) of a texture, y = 0 the bottom row.
    std::array<int, 3> Pixel(platform::gfx::TextureHandle texture, int x, int y) {
        const platform::gfx::Image image = platform::gfx::ReadImage(*device_, texture);
        const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
        return {p[0], p[1], p[2]};
    }

    // Every frame of `camera`, as fast as they decode.
    int DrainAll(FfmpegCameraSource& camera, int limit = 1000) {
        int frames = 0;
        while (frames < limit && camera.WaitForFrame(5000)) frames += camera.Update() ? 1 : 0;
        return frames;
    }

    engine::gfx::gl::GlDevice* device_ = nullptr;
    std::filesystem::path folder_;
};

TEST_F(CameraSourceTest, ClipDeliversEveryFrameUprightOncePerUpdate) {
    const auto path = WriteClip(10);
    FfmpegCameraSource camera({.path = path.string(), .realTime = false}, *device_);
    EXPECT_EQ(camera.width(), 0);
    int events = 0;
    double lastTime = -1.0;
    camera.textureUpdated.AddListener([&](platform::gfx::TextureHandle texture) {
        ++events;
        EXPECT_EQ(texture, camera.texture());
        EXPECT_GT(camera.frameTime(), lastTime);
        lastTime = camera.frameTime();
    });
    camera.Play();
    EXPECT_EQ(camera.width(), 64);
    EXPECT_EQ(camera.height(), 48);
    EXPECT_NEAR(camera.frameRate(), 30.0, 0.01);
    ASSERT_TRUE(camera.WaitForFrame(5000));
    ASSERT_TRUE(camera.Update());
    // Rows bottom to top like every texture: blue at the bottom, red at the top.
    const auto bottom = Pixel(camera.texture(), 40, 4);
    const auto top = Pixel(camera.texture(), 40, 44);
    EXPECT_GT(bottom[2], 200);
    EXPECT_LT(bottom[0], 60);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 60);
    const int rest = DrainAll(camera);
    EXPECT_EQ(rest, 9);
    EXPECT_EQ(events, 10);
    EXPECT_EQ(camera.frameCount(), 10);
    EXPECT_TRUE(camera.IsFinished());
    EXPECT_TRUE(camera.LastError().empty());
    EXPECT_FALSE(camera.Update()) << "no frame after the end";
    // The last frame's bar reaches 18 rows up.
    EXPECT_GT(Pixel(camera.texture(), 2, 12)[1], 150);
}

TEST_F(CameraSourceTest, LoopingClipContinuesWithLaterTimes) {
    const auto path = WriteClip(4);
    FfmpegCameraSource camera({.path = path.string(), .loop = true, .realTime = false}, *device_);
    camera.Play();
    std::vector<double> times;
    camera.textureUpdated.AddListener([&](auto) { times.push_back(camera.frameTime()); });
    EXPECT_EQ(DrainAll(camera, 10), 10);
    ASSERT_EQ(times.size(), 10u);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << i;
    EXPECT_NEAR(times[4] - times[3], 1.0 / 30.0, 1e-3);
    EXPECT_FALSE(camera.IsFinished());
    camera.Stop();
}

TEST_F(CameraSourceTest, WaitingClipHasAFrameOnEveryUpdateUntilItsEnd) {
    const auto path = WriteClip(12);
    FfmpegCameraSource camera(
            {.path = path.string(), .realTime = false, .waitForFrames = true}, *device_);
    camera.Play();
    // No WaitForFrame: each Update itself waits for the decoder.
    for (int frame = 1; frame <= 12; ++frame) {
        ASSERT_TRUE(camera.Update()) << frame;
        EXPECT_EQ(camera.frameCount(), frame);
    }
    EXPECT_FALSE(camera.Update()) << "no frame after the end";
    EXPECT_TRUE(camera.IsFinished());
}

TEST_F(CameraSourceTest, RealTimeClipWaitsForItsFrames) {
    const auto path = WriteClip(30);
    FfmpegCameraSource camera({.path = path.string()}, *device_);
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    camera.Play();
    ASSERT_TRUE(camera.WaitForFrame(5000));
    EXPECT_TRUE(camera.Update()) << "the first frame is due at once";
    const double first = camera.frameTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // Later frames come no earlier than their time, and a late caller gets the newest one due
    // (on a loaded machine the decoder may lag behind the clock, so "newest" is what it has).
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(camera.WaitForFrame(5000));
        if (camera.Update()) {
            EXPECT_GT(camera.frameTime(), first);
            EXPECT_LE(camera.frameTime() - first, elapsed());
        }
    }
    const double shown = camera.frameTime();
    EXPECT_GT(shown, first) << "the frames due after the first were delivered";
    // Right after a delivery, only a frame whose time has come may follow.
    if (camera.Update()) {
        EXPECT_LE(camera.frameTime() - first, elapsed());
    }
}

TEST_F(CameraSourceTest, StillPictureOnceOrRepeated) {
    const std::filesystem::path path = folder_ / "still.png";
    platform::gfx::Image image{
            6, 4, platform::gfx::TextureFormat::RGBA8, std::vector<std::uint8_t>(6 * 4 * 4, 0)};
    image.pixels[0] = 255;  // bottom-left pixel red
    {
        auto png = EncodePng(image);
        ASSERT_TRUE(png.ok());
        std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(png->data()),
                        static_cast<std::streamsize>(png->size()));
    }
    for (bool loop : {false, true}) {
        FfmpegCameraSource camera({.path = path.string(), .loop = loop}, *device_);
        int events = 0;
        camera.textureUpdated.AddListener([&](auto) { ++events; });
        camera.Play();
        EXPECT_EQ(camera.width(), 6);
        EXPECT_TRUE(camera.Update());
        EXPECT_EQ(Pixel(camera.texture(), 0, 0)[0], 255);
        EXPECT_EQ(camera.Update(), loop);
        EXPECT_EQ(camera.Update(), loop);
        EXPECT_EQ(events, loop ? 3 : 1);
        EXPECT_EQ(camera.IsFinished(), !loop);
    }
}

TEST_F(CameraSourceTest, SharedClipDecodesAllItsFrames) {
    SKIP_IF_NO_SHARED("media/person_video_1_zoom.mp4");
    FfmpegCameraSource camera(
            {.path = testsupport::SharedPath("media/person_video_1_zoom.mp4").string(),
                    .realTime = false},
            *device_);
    camera.Play();
    EXPECT_EQ(camera.width(), 400);
    EXPECT_EQ(camera.height(), 640);
    EXPECT_EQ(DrainAll(camera), 240);
    EXPECT_TRUE(camera.IsFinished());
}

TEST_F(CameraSourceTest, SourcesThatCannotBeOpenedAreClearErrors) {
    std::ofstream(folder_ / "junk.mp4") << "this is not a video";
    std::ofstream(folder_ / "junk.png") << "this is not a picture";
    for (const std::string& path : {(folder_ / "missing.mp4").string(),
                 (folder_ / "junk.mp4").string(), (folder_ / "junk.png").string(),
                 (folder_ / "missing.jpg").string(), std::string("/dev/video97")}) {
        FfmpegCameraSource camera({.path = path}, *device_);
        try {
            camera.Play();
            ADD_FAILURE() << "opened " << path;
        } catch (const platform::CameraError& error) {
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        }
        EXPECT_FALSE(camera.IsPlaying());
        EXPECT_FALSE(camera.Update());
    }
}

}  // namespace
}  // namespace engine::io
