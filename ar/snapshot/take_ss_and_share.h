// The snapshot capture of the AR screens: the centred square of the rendered screen, without
// the screen's own UI, handed to the share window.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "capture/rgba_image.h"
#include "platform/tasks.h"

namespace platform {
class FrameLoop;
}  // namespace platform
namespace platform::ui {
class Canvas;
}
namespace capture {
class CaptureGraphics;
class ShareWindow;
}  // namespace capture

namespace ar {

/// A capture time stamp: local time as "dd-MM-yyyy-HH-mm-ss" ("18-12-2026-09-30-05").
std::string FormatSnapshotTimeStamp(const std::tm& localTime);

/// The local time now.
std::tm LocalTimeNow();

/// What one screen's snapshot works with. Borrowed: everything must outlive the task (the
/// screen starts it with its own destroy token).
struct SnapshotCapture {
    /// The screen's UI canvas, switched off while the picture is taken (may be null).
    platform::ui::Canvas* CanvasGroup = nullptr;
    /// The share window that receives the picture.
    capture::ShareWindow* shareWindow = nullptr;
    /// Where the screen keeps its last snapshot (may be null).
    std::shared_ptr<capture::RgbaImage>* TempScreenShotTex = nullptr;
    /// The clock of the time stamp (tests fix it).
    std::function<std::tm()> now = LocalTimeNow;
    /// The screen size (frame loop) and the screen reader; must not be null.
    const platform::FrameLoop* screen = nullptr;
    capture::CaptureGraphics* graphics = nullptr;
};

/// The frame task of the snapshot button: switches the canvas off, takes the time stamp, waits
/// for the end of the frame, reads the square of side W (screen width) whose lower edge lies at
/// row (H − W) / 2 (rows 630 to 1709 of a 1080 × 2340 screen), hands it to
/// `ShareWindow::StartPicShare` and switches the canvas on again. On a screen wider than tall
/// the centred square of side H is taken. Uses `capture.screen` for the screen size and
/// `capture.graphics` to read the screen. A failure switches the canvas back on and ends
/// the task with the error (logged by the scheduler); so does a capture without screen or graphics.
platform::Task<> TakeSSAndShare(SnapshotCapture capture);

}  // namespace ar
