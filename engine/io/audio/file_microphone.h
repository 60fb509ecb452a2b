// A microphone that plays a sound file into the clip: headless runs and tests.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/status.h"
#include "platform/microphone.h"

namespace engine::io {

/// Interleaved float samples of a sound file, converted to a wanted rate.
struct DecodedSound {
    int channels = 0;
    int frequency = 0;
    std::vector<float> samples;  ///< interleaved
};

/// Reads a sound file (WAV, FLAC, Ogg, ... as libsndfile knows them) and, when its rate is not
/// `frequency`, resamples it with libswresample. Fails with INVALID_ARGUMENT for a file that is
/// not a sound file, IO_ERROR when it cannot be read.
Expected<DecodedSound> LoadSound(const std::filesystem::path& path, int frequency);

/// platform::Microphone whose one device ("" or the file's name) is a sound file. The file is
/// delivered at the requested rate with its own channel count (1 or 2) and looped like a
/// device: in real time on a thread (REAL_TIME), or the whole clip at once at Start (INSTANT,
/// for runs whose frames do not follow the clock).
class FileMicrophone final : public platform::Microphone {
public:
    enum class Pacing { REAL_TIME, INSTANT };

    explicit FileMicrophone(std::filesystem::path file, Pacing pacing = Pacing::REAL_TIME);
    ~FileMicrophone() override;

    std::vector<std::string> Devices() override;
    /// Null (with a warning) when the file cannot be read or has more than 2 channels.
    std::shared_ptr<platform::AudioClip> Start(
            const std::string& device, bool loop, int lengthSeconds, int frequency) override;
    void End(const std::string& device) override;
    bool IsRecording(const std::string& device) const override;

private:
    void Stop();

    std::filesystem::path file_;
    Pacing pacing_;
    std::shared_ptr<platform::AudioClip> clip_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace engine::io
