// Reads an MP4 file back with libavformat/libavcodec so tests can check what was written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

/// What a file holds, decoded in full.
struct Mp4Probe {
    bool ok = false;
    std::string error;
    int width = 0;
    int height = 0;
    std::string videoCodec;
    double frameRate = 0.0;                ///< the video stream's average frame rate
    int videoFrames = 0;                   ///< decoded frames
    double videoDurationS = 0;             ///< last frame's end (pts + one interval), s
    std::vector<std::int64_t> framePtsNs;  ///< presentation times, ns
    bool hasAudio = false;
    std::string audioCodec;
    int audioRate = 0;
    int audioChannels = 0;
    std::vector<float> left;   ///< decoded audio, channel 0
    std::vector<float> right;  ///< decoded audio, channel 1 (empty for mono)
    /// RGBA pixels (rows top to bottom) of the decoded frame asked for, if any.
    std::vector<std::uint8_t> frameRgba;
};

/// Decodes the whole file; `rgbaFrame` >= 0 keeps that frame's pixels as RGBA.
Mp4Probe ProbeMp4(const std::filesystem::path& path, int rgbaFrame = -1);

}  // namespace testsupport
