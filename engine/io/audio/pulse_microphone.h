// Microphone on PulseAudio: records an input device into a looping clip on its own thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/microphone.h"

namespace engine::io {

/// platform::Microphone on a PulseAudio (or PipeWire-Pulse) server. The device's own channel
/// count is kept when it is 1 or 2 (more channels are recorded as stereo). Without a server or
/// device Start answers null and logs a warning; the caller records without sound. End returns
/// at once; samples read after it are dropped.
class PulseMicrophone final : public platform::Microphone {
public:
    /// `applicationName` is what the sound server shows for the stream.
    explicit PulseMicrophone(std::string applicationName = "Orbisnap");
    ~PulseMicrophone() override;

    std::vector<std::string> Devices() override;
    std::shared_ptr<platform::AudioClip> Start(
            const std::string& device, bool loop, int lengthSeconds, int frequency) override;
    void End(const std::string& device) override;
    bool IsRecording(const std::string& device) const override;

private:
    struct Recording;
    void StopRecording();

    std::string applicationName_;
    std::shared_ptr<Recording> recording_;
    /// Reader threads of ended recordings; a read in flight finishes in the background so that
    /// End never waits for the device. Joined on destruction.
    std::vector<std::pair<std::shared_ptr<Recording>, std::thread>> ending_;
};

}  // namespace engine::io
