// Microphone: recording the default input device into a looping clip of float samples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform {

/// A clip of interleaved float samples filled by a microphone. A looping clip wraps around and
/// overwrites its start once full; a non-looping one stops filling when full. The device thread
/// writes while the main thread reads, so every method locks. Sample counts are per channel
/// (sample frames).
class AudioClip {
public:
    AudioClip(int lengthSamples, int channelCount, int frequency, bool loop)
            : lengthSamples_(std::max(lengthSamples, 1)),
              channels_(std::max(channelCount, 1)),
              frequency_(frequency),
              loop_(loop),
              data_(static_cast<std::size_t>(lengthSamples_) * channels_, 0.0f) {}

    int Samples() const { return lengthSamples_; }
    int Channels() const { return channels_; }
    int Frequency() const { return frequency_; }

    /// Sample frame that the next write goes to.
    int Position() const {
        std::lock_guard lock(mutex_);
        return position_;
    }
    /// Sample frames written since the start (keeps counting past a wrap).
    std::int64_t TotalWritten() const {
        std::lock_guard lock(mutex_);
        return totalWritten_;
    }

    /// Copies out.size() floats starting at sample frame `offsetSamples`, wrapping around the
    /// end of the clip. Parts never written read as 0.
    void GetData(std::span<float> out, int offsetSamples) const {
        std::lock_guard lock(mutex_);
        const std::size_t total = data_.size();
        std::size_t index =
                (static_cast<std::size_t>(std::max(offsetSamples, 0)) * channels_) % total;
        for (float& value : out) {
            value = data_[index];
            if (++index == total) index = 0;
        }
    }

    /// The whole clip from its start: Samples() × Channels() floats.
    std::vector<float> AllData() const {
        std::lock_guard lock(mutex_);
        return data_;
    }

    /// Appends interleaved samples (a whole number of sample frames). Device thread.
    void Write(std::span<const float> interleaved) {
        std::lock_guard lock(mutex_);
        const std::size_t frames = interleaved.size() / channels_;
        for (std::size_t f = 0; f < frames; ++f) {
            if (position_ >= lengthSamples_) {
                if (!loop_) return;
                position_ = 0;
            }
            std::copy_n(interleaved.begin() + static_cast<std::ptrdiff_t>(f * channels_), channels_,
                    data_.begin() + static_cast<std::ptrdiff_t>(position_) * channels_);
            ++position_;
            ++totalWritten_;
        }
    }

private:
    const int lengthSamples_;
    const int channels_;
    const int frequency_;
    const bool loop_;
    mutable std::mutex mutex_;
    std::vector<float> data_;
    int position_ = 0;
    std::int64_t totalWritten_ = 0;
};

/// The microphone. Recording runs on the implementation's own thread into the clip it returns.
/// Thread: main.
///
///     auto clip = mic.Start("", true, 60, 48000);   // null: no input device, record without sound
///     ...
///     mic.End("");
class Microphone {
public:
    virtual ~Microphone() = default;

    /// Names of the input devices ("" is always the default device).
    virtual std::vector<std::string> Devices() = 0;

    /// Starts recording `device` ("" = default) into a new clip of `lengthSeconds` at
    /// `frequency` Hz with as many channels as the device gives (1 or 2). The clip is shared:
    /// the recorder keeps writing into it until End. Returns null when there is no such device
    /// or it cannot be opened (logged as a warning); a running recording is ended first.
    virtual std::shared_ptr<AudioClip> Start(
            const std::string& device, bool loop, int lengthSeconds, int frequency) = 0;

    /// Stops recording `device`; the clip keeps what was recorded. No effect when idle.
    virtual void End(const std::string& device) = 0;

    /// True while `device` records.
    virtual bool IsRecording(const std::string& device) const = 0;
};

}  // namespace platform
