// MP4 writer on FFmpeg: H.264 through libx264 and AAC, encoded on a background thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/video_encoder.h"

namespace engine::io {

/// Encoder options beyond the file settings.
struct FfmpegEncoderOptions {
    /// Threads libx264 may use (0 = one per processor core).
    int threadCount = 0;
    /// libx264 preset; "veryfast" keeps 720 × 720 well above real time on two cores.
    std::string preset = "veryfast";
    /// Frames waiting for the encoder before AddFrame blocks (bounds memory: ~2 MB each).
    std::size_t maxQueuedFrames = 8;
};

/// One MP4 file written by FFmpeg. Colour conversion (libswscale, RGBA bottom-up to YUV 4:2:0)
/// and encoding run on the encoder's own thread. The file is complete once FinishWriting's
/// completion reports its path. Destroying an unfinished encoder stops the thread and removes
/// the partial file.
class FfmpegVideoEncoder final : public platform::VideoEncoder {
public:
    /// Opens `path` for writing. Throws std::invalid_argument for unusable settings and
    /// std::runtime_error ("failed to <verb> ...: <FFmpeg's reason>") when FFmpeg refuses.
    static std::unique_ptr<FfmpegVideoEncoder> Create(
            const platform::VideoEncoderSettings& settings, std::filesystem::path path,
            FfmpegEncoderOptions options = {});
    ~FfmpegVideoEncoder() override;

    void AddFrame(std::span<const std::uint8_t> rgbaBottomUp, std::int64_t timestampNs) override;
    void AddSamples(std::span<const float> interleaved, std::int64_t timestampNs) override;
    platform::Completion<std::string> FinishWriting() override;

    const std::filesystem::path& Path() const { return path_; }
    bool HasAudio() const;

private:
    struct Muxer;
    struct Job {
        enum class Kind { VIDEO, AUDIO, FINISH } kind = Kind::VIDEO;
        std::int64_t timestampNs = 0;
        std::vector<std::uint8_t> pixels;
        std::vector<float> samples;
    };

    FfmpegVideoEncoder(const platform::VideoEncoderSettings& settings, std::filesystem::path path,
            FfmpegEncoderOptions options, std::unique_ptr<Muxer> muxer);
    void Enqueue(Job job);
    void Run();
    void ThrowIfFailed();

    const platform::VideoEncoderSettings settings_;
    const std::filesystem::path path_;
    const FfmpegEncoderOptions options_;
    std::unique_ptr<Muxer> muxer_;

    // Producer-side checks (main thread).
    std::int64_t lastFrameNs_ = -1;
    bool finishing_ = false;
    platform::Completion<std::string> finished_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable space_;
    std::deque<Job> jobs_;
    std::size_t queuedFrames_ = 0;
    bool stop_ = false;
    std::exception_ptr error_;  ///< first encoder failure; guarded by mutex_
    std::thread thread_;
};

/// Makes FfmpegVideoEncoder files named "video_<local time>_<n>.mp4" in one folder.
class FfmpegVideoEncoderFactory final : public platform::VideoEncoderFactory {
public:
    explicit FfmpegVideoEncoderFactory(
            std::filesystem::path folder, FfmpegEncoderOptions options = {});
    std::unique_ptr<platform::VideoEncoder> Create(
            const platform::VideoEncoderSettings& settings) override;

private:
    std::filesystem::path folder_;
    FfmpegEncoderOptions options_;
    std::atomic<int> counter_{0};
};

}  // namespace engine::io
