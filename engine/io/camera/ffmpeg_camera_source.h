// Camera source over FFmpeg: video files of any container and codec FFmpeg reads, V4L2
// webcams, and still pictures (PNG/JPEG through the project's codecs).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/status.h"
#include "platform/camera.h"
#include "platform/gfx/texture_device.h"

namespace engine::io {

/// What a camera source reads and how it paces frames.
struct CameraSourceOptions {
    /// A video file, a still picture (".png", ".jpg", ".jpeg") or a V4L2 device ("/dev/video0").
    std::string path;
    /// Start again at the end of a clip; a still is then delivered on every Update.
    bool loop = false;
    /// Deliver frames at the clip's own rate (wall clock since Play). Off: every decoded frame
    /// is delivered, one per Update, as fast as the caller takes them (no frame is dropped).
    /// Devices are always live: the newest frame wins.
    bool realTime = true;
    /// Clips that are not real time: Update waits (up to a few seconds) for the next decoded
    /// frame instead of returning without one, so that a deterministic run sees one picture
    /// per frame however slowly the machine decodes.
    bool waitForFrames = false;
    /// Decoded frames waiting for upload (>= 1).
    int queueDepth = 3;
};

/// The FFmpeg camera source. A decoding thread demuxes, decodes and converts frames to RGBA
/// (rows bottom to top) into a small pool of reused buffers; `Update` uploads on the main
/// thread. See platform::CameraSource for the threading and failure rules.
class FfmpegCameraSource final : public platform::CameraSource {
public:
    /// Makes a source for `options` (nothing is opened yet). `device` must outlive it.
    FfmpegCameraSource(CameraSourceOptions options, platform::gfx::TextureDevice& device);
    ~FfmpegCameraSource() override;
    FfmpegCameraSource(const FfmpegCameraSource&) = delete;
    FfmpegCameraSource& operator=(const FfmpegCameraSource&) = delete;

    void Play() override;
    void Stop() override;
    bool IsPlaying() const override { return playing_; }
    bool Update() override;
    bool IsFinished() const override;
    std::string LastError() const override;

    platform::gfx::TextureHandle texture() const override { return texture_; }
    int width() const override { return width_; }
    int height() const override { return height_; }
    double frameRate() const override { return frameRate_; }
    double frameTime() const override { return frameTime_; }
    long frameCount() const override { return frameCount_; }

    /// The pixels of the frame the last Update uploaded: RGBA, rows bottom to top, width() x
    /// height(). Valid until the next Update (empty before the first). For processing on the
    /// processor without reading the texture back.
    std::span<const std::uint8_t> pixels() const { return lastPixels_; }

    /// Waits (up to `timeoutMs`) until a frame is ready for the next Update or the stream has
    /// ended; true when a frame is ready. For tools that process every frame.
    bool WaitForFrame(int timeoutMs);

    /// True for paths that name a still picture.
    static bool IsPicturePath(const std::string& path);
    /// True for paths that name a V4L2 device.
    static bool IsDevicePath(const std::string& path);

    struct Decoder;  // FFmpeg state of the decoding thread

private:
    struct Frame {
        std::vector<std::uint8_t> pixels;
        int width = 0;
        int height = 0;
        double time = 0.0;
    };

    void Open();
    void OpenPicture();
    void DecodeLoop();
    // Hands a filled buffer to the queue (blocks while full unless live).
    bool Push(Frame frame);
    std::vector<std::uint8_t> TakeBuffer();

    CameraSourceOptions options_;
    platform::gfx::TextureDevice* device_;
    std::unique_ptr<Decoder> decoder_;
    bool opened_ = false;
    bool isPicture_ = false;
    bool live_ = false;
    Frame still_;
    bool stillShown_ = false;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Frame> queue_;
    std::vector<std::vector<std::uint8_t>> freeBuffers_;
    bool stopRequested_ = false;
    bool ended_ = false;
    std::string error_;
    std::thread thread_;

    bool playing_ = false;
    std::chrono::steady_clock::time_point playStart_;
    double playOffset_ = 0.0;
    platform::gfx::TextureHandle texture_;
    int width_ = 0;
    int height_ = 0;
    double frameRate_ = 0.0;
    double frameTime_ = 0.0;
    double clipStart_ = -1.0;
    long frameCount_ = 0;
    std::vector<std::uint8_t> lastPixels_;
};

}  // namespace engine::io
