// Writes the tools' overlay frames: one PNG for a picture, an MP4 (or numbered PNGs) for a
// stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/io/codecs/image_codecs.h"
#include "engine/io/video/ffmpeg_video_encoder.h"
#include "platform/gfx/graphics_types.h"
#include "platform/video_encoder.h"

namespace posetool {

/// Takes drawn frames (engine row order) and writes them to `path`: a picture's one frame as
/// that PNG; a stream's frames into an MP4 when `path` ends in ".mp4" and the size is even,
/// else as PNGs numbered beside `path` (stem_000000.png, ...). Main thread.
class FrameFileWriter {
public:
    FrameFileWriter(std::string path, int width, int height, double frameRate, bool video)
            : path_(std::move(path)), video_(video) {
        const bool mp4 = path_.size() >= 4 && path_.compare(path_.size() - 4, 4, ".mp4") == 0;
        if (video_ && mp4 && width % 2 == 0 && height % 2 == 0) {
            platform::VideoEncoderSettings settings;
            settings.width = width;
            settings.height = height;
            settings.frameRate = frameRate > 0.0 ? frameRate : 30.0;
            settings.audioSampleRate = 0;
            settings.audioChannelCount = 0;
            encoder_ = engine::io::FfmpegVideoEncoder::Create(settings, path_);
            clock_.emplace(settings.frameRate);
        } else if (video_ && mp4) {
            std::cerr << "overlay: " << width << "x" << height
                      << " is not even; writing numbered PNGs instead of MP4\n";
        }
    }

    void Write(const platform::gfx::Image& image) {
        if (encoder_) {
            encoder_->AddFrame(image.pixels, clock_->NextTimestampNs());
        } else {
            auto png = engine::io::EncodePng(image);
            if (!png.ok()) throw std::runtime_error(png.status().message());
            const std::string path = NumberedPath();
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(png->data()),
                    static_cast<std::streamsize>(png->size()));
            if (!out) throw std::runtime_error("cannot write \"" + path + "\"");
        }
        ++frames_;
    }

    /// Completes the MP4 (waits for the encoder).
    void Finish() {
        if (!encoder_) return;
        platform::Completion<std::string> done = encoder_->FinishWriting();
        while (!done.IsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        encoder_.reset();
    }

private:
    std::string NumberedPath() const {
        if (!video_) return path_;
        std::filesystem::path p(path_);
        std::ostringstream name;
        name << p.stem().string() << "_" << std::setw(6) << std::setfill('0') << frames_ << ".png";
        return (p.parent_path() / name.str()).string();
    }

    std::string path_;
    bool video_;
    std::unique_ptr<engine::io::FfmpegVideoEncoder> encoder_;
    std::optional<platform::FixedIntervalClock> clock_;
    long frames_ = 0;
};

}  // namespace posetool
