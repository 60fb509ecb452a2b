// The windowed device through SDL2. Runs on SDL's off-screen video driver when no display is
// configured, so CI exercises the same code path as a desktop window.
#include <cstdlib>

#include <gtest/gtest.h>

#include "engine/gfx/gl/gl_device.h"

namespace engine::gfx::gl {
namespace {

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
