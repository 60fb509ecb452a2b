// The windowed device through SDL2. Runs on SDL's off-screen video driver when no display is
// configured, so CI exercises the same code path as a desktop window.
#include <cstdlib>

#include <gtest/gtest.h>

#include "engine/gfx/gl/gl_context.h"
#include "engine/gfx/gl/gl_device.h"

namespace engine::gfx::gl {
namespace {

TEST(WindowFitTest, ShrinksToTheUsableAreaKeepingTheShapeAndCentres) {
    struct Case {
        const char* name;
        int width, height;
        WindowBounds usable;
        WindowBounds expected;
    };
    const Case cases[] = {
            // A 720 x 1280 phone window on a 1024-high screen with a 24 px panel on top.
            {"too tall", 720, 1280, {0, 24, 1280, 1000}, {359, 24, 562, 1000}},
            {"fits", 540, 960, {0, 0, 1920, 1080}, {690, 60, 540, 960}},
            {"too wide", 4000, 1000, {100, 0, 2000, 1000}, {100, 250, 2000, 500}},
            {"second display", 400, 300, {1920, 0, 1280, 1024}, {2360, 362, 400, 300}},
            {"no display information", 720, 1280, {0, 0, 0, 0}, {0, 0, 720, 1280}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowBounds got = FitWindowToDisplay(c.width, c.height, c.usable);
        EXPECT_EQ(got.x, c.expected.x);
        EXPECT_EQ(got.y, c.expected.y);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
        if (c.usable.width > 0) {
            EXPECT_GE(got.y, c.usable.y);  // never off the top
            EXPECT_LE(got.y + got.height, c.usable.y + c.usable.height);
        }
    }
}

TEST(WindowDeviceTest, DrawsIntoTheWindowAndGrabsTheScreen) {
#if defined(__SANITIZE_ADDRESS__)
    // SDL's off-screen EGL path leaves 240 bytes in the GL driver that LeakSanitizer reports
    // (stacks end in the unloaded driver); the headless device covers the GL code under ASan.
    GTEST_SKIP() << "the SDL off-screen GL driver leaks under LeakSanitizer";
#endif
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
    }
    GlDevice::Options options;
    options.shaderFolder = ORBISNAP_SHADER_DIR;
    options.window = true;
    options.width = 64;
    options.height = 48;
    auto device = GlDevice::Create(options);
    if (!device.ok()) GTEST_SKIP() << "no window: " << device.status().message();
    GlDevice& gpu = **device;
    EXPECT_EQ(gpu.ScreenWidth(), 64);
    EXPECT_EQ(gpu.ScreenHeight(), 48);
    gpu.SetRenderTarget({});
    gpu.Clear(platform::Color(0.0f, 1.0f, 0.0f, 1.0f));
    platform::gfx::TextureHandle grab =
            gpu.CreateTexture(platform::gfx::TextureDesc::Texture(8, 8));
    gpu.CopyActiveTargetRect({10, 10, 8, 8}, grab);
    const std::vector<std::byte> pixels = gpu.ReadPixels(grab);
    EXPECT_EQ(static_cast<int>(pixels[0]), 0);
    EXPECT_EQ(static_cast<int>(pixels[1]), 255);
    EXPECT_THROW(gpu.CopyActiveTargetRect({60, 40, 8, 8}, grab), std::invalid_argument);
    gpu.Present();
}

}  // namespace
}  // namespace engine::gfx::gl
