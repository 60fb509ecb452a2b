// OpenGL contexts: headless through EGL (surfaceless Mesa) and a window through SDL2.
#pragma once

#include <memory>
#include <string>

#include "engine/core/status.h"

namespace engine::gfx::gl {

/// An OpenGL 4.3+ core context, current on the thread that made it (the main thread).
class GlContext {
public:
    virtual ~GlContext() = default;
    virtual void MakeCurrent() = 0;
    /// Shows the back buffer (window); does nothing headless.
    virtual void SwapBuffers() = 0;
    /// True for a window with its own default framebuffer.
    virtual bool HasWindow() const = 0;
    /// Drawable size of the window in pixels (0 headless).
    virtual int Width() const = 0;
    virtual int Height() const = 0;
};

/// A headless context on EGL without surfaces. Fails (UNSUPPORTED) when no EGL display or no
/// 4.3 core context can be made, with the reason.
Expected<std::unique_ptr<GlContext>> CreateHeadlessContext();

/// A window's place on the desktop, in screen coordinates.
struct WindowBounds {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

/// Where a window of `width` × `height` goes on a display whose usable area is `usable`: a
/// window larger than that area shrinks to fit it, keeping its proportions, and the window is
/// centred in the area, so no part of it starts off-screen. A usable area that is empty (no
/// display information) keeps the size and centres nothing (x = y = 0).
WindowBounds FitWindowToDisplay(int width, int height, const WindowBounds& usable);

/// A resizable, high-density-aware window of that size (shrunk to the display's usable area
/// when larger) with a core context, through SDL2.
Expected<std::unique_ptr<GlContext>> CreateWindowContext(
        const std::string& title, int width, int height);

}  // namespace engine::gfx::gl
