// Sound files as a microphone (rate conversion, looping, pacing) and the PulseAudio microphone.
#include "engine/io/audio/file_microphone.h"
#include "engine/io/audio/pulse_microphone.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/capture_log.h"
#include "tests/support/shared_data.h"

namespace {

using engine::io::FileMicrophone;
using engine::io::LoadSound;

// Checks the path of sound from a source into a clip: LoadSound decodes and resamples a file, the
// microphones write frames into an AudioClip, and the tests read that clip back. Samples are
// interleaved floats, while clip positions and totals count frames, so channel counts enter most
// of the arithmetic. A microphone is started, watched through the clip's written total, and ended,
// after which that total must stay still. Tests that need shared media or a sound server skip
// themselves when there is none.
struct SoundCase {
    const char* file;
    int fileRate;
    int channels;
};

class LoadSoundTest : public ::testing::TestWithParam<SoundCase> {};

TEST_P(LoadSoundTest, DeliversTheFileAtTheRequestedRateWithItsChannels) {
    const SoundCase c = GetParam();
    SKIP_IF_NO_SHARED(std::string("media/") + c.file);
    auto native = LoadSound(testsupport::SharedPath(std::string("media/") + c.file), c.fileRate);
    ASSERT_TRUE(native.ok()) << native.status().message();
    auto at48 = LoadSound(testsupport::SharedPath(std::string("media/") + c.file), 48000);
    ASSERT_TRUE(at48.ok()) << at48.status().message();
    EXPECT_EQ(native->channels, c.channels);
    EXPECT_EQ(at48->channels, c.channels);
    EXPECT_EQ(at48->frequency, 48000);
    // The vector counts every channel's samples, so one second of 48 kHz stereo is 96000 / 2 /
    // 48000 = 1.
    const double nativeSeconds =
            static_cast<double>(native->samples.size()) / c.channels / c.fileRate;
    const double seconds48 = static_cast<double>(at48->samples.size()) / c.channels / 48000.0;
    // The tolerance of 0.01 s is 480 frames at 48 kHz, which leaves room for the resampler's
    // rounding at the ends.
    EXPECT_NEAR(seconds48, nativeSeconds, 0.01);
    // Resampling keeps the loudness of speech (RMS within 10 %).
    auto rms = [](const std::vector<float>& v) {
        double sum = 0;
        for (float x : v) sum += double{x} * x;
        return std::sqrt(sum / static_cast<double>(v.size()));
    };
    // Rules out silence, for which the ratio below would mean nothing.
    EXPECT_GT(rms(native->samples), 0.001);
    EXPECT_NEAR(rms(at48->samples) / rms(native->samples), 1.0, 0.1);
}

// The 16 kHz file is the one that is really resampled, to three times as many frames. For the 48
// kHz files both loads ask for the same rate, so they check that length, loudness and channels are
// kept.
INSTANTIATE_TEST_SUITE_P(SharedSpeech, LoadSoundTest,
        ::testing::Values(SoundCase{"speech_16k_mono.wav", 16000, 1},
                SoundCase{"speech_48k_mono.wav", 48000, 1},
                SoundCase{"speech_48k_stereo.wav", 48000, 2}));

TEST(LoadSoundErrorsTest, MissingAndGarbageFilesAreErrorsNotCrashes) {
    auto missing = LoadSound("/nonexistent/voice.wav", 48000);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.status().code(), engine::StatusCode::IO_ERROR);

    // The process id in the name keeps test processes that run at the same time from sharing the
    // file.
    const auto garbage = std::filesystem::temp_directory_path() /
            ("orbisnap_garbage_" + std::to_string(::getpid()) + ".wav");
    {
        std::ofstream out(garbage, std::ios::binary);
        out << "RIFF\x10\0\0\0WAVEfmt this is not a sound file at all";
    }
    auto bad = LoadSound(garbage, 48000);
    // Removed before the assertions, because a failed ASSERT leaves the test at once and would
    // leave the file behind.
    std::filesystem::remove(garbage);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.status().code(), engine::StatusCode::INVALID_ARGUMENT);

    EXPECT_FALSE(LoadSound("/nonexistent/voice.wav", 0).ok());
}

TEST(FileMicrophoneTest, InstantClipRepeatsTheFileUntilFull) {
    SKIP_IF_NO_SHARED("media/speech_16k_mono.wav");
    const auto path = testsupport::SharedPath("media/speech_16k_mono.wav");
    auto sound = LoadSound(path, 48000);
    ASSERT_TRUE(sound.ok());
    FileMicrophone mic(path, FileMicrophone::Pacing::INSTANT);
    auto clip = mic.Start("", true, 60, 48000);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->Channels(), 1);
    EXPECT_EQ(clip->Frequency(), 48000);
    // Samples() counts frames per channel: 60 s * 48000 = 2880000.
    EXPECT_EQ(clip->Samples(), 60 * 48000);
    const std::vector<float> all = clip->AllData();
    // The sound is mono, so its sample count is also its frame count and serves as the distance
    // between two repeats.
    const std::size_t fileFrames = sound->samples.size();
    ASSERT_LT(fileFrames, all.size());
    // The last sample of the file and the first of its repeat are neighbours in the clip, so these
    // picks also cover the seam: no gap and no dropped sample.
    for (std::size_t i : {std::size_t{0}, fileFrames / 3, fileFrames - 1}) {
        EXPECT_EQ(all[i], sound->samples[i]);
        EXPECT_EQ(all[i + fileFrames], sound->samples[i]);
    }
    mic.End("");
    EXPECT_FALSE(mic.IsRecording(""));
}

