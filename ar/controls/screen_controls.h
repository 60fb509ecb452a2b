// The button actions every AR screen has: gesture toggles tinted orange while on, the
// snapshot to the share window, the record window, and the way back to the catalogue.
#pragma once

#include <memory>

#include "capture/rgba_image.h"
#include "platform/cancellation.h"
#include "platform/content_packages.h"
#include "platform/frame_loop.h"
#include "platform/scene/scene_manager.h"
#include "platform/tasks.h"
#include "platform/ui/graphic.h"

namespace platform::ui {
class Button;
class Canvas;
}  // namespace platform::ui
namespace capture {
class CaptureGraphics;
}

namespace ar {

inline constexpr platform::Color TINT_WHITE{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr platform::Color TINT_ORANGE{1.0f, 128.0f / 255.0f, 0.0f, 1.0f};

/// Tints the image of `button` orange when `on`, else white; a button without image is left.
void TintToggle(platform::ui::Button* button, bool on);

/// Flips `flag` and tints `button` to match.
void FlipToggle(bool& flag, platform::ui::Button* button);

/// Logs "Go Cancel", unloads every content package and loads the catalogue ("Asset").
void GoBackToCatalogue(platform::ContentPackages& packages, platform::SceneManager& scenes);

/// Calls InitRecord of the record window on `recordWindowObj` (nothing when there is none).
void OpenRecordWindow(platform::GameObject* recordWindowObj);

/// The screen's fields the snapshot works with.
struct SnapshotTarget {
    platform::ui::Canvas* CanvasGroup = nullptr;
    platform::GameObject* ShareWindowObj = nullptr;
    std::shared_ptr<capture::RgbaImage>* TempScreenShotTex = nullptr;
};

/// Starts the frame task TakeSSAndShare for `target`; it ends with `token`.
void StartSnapshot(platform::TaskScheduler& tasks, const platform::FrameLoop& screen,
        capture::CaptureGraphics* graphics, const SnapshotTarget& target,
        platform::CancellationToken token);

}  // namespace ar
