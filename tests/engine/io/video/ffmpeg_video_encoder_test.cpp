// MP4 writing: read back with libavformat for frame count, rate, duration, audio and pixels.
#include "engine/io/video/ffmpeg_video_encoder.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/io/video/await_completion.h"
#include "tests/engine/io/video/mp4_probe.h"

namespace {

using engine::io::FfmpegVideoEncoder;
using platform::FixedIntervalClock;
using platform::VideoEncoderSettings;

// Encodes short synthetic recordings to MP4 files and decodes them again with ProbeMp4 to compare
// counts, times, sound and colours. A typical test creates an encoder, takes time stamps from a
// FixedIntervalClock, adds frames and samples, and awaits FinishWriting, whose value is the path
// to probe. Probing must come after that wait, since the file is not complete earlier. Each test
// writes into its own folder, which TearDown deletes.
class FfmpegVideoEncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                ("orbisnap_video_test_" + std::to_string(::getpid()) + "_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A sample rate and channel count of 0 ask for a file without an audio track. The frame rate
    // keeps its default, which the tests expect to be 30.
    static VideoEncoderSettings Settings(bool sound, int size = 64) {
        VideoEncoderSettings s;
        s.width = size;
        s.height = size;
        s.audioSampleRate = sound ? 48000 : 0;
        s.audioChannelCount = sound ? 2 : 0;
        return s;
    }
    // Four bytes per pixel in RGBA order with full alpha, so a size of 64 gives 16384 bytes. The
    // cast comes first so that the whole product is computed as size_t.
    static std::vector<std::uint8_t> Solid(
            int size, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = r;
            pixels[i + 1] = g;
            pixels[i + 2] = b;
            pixels[i + 3] = 255;
        }
        return pixels;
    }

    std::filesystem::path folder_;
    testsupport::CompletionWaiter waiter_;
};

TEST(FixedIntervalClockTest, ReadsAdvanceByTruncatedWholeIntervals) {
    FixedIntervalClock clock(30.0);
    // Each reading is truncated from the exact time, not summed: the third interval ends at
    // 100000000, while adding 33333333 three times would give 99999999.
    const std::vector<std::int64_t> expected = {
            0, 33333333, 66666666, 100000000, 133333333, 166666666, 200000000};
    for (std::int64_t value : expected) EXPECT_EQ(clock.NextTimestampNs(), value);
    // Far into a long recording whole seconds still land exactly.
    FixedIntervalClock later(30.0);
    std::int64_t at600 = 0;
    // The first reading is 0, so 601 calls are needed to reach interval 600, which is 20 s. Summed
    // truncated intervals would be 200 ns short.
    for (int i = 0; i <= 600; ++i) at600 = later.NextTimestampNs();
    EXPECT_EQ(at600, 20000000000);
}

TEST_F(FfmpegVideoEncoderTest, MutedRecordingHasFramesAtThirtyPerSecondAndNoAudioTrack) {
    auto encoder = FfmpegVideoEncoder::Create(Settings(false), folder_ / "muted.mp4");
    FixedIntervalClock clock(30.0);
    for (int i = 0; i < 45; ++i) {
        // The largest red value is 44 * 5 = 220, so the cast loses nothing.
        auto pixels = Solid(64, static_cast<std::uint8_t>(i * 5), 100, 200);
        encoder->AddFrame(pixels, clock.NextTimestampNs());
        // Samples for a file without audio are ignored, not an error.
        std::vector<float> silence(3200, 0.0f);
        encoder->AddSamples(silence, 0);
    }
    const std::string path = waiter_.Await(encoder->FinishWriting());
    EXPECT_EQ(path, (folder_ / "muted.mp4").string());

    auto probe = testsupport::ProbeMp4(path);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.videoCodec, "h264");
    EXPECT_EQ(probe.width, 64);
    EXPECT_EQ(probe.height, 64);
    EXPECT_EQ(probe.videoFrames, 45);
    EXPECT_NEAR(probe.frameRate, 30.0, 1e-6);
    EXPECT_NEAR(probe.videoDurationS, 1.5, 1e-3);
    EXPECT_FALSE(probe.hasAudio);
}