TEST(FileMicrophoneTest, RealTimeDeliveryFollowsTheClockAndStopsAtEnd) {
    SKIP_IF_NO_SHARED("media/speech_48k_stereo.wav");
    FileMicrophone mic(testsupport::SharedPath("media/speech_48k_stereo.wav"));
    auto clip = mic.Start("", true, 60, 48000);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->Channels(), 2);
    EXPECT_TRUE(mic.IsRecording(""));
    // At 48 kHz, 200 ms is 9600 frames. The bounds below are wide, 2400 frames (50 ms) to 96000 (2
    // s), because a busy machine may wake the threads late.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    mic.End("");
    const std::int64_t written = clip->TotalWritten();
    // About 200 ms of sound: not the whole file at once, not nothing.
    EXPECT_GE(written, 48000 / 20);
    EXPECT_LE(written, 48000 * 2);
    // Gives a writer that had survived End the time to show itself in the total.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(clip->TotalWritten(), written);
    EXPECT_FALSE(mic.IsRecording(""));
}

TEST(FileMicrophoneTest, UnreadableFileMeansNoDevice) {
    testsupport::ScopedLogCapture log;
    // An unreadable path is no error yet at construction; it shows when Start answers null.
    FileMicrophone mic("/nonexistent/voice.wav");
    EXPECT_EQ(mic.Start("", true, 60, 48000), nullptr);
    EXPECT_EQ(mic.Start("someone-else", true, 60, 48000), nullptr);
}

TEST(AudioClipTest, LoopingClipWrapsAndOneShotClipStops) {
    platform::AudioClip looping(4, 2, 48000, true);
    const std::vector<float> six = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
    // Six stereo frames go into room for four. Frames 5 and 6 wrap round and replace 1 and 2,
    // leaving the write position at 6 mod 4 = 2.
    looping.Write(six);
    EXPECT_EQ(looping.AllData(), (std::vector<float>{5, 5, 6, 6, 3, 3, 4, 4}));
    EXPECT_EQ(looping.Position(), 2);
    std::vector<float> wrapped(4);
    // Four floats are two stereo frames: frame 3 holds the 4s, then reading wraps to frame 0,
    // which holds the 5s.
    looping.GetData(wrapped, 3);
    EXPECT_EQ(wrapped, (std::vector<float>{4, 4, 5, 5}));

    platform::AudioClip once(4, 2, 48000, false);
    once.Write(six);
    EXPECT_EQ(once.AllData(), (std::vector<float>{1, 1, 2, 2, 3, 3, 4, 4}));
    // Frames that did not fit are dropped and not counted, so the total is 4 and not 6.
    EXPECT_EQ(once.TotalWritten(), 4);
}

TEST(PulseMicrophoneTest, StartsOnTheDefaultDeviceOrReportsThatThereIsNone) {
    testsupport::ScopedLogCapture log;
    engine::io::PulseMicrophone mic;
    // The empty name stands for the default device and comes first in the list.
    EXPECT_EQ(mic.Devices().front(), "");
    auto clip = mic.Start("", true, 1, 48000);
    // Null is a valid answer on a machine without sound input, but the microphone must then not
    // claim to be recording.
    if (!clip) {
        EXPECT_FALSE(mic.IsRecording(""));
        GTEST_SKIP() << "no sound server or input device here: the microphone answered null";
    }
    EXPECT_TRUE(clip->Channels() == 1 || clip->Channels() == 2);
    EXPECT_EQ(clip->Frequency(), 48000);
    EXPECT_TRUE(mic.IsRecording(""));
    // Devices deliver in fragments; a monitor of an idle sink can take a second for its first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls so that a quick device does not cost the full five seconds; the steady clock keeps the
    // deadline unaffected by changes to the system time.
    while (clip->TotalWritten() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(clip->TotalWritten(), 0);
    // End returns at once and nothing is written after it.
    const auto before = std::chrono::steady_clock::now();
    mic.End("");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
    EXPECT_FALSE(mic.IsRecording(""));
    // Read after End has returned, so a fragment delivered just before the stop is not mistaken
    // for a late write.
    const std::int64_t written = clip->TotalWritten();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(clip->TotalWritten(), written);
}

}  // namespace
