// Running a camera source to its end (or an interruption), frame by frame.
#pragma once

#include <atomic>
#include <stdexcept>

namespace app::tool_support {

/// Updates `camera` (an engine::io::FfmpegCameraSource, which raises textureUpdated per frame)
/// until it is finished, `interrupted` is set, or a file input stalls for 10 s; then stops it.
/// A device waits 100 ms at a time and never stalls out. Throws std::runtime_error with the
/// camera's last error, if any.
template <typename CameraSource>
void RunCameraFrames(CameraSource& camera, bool isDevice, const std::atomic<bool>& interrupted) {
    while (!interrupted && !camera.IsFinished()) {
        if (!camera.WaitForFrame(isDevice ? 100 : 10000) && !isDevice) break;
        camera.Update();
    }
    camera.Stop();
    if (!camera.LastError().empty()) throw std::runtime_error(camera.LastError());
}

}  // namespace app::tool_support
