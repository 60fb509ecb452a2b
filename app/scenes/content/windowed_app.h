// The content screens in a desktop window: sign-in, catalogue and preview, driven by the
// mouse, touch and keyboard in real time.
#pragma once

#include <SDL.h>

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>

#include "app/scenes/content/content_scenes.h"
#include "platform/input.h"
#include "platform/scene/math.h"

namespace engine::gfx::gl {
class GlDevice;
}

namespace app::content {

/// What a frame probe sees: the frame's number, the screens and the device whose back buffer
/// still holds the finished picture (the probe runs at the end of the frame, before it is shown).
struct WindowedAppFrame {
    int frame = 0;
    platform::SceneManager& scenes;
    engine::gfx::gl::GlDevice& device;
};

struct WindowedAppOptions {
    /// Content service base address the sign-in screen starts with ("http://127.0.0.1:8470").
    std::string baseUrl;
    /// Window size in screen coordinates (a phone's portrait shape by default).
    int width = 540;
    int height = 960;
    /// Remembered settings go here, and the gallery's albums under "Pictures" and "Videos";
    /// empty: the app's usual data folder and the user's XDG pictures and videos.
    std::filesystem::path dataFolder;
    /// Frames to run before closing on its own (smoke runs); 0: until the window is closed.
    int maxFrames = 0;
    /// Called after each frame with its number from 0 and the scenes (tools and tests; may
    /// push SDL events).
    std::function<void(int, platform::SceneManager&)> afterFrame;
    /// Called at the end of each frame, before it is shown (tests: read objects, grab the
    /// screen, push SDL events for the next frame).
    std::function<void(const WindowedAppFrame&)> atEndOfFrame;
    /// The first screen; the content service's address is needed only for "Scenes/Main".
    std::string startScene = "Scenes/Main";
    /// Registers further scenes (the demo screens) beside the content screens.
    std::function<void(platform::SceneManager&, const ContentScreenServices&)> moreScenes;
    /// The AR screens' camera picture: empty, the shipped rooms (a floor for "Scenes/AR", a
    /// floor and a table for "Scenes/ImageTracking"); else a camera source (a video file, a
    /// still picture or a webcam such as "/dev/video0") held `cameraHeightMetres` above the
    /// floor, tilted down by `cameraPitchDegrees`, `cameraFovDegrees` wide. The body-tracking
    /// screen's pictures come from it too (a video file plays in the screen's video input
    /// mode), or from "/dev/video0" when it is empty.
    std::string camera;
    float cameraHeightMetres = 1.4f;
    float cameraPitchDegrees = 30.0f;
    float cameraFovDegrees = 60.0f;
};

/// What one window-system event means to the app.
struct WindowInput {
    enum class Kind { NONE, QUIT, RESIZE, PRESS, MOVE, RELEASE, CANCEL, TEXT, SCROLL, KEY };
    Kind kind = Kind::NONE;
    /// PRESS/MOVE/RELEASE/CANCEL: the finger (0 = the mouse's left button; touches from 1).
    int finger = 0;
    /// Screen pixels of the drawable, origin bottom-left (SCROLL: where the mouse is).
    platform::Vector2 position{0.0f};
    /// SCROLL: the wheel's turn in notches, y > 0 away from the user.
    platform::Vector2 scroll{0.0f};
    /// KEY: an editing key (arrows, Home, End, Delete, Tab, Ctrl+A/C/X/V).
    platform::KeyPress key;
    /// RESIZE: the drawable's new size in pixels.
    int width = 0;
    int height = 0;
    /// TEXT: UTF-8 typed; Backspace is "\b", Return "\n".
    std::string text;
};

/// Translates one SDL event for a window of `windowWidth` × `windowHeight` screen coordinates
/// whose drawable is `drawableWidth` × `drawableHeight` pixels (they differ on high-density
/// screens). Losing the focus cancels the mouse's press. Mouse events that SDL synthesises from
/// touches are dropped (the touch itself is reported), as are buttons other than the left one and
/// every event the app does not use.
WindowInput TranslateWindowEvent(const SDL_Event& event, int windowWidth, int windowHeight,
        int drawableWidth, int drawableHeight);

/// Opens the window (OpenGL through SDL2), starts on `startScene` (the sign-in screen) with the
/// content service at `options.baseUrl`, and runs the frame loop in real time until the window
/// is closed (or `maxFrames` frames ran). Resizes change the screen size the screens lay out for;
/// the mouse and touches drive the UI; typing goes to the focused input field. On the AR screens
/// a drag is the one-finger swipe, the wheel or a ctrl-drag the two-finger pinch, and (in a
/// room, while no capture window is open) W, A, S, D walk the camera, the arrow keys turn and
/// tilt it. Returns 0 on a normal close; 1 with the reason on `err` when the window or the
/// screens could not start.
int RunWindowedApp(const WindowedAppOptions& options, std::ostream& out, std::ostream& err);

}  // namespace app::content