TEST_F(FfmpegVideoEncoderTest, SoundIsStereoAacAtFortyEightKilohertzAlignedWithTheFrames) {
    auto encoder = FfmpegVideoEncoder::Create(Settings(true), folder_ / "sound.mp4");
    FixedIntervalClock clock(30.0);
    // 1600 samples per channel cover one video frame, which keeps sound and picture equally long.
    const int perFrame = 48000 / 30;
    for (int i = 0; i < 60; ++i) {
        const std::int64_t t = clock.NextTimestampNs();
        encoder->AddFrame(Solid(64, 10, 20, 30), t);
        // Left: 440 Hz tone, right: silence, so the channels must stay apart.
        std::vector<float> samples(static_cast<std::size_t>(perFrame) * 2);
        for (int s = 0; s < perFrame; ++s) {
            // Time counts from the start of the recording, not of the block, so the tone has no
            // phase jump between blocks: block 1 starts at 1600 / 48000 = 1/30 s.
            const double time = static_cast<double>(i * perFrame + s) / 48000.0;
            // Only the even indices are written; the odd ones, the right channel, keep the
            // vector's initial zeros.
            samples[static_cast<std::size_t>(s) * 2] =
                    static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * time));
        }
        encoder->AddSamples(samples, t);
    }
    auto probe = testsupport::ProbeMp4(waiter_.Await(encoder->FinishWriting()));
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.videoFrames, 60);
    ASSERT_TRUE(probe.hasAudio);
    EXPECT_EQ(probe.audioCodec, "aac");
    EXPECT_EQ(probe.audioRate, 48000);
    EXPECT_EQ(probe.audioChannels, 2);
    // Two seconds of sound (AAC adds up to a frame of priming and padding).
    EXPECT_NEAR(static_cast<double>(probe.left.size()) / 48000.0, 2.0, 0.05);
    double leftEnergy = 0;
    double rightEnergy = 0;
    for (std::size_t i = 0; i < probe.left.size(); ++i) {
        leftEnergy += probe.left[i] * probe.left[i];
        rightEnergy += probe.right[i] * probe.right[i];
    }
    EXPECT_GT(leftEnergy / static_cast<double>(probe.left.size()), 0.1);  // 0.5² / 2 = 0.125
    // Mixing both channels equally would put a tone of amplitude 0.25 here, with an energy of
    // about 0.031, far above this limit.
    EXPECT_LT(rightEnergy / static_cast<double>(probe.right.size()), 0.001);
}

TEST_F(FfmpegVideoEncoderTest, SkippedTimeStampLeavesOneIntervalGap) {
    auto encoder = FfmpegVideoEncoder::Create(Settings(false), folder_ / "gap.mp4");
    FixedIntervalClock clock(30.0);
    for (int i = 0; i < 10; ++i) {
        const std::int64_t t = clock.NextTimestampNs();
        // The clock has already advanced, so the later frames keep their own times instead of
        // closing the gap.
        if (i == 4) continue;  // this frame failed after taking its time stamp
        encoder->AddFrame(Solid(64, 0, 0, 0), t);
    }
    auto probe = testsupport::ProbeMp4(waiter_.Await(encoder->FinishWriting()));
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.videoFrames, 9);
    std::sort(probe.framePtsNs.begin(), probe.framePtsNs.end());
    const std::int64_t first = probe.framePtsNs.front();
    // Index 3 is still frame 3, at 3/30 s. Index 4 is frame 5, at 5/30 s; without the gap it would
    // be at 133.33 ms.
    EXPECT_NEAR(static_cast<double>(probe.framePtsNs[3] - first), 100e6, 1e6);
    EXPECT_NEAR(static_cast<double>(probe.framePtsNs[4] - first), 166.67e6, 1e6);
    // The last frame starts at 9/30 s and lasts one interval, so the missing frame does not
    // shorten the video.
    EXPECT_NEAR(probe.videoDurationS, 10.0 / 30.0, 2e-3);
}

TEST_F(FfmpegVideoEncoderTest, RowsArriveBottomToTop) {
    constexpr int SIZE = 64;
    auto encoder = FfmpegVideoEncoder::Create(Settings(false, SIZE), folder_ / "rows.mp4");
    // Bottom half red, top half blue in texture order (row 0 = bottom).
    std::vector<std::uint8_t> pixels = Solid(SIZE, 255, 0, 0);
    // Rows 32 to 63 turn blue; green and alpha stay as Solid set them.
    for (int y = SIZE / 2; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * SIZE + x) * 4];
            p[0] = 0;
            p[2] = 255;
        }
    }
    encoder->AddFrame(pixels, 0);
    auto probe = testsupport::ProbeMp4(waiter_.Await(encoder->FinishWriting()), 0);
    ASSERT_TRUE(probe.ok) << probe.error;
    ASSERT_EQ(probe.frameRgba.size(), static_cast<std::size_t>(SIZE) * SIZE * 4);
    auto at = [&](int x, int yFromTop) {
        return &probe.frameRgba[(static_cast<std::size_t>(yFromTop) * SIZE + x) * 4];
    };
    // Rows 8 and 56 lie well away from the colour edge at row 32, and the limits are loose because
    // lossy coding shifts the values a little.
    EXPECT_GT(at(32, 8)[2], 200);  // decoded top row: blue
    EXPECT_LT(at(32, 8)[0], 60);
    EXPECT_GT(at(32, 56)[0], 200);  // decoded bottom row: red
    EXPECT_LT(at(32, 56)[2], 60);
}

