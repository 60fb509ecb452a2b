// The snapshot capture of the AR screens: the centred square of the rendered screen, without
// the screen's own UI, handed to the share window.
#include "ar/snapshot/take_ss_and_share.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "capture/capture_graphics.h"
#include "capture/share_window.h"
#include "platform/frame_loop.h"
#include "platform/ui/canvas.h"

namespace ar {

// Takes the snapshot as a coroutine: the time stamp is fixed before the wait, so it tells when the
// capture began, and the pixels are read only once the frame has ended. An ordinary error is held
// until the canvas is on again and then rethrown; a cancellation leaves at once.
std::string FormatSnapshotTimeStamp(const std::tm& localTime) {
    char text[32];
    const std::size_t length = std::strftime(text, sizeof(text), "%d-%m-%Y-%H-%M-%S", &localTime);
    return std::string(text, length);
}

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

platform::Task<> TakeSSAndShare(SnapshotCapture capture) {
    if (capture.CanvasGroup) capture.CanvasGroup->SetEnabled(false);
    const std::string timeStamp =
            FormatSnapshotTimeStamp(capture.now ? capture.now() : LocalTimeNow());
    std::exception_ptr failure;
    try {
        co_await platform::EndOfFrame();
        if (!capture.screen || !capture.graphics) {
            throw std::invalid_argument("failed to take the snapshot: no screen to read");
        }
        const int w = capture.screen->ScreenWidth();
        const int h = capture.screen->ScreenHeight();
        const int side = std::min(w, h);
        // On a 1920 × 1080 screen side is 1080 and the square starts at x = 420, y = 0.
        capture::RgbaImage picture =
                capture.graphics->ReadScreen((w - side) / 2, (h - side) / 2, side, side);
        // The screen keeps its own copy, because picture is moved into the share window below.
        if (capture.TempScreenShotTex)
            *capture.TempScreenShotTex = std::make_shared<capture::RgbaImage>(picture);
        if (!capture.shareWindow)
            throw std::runtime_error("failed to share the snapshot: no share window");
        capture.shareWindow->StartPicShare(std::move(picture), timeStamp);
    } catch (const platform::TaskCancelled&) {
        // The canvas is not touched after a cancellation: the screen that lent it may be going
        // away, as its destroy token cancels the task.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (capture.CanvasGroup) capture.CanvasGroup->SetEnabled(true);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ar
