// EGL surfaceless and SDL2 window contexts.
#include "engine/gfx/gl/gl_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <SDL2/SDL.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

namespace engine::gfx::gl {
namespace {

#ifndef EGL_PLATFORM_SURFACELESS_MESA
// Makes the OpenGL core contexts that the graphics device draws with, either headless through EGL
// or in an SDL2 window, and puts both behind the GlContext interface. Each factory starts its
// platform layer, creates a native context and hands it to a small owning class whose destructor
// destroys it. The context is already current on the calling thread when a factory returns, so GL
// calls can follow at once. The window path first runs the requested size through
// FitWindowToDisplay, while the headless path has no surface and reports a size of 0.
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif

class EglContext final : public GlContext {
public:
    EglContext(EGLDisplay display, EGLContext context) : display_(display), context_(context) {}
    ~EglContext() override {
        // The display stays initialised: it is shared by every context of the process, and
        // terminating it would take the other devices' contexts with it.
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        // The context was unbound just before, because EGL only marks a context that is still
        // current for deletion and keeps it alive until it is released.
        eglDestroyContext(display_, context_);
    }
    void MakeCurrent() override {
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
    }
    void SwapBuffers() override {}
    bool HasWindow() const override { return false; }
    int Width() const override { return 0; }
    int Height() const override { return 0; }

private:
    EGLDisplay display_;
    EGLContext context_;
};

// Owns the window, its context and one reference on SDL's video subsystem, which
// CreateWindowContext took.
class SdlContext final : public GlContext {
public:
    SdlContext(SDL_Window* window, SDL_GLContext context) : window_(window), context_(context) {}
    ~SdlContext() override {
        // Teardown runs in reverse order of creation: the context belongs to the window, and the
        // window needs the video subsystem.
        SDL_GL_DeleteContext(context_);
        SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    void MakeCurrent() override { SDL_GL_MakeCurrent(window_, context_); }
    void SwapBuffers() override { SDL_GL_SwapWindow(window_); }
    bool HasWindow() const override { return true; }
    // Asks SDL on each call because the window can be resized. The result is in pixels, which on a
    // high-density display can exceed the window size in screen coordinates.
    int Width() const override {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window_, &w, &h);
        return w;
    }
    int Height() const override {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window_, &w, &h);
        return h;
    }

private:
    SDL_Window* window_;
    SDL_GLContext context_;
};

EGLDisplay OpenSurfacelessDisplay() {
    // The extension entry point works where the core 1.5 wrapper has no provider.
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay) {
        EGLDisplay display =
                getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY) return display;
    }
    // The last argument 0 keeps a value that is already in the environment. The variable has to be
    // set before eglGetDisplay, where Mesa picks its platform.
    setenv("EGL_PLATFORM", "surfaceless", 0);
    return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

}  // namespace

Expected<std::unique_ptr<GlContext>> CreateHeadlessContext() {
    EGLDisplay display = OpenSurfacelessDisplay();
    if (display == EGL_NO_DISPLAY) return Unsupported("failed to open an EGL display");
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        return Unsupported("failed to initialise EGL: error " + std::to_string(eglGetError()));
    }
    // The bound API is per-thread state and starts as OpenGL ES, so this must come before
    // eglCreateContext for a desktop GL context to be made.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        eglTerminate(display);
        return Unsupported("failed to bind the OpenGL API on EGL");
    }
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    // Without this extension eglMakeCurrent may refuse a context that comes with EGL_NO_SURFACE,
    // which is how EglContext binds it.
    if (!extensions || !std::strstr(extensions, "EGL_KHR_surfaceless_context")) {
        eglTerminate(display);
        return Unsupported("EGL display has no surfaceless contexts");
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    // A driver that cannot give 4.5 gets a second try at 4.3, the lowest version GlDevice::Create
    // accepts.
    if (context == EGL_NO_CONTEXT) {
        const EGLint fallback[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 3,
                EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, fallback);
    }
    if (context == EGL_NO_CONTEXT) {
        eglTerminate(display);
        return Unsupported("failed to create an OpenGL 4.3 core context: EGL error " +
                std::to_string(eglGetError()));
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        eglDestroyContext(display, context);
        eglTerminate(display);
        return Unsupported("failed to make the EGL context current");
    }
    return std::unique_ptr<GlContext>(new EglContext(display, context));
}

// Scales both sides by one factor, the smallest of 1.0 and the two usable-to-requested ratios, so
// a window that already fits is never enlarged. For 1000x2000 on a usable area of 1600x1000 at (0,
// 40), the factor is 0.5, the window becomes 500x1000 and lands at (550, 40).
WindowBounds FitWindowToDisplay(int width, int height, const WindowBounds& usable) {
    WindowBounds fitted{0, 0, std::max(width, 1), std::max(height, 1)};
    if (usable.width <= 0 || usable.height <= 0) return fitted;
    const double scale =
            std::min({1.0, static_cast<double>(usable.width) / static_cast<double>(fitted.width),
                    static_cast<double>(usable.height) / static_cast<double>(fitted.height)});
    if (scale < 1.0) {
        // The cast truncates, so a very thin window could reach 0: 4000x1 on a 1000-wide area
        // gives a height of 0.25, which the clamp lifts to 1.
        fitted.width = std::clamp(static_cast<int>(fitted.width * scale), 1, usable.width);
        fitted.height = std::clamp(static_cast<int>(fitted.height * scale), 1, usable.height);
    }
    fitted.x = usable.x + (usable.width - fitted.width) / 2;
    fitted.y = usable.y + (usable.height - fitted.height) / 2;
    return fitted;
}

Expected<std::unique_ptr<GlContext>> CreateWindowContext(
        const std::string& title, int width, int height) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return Unsupported(std::string("failed to start SDL video: ") + SDL_GetError());
    }
    // SDL reads these attributes when it creates the window and the context, so they must be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    // A phone-shaped window taller than a laptop's screen would start with its top off-screen.
    SDL_Rect area{};
    WindowBounds usable;
    if (SDL_GetDisplayUsableBounds(0, &area) == 0) usable = {area.x, area.y, area.w, area.h};
    const WindowBounds placed = FitWindowToDisplay(width, height, usable);
    // Without display bounds, FitWindowToDisplay returns 0, 0, which would pin the window to the
    // corner, so SDL is asked to centre it instead.
    const int x = usable.width > 0 ? placed.x : static_cast<int>(SDL_WINDOWPOS_CENTERED);
    const int y = usable.width > 0 ? placed.y : static_cast<int>(SDL_WINDOWPOS_CENTERED);
    SDL_Window* window = SDL_CreateWindow(title.c_str(), x, y, placed.width, placed.height,
            SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) {
        // The error text is copied before the cleanup, since further SDL calls may replace it.
        Status status = Unsupported(std::string("failed to open a window: ") + SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return status;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        Status status =
                Unsupported(std::string("failed to create a GL context: ") + SDL_GetError());
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return status;
    }
    // Applies to the current context, which SDL_GL_CreateContext has just made this one. An
    // interval of 1 makes buffer swaps wait for the display's vertical refresh.
    SDL_GL_SetSwapInterval(1);
    return std::unique_ptr<GlContext>(new SdlContext(window, context));
}

}  // namespace engine::gfx::gl