TEST_F(FfmpegVideoEncoderTest, RefusesBadSettingsAndBadCalls) {
    // Each case breaks one setting: a zero width, an odd width, a zero rate and a negative height.
    for (auto [w, h, rate] : std::vector<std::tuple<int, int, double>>{
                 {0, 64, 30.0}, {63, 64, 30.0}, {64, 64, 0.0}, {64, -2, 30.0}}) {
        VideoEncoderSettings s = Settings(false);
        s.width = w;
        s.height = h;
        s.frameRate = rate;
        EXPECT_THROW(FfmpegVideoEncoder::Create(s, folder_ / "bad.mp4"), std::invalid_argument);
    }
    VideoEncoderSettings fiveChannels = Settings(true);
    fiveChannels.audioChannelCount = 5;
    EXPECT_THROW(
            FfmpegVideoEncoder::Create(fiveChannels, folder_ / "bad.mp4"), std::invalid_argument);
    // The settings are valid here, but the parent folder does not exist and Create does not make
    // it, hence the other exception type.
    EXPECT_THROW(FfmpegVideoEncoder::Create(Settings(false), folder_ / "missing" / "x.mp4"),
            std::runtime_error);

    auto encoder = FfmpegVideoEncoder::Create(Settings(true), folder_ / "calls.mp4");
    // A 64 by 64 frame needs 16384 bytes, not 100. The refusal leaves the encoder usable for the
    // next call.
    EXPECT_THROW(encoder->AddFrame(std::vector<std::uint8_t>(100), 0), std::invalid_argument);
    encoder->AddFrame(Solid(64, 1, 2, 3), 1000);
    // Time stamps must rise strictly; an equal one is refused.
    EXPECT_THROW(encoder->AddFrame(Solid(64, 1, 2, 3), 1000), std::invalid_argument);
    // Three values cannot be divided into stereo pairs.
    EXPECT_THROW(encoder->AddSamples(std::vector<float>(3), 0), std::invalid_argument);
    auto done = encoder->FinishWriting();
    // Size and time stamp are valid, so only the finished state can cause the error. That matters
    // because invalid_argument is also a logic_error and would pass this check.
    EXPECT_THROW(encoder->AddFrame(Solid(64, 1, 2, 3), 5000000000), std::logic_error);
    auto probe = testsupport::ProbeMp4(waiter_.Await(done));
    // None of the refused frames reached the file.
    EXPECT_EQ(probe.videoFrames, 1);
}

TEST_F(FfmpegVideoEncoderTest, DroppingAnUnfinishedEncoderRemovesThePartialFile) {
    const auto path = folder_ / "dropped.mp4";
    {
        // The inner block destroys the encoder before the last check. The file must exist while
        // recording, or its later absence would prove nothing.
        auto encoder = FfmpegVideoEncoder::Create(Settings(false), path);
        encoder->AddFrame(Solid(64, 1, 2, 3), 0);
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(FfmpegVideoEncoderTest, FactoryNamesFilesInItsFolder) {
    // SetUp does not make this subfolder, so the test passes only if the factory does.
    engine::io::FfmpegVideoEncoderFactory factory(folder_ / "out");
    auto first = factory.Create(Settings(false));
    // Both encoders are open at once with equal settings, so their names must differ even when
    // created almost together.
    auto second = factory.Create(Settings(false));
    first->AddFrame(Solid(64, 1, 2, 3), 0);
    second->AddFrame(Solid(64, 1, 2, 3), 0);
    const std::filesystem::path a = waiter_.Await(first->FinishWriting());
    const std::filesystem::path b = waiter_.Await(second->FinishWriting());
    EXPECT_EQ(a.parent_path(), folder_ / "out");
    EXPECT_EQ(a.extension(), ".mp4");
    EXPECT_NE(a, b);
}

}  // namespace
