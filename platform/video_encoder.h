// Video encoder: an MP4 writer fed with RGBA frames and float sample buffers, and the
// fixed-interval clock that stamps recorded frames.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/tasks.h"

namespace platform {

/// Settings of one MP4 file. An audio sample rate or channel count of 0 makes a file without an
/// audio track.
struct VideoEncoderSettings {
    int width = 720;                       ///< px, even
    int height = 720;                      ///< px, even
    double frameRate = 30.0;               ///< frames per second
    int audioSampleRate = 48000;           ///< Hz; 0 = no audio track
    int audioChannelCount = 2;             ///< 0 = no audio track
    int videoBitRate = 10000000;           ///< bit/s
    double keyframeIntervalSeconds = 2.0;  ///< s between keyframes
    int audioBitRate = 64000;              ///< bit/s
};

/// One MP4 file being written. Frames and samples are copied and encoded in the background, so
/// the calls return quickly; encoding errors of earlier frames surface from a later call or
/// from the finish. Main thread (one caller at a time).
///
///     auto encoder = factory.Create(settings);
///     platform::FixedIntervalClock clock(30.0);
///     encoder->AddFrame(pixels, clock.NextTimestampNs());
///     std::string path = co_await encoder->FinishWriting();
class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;

    /// Commits one frame: width × height 8-bit RGBA pixels (4 bytes each), rows bottom to top
    /// as textures store them, at `timestampNs` from the start of the video. Throws
    /// std::invalid_argument for a buffer of the wrong size or a time stamp that does not
    /// advance, std::logic_error after FinishWriting, std::runtime_error for an encoder failure.
    virtual void AddFrame(std::span<const std::uint8_t> rgbaBottomUp, std::int64_t timestampNs) = 0;

    /// Commits interleaved float samples (-1..1, `audioChannelCount` per sample frame) that
    /// start at `timestampNs`. Samples are laid end to end in the order committed; the time
    /// stamp only places the first buffer. Ignored by a file without an audio track. Throws like
    /// AddFrame (a length that is not a whole number of sample frames is invalid).
    virtual void AddSamples(std::span<const float> interleaved, std::int64_t timestampNs) = 0;

    /// Ends the file. Completes, from the encoder's thread, with the path of the finished MP4,
    /// or with the error that ended it. Calling it twice returns the same completion.
    virtual Completion<std::string> FinishWriting() = 0;
};

/// Makes encoders. Thread: main.
class VideoEncoderFactory {
public:
    virtual ~VideoEncoderFactory() = default;
    /// A new MP4 file with the given settings; the implementation chooses its name and folder.
    /// Throws std::invalid_argument for unusable settings, std::runtime_error when the encoder
    /// cannot be set up.
    virtual std::unique_ptr<VideoEncoder> Create(const VideoEncoderSettings& settings) = 0;
};

/// A clock that advances by one fixed interval per read: the n-th read (from 0) returns
/// n × (1 / frameRate) s in nanoseconds, truncated. At 30 frames per second the reads give 0,
/// 33333333, 66666666, 100000000, ... Value type; any thread.
class FixedIntervalClock {
public:
    explicit FixedIntervalClock(double frameRate) : frameRate_(frameRate) {}

    /// The time stamp of the next read, then counts the read.
    std::int64_t NextTimestampNs() {
        // n·1e9 / rate is exact for every n in range, so whole intervals never truncate down.
        const double ns = static_cast<double>(reads_) * 1e9 / frameRate_;
        ++reads_;
        return static_cast<std::int64_t>(ns);
    }
    std::int64_t ReadCount() const { return reads_; }

private:
    double frameRate_;
    std::int64_t reads_ = 0;
};

}  // namespace platform
