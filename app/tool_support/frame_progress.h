// The progress line of the tools that run over video frames, and their closing summary.
#pragma once

#include <chrono>
#include <iomanip>
#include <iostream>
#include <string>

namespace app::tool_support {

/// Counts frames from its creation on and writes, on standard error, "frame N  F fps" over
/// one line every ten frames while `live` (a video or a webcam, not a single picture).
class FrameProgress {
public:
    explicit FrameProgress(bool live) : live_(live) {}

    /// After each frame: `frames` done so far.
    void Count(long frames) const {
        if (!live_ || frames % 10 != 0) return;
        std::cerr << "\rframe " << frames << "  " << std::fixed << std::setprecision(1)
                  << frames / Seconds() << " fps" << std::flush;
    }

    /// Ends the progress line and writes "N frame(s), `found`, F fps".
    void Finish(long frames, const std::string& found) const {
        const double seconds = Seconds();
        if (live_) std::cerr << "\n";
        std::cerr << frames << " frame(s), " << found << ", " << std::fixed << std::setprecision(1)
                  << (seconds > 0 ? frames / seconds : 0.0) << " fps\n";
    }

    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    bool live_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace app::tool_support
