// The capture overlays of an AR scene: the share window and the record window, laid out on the
// screen's canvas, with the services they work with.
#pragma once

#include "capture/capture_graphics.h"
#include "capture/rgba_image.h"
#include "platform/files.h"
#include "platform/frame_loop.h"
#include "platform/gallery.h"
#include "platform/http.h"
#include "platform/microphone.h"
#include "platform/platform_identity.h"
#include "platform/scene/scene_manager.h"
#include "platform/settings.h"
#include "platform/share_sheet.h"
#include "platform/tasks.h"
#include "platform/video_encoder.h"
#include "session/game_manager.h"

namespace capture {
class RecordWindow;
class ShareWindow;
}  // namespace capture

namespace app::capture_overlays {

/// What the share and record windows use, borrowed from the composition root: each must
/// outlive the scenes that carry the windows.
struct CaptureServices {
    capture::CaptureGraphics& graphics;
    capture::PictureCodec& codec;
    platform::Files& files;
    platform::Gallery& gallery;
    platform::ShareSheet& shareSheet;
    platform::HttpClient& http;
    platform::Settings& settings;
    platform::TaskScheduler& tasks;
    platform::FrameLoop& loop;
    platform::Microphone& microphone;
    platform::VideoEncoderFactory& encoders;
    session::GameManager& game;
    /// Tells iOS temporary paths apart; null = not iOS.
    platform::PlatformIdentity* identity = nullptr;
};

/// The two windows, each on its own (inactive) object.
struct CaptureOverlays {
    capture::ShareWindow* share = nullptr;
    capture::RecordWindow* record = nullptr;
};

/// Builds both windows over the whole of `canvas` (their objects are named "ShareWindow" and
/// "RecordWindow"), inactive until a capture arrives. `activeCamera` is the camera the record
/// window records (null = the main camera); `screenButtons` is the screen's own row of buttons,
/// hidden while recording (may be null). Main thread; the objects live with the scene.
CaptureOverlays BuildCaptureOverlays(platform::SceneManager& scenes, platform::Transform& canvas,
        const CaptureServices& services, platform::GameObject* activeCamera,
        platform::GameObject* screenButtons);

/// A logo picture: a rounded badge, opaque inside, half transparent at its rim, clear outside.
capture::RgbaImage MakeLogo(int width, int height);

}  // namespace app::capture_overlays
