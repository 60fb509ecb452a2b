// Capture graphics on the graphics device: the rendered screen, camera targets, UI textures.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "capture/capture_graphics.h"
#include "platform/gfx/render_device.h"
#include "platform/scene/scene_renderer.h"

namespace capture {

/// CaptureGraphics over a platform::gfx::RenderDevice and the scene renderer:
///  - ReadScreen copies a rectangle of the screen as the last frame rendered it (call it at
///    the end of the frame, before the screen is shown);
///  - record targets are render targets with a depth buffer (when depthBits > 0) and
///    `antiAliasing` samples (rounded down to 1, 2, 4 or 8), rendered by the scene renderer
///    through the given camera object's Camera (or the main camera); on a software rasteriser
///    they draw one sample per pixel unless `software` is AS_ASKED (the CPU that draws the
///    samples is the one the recording shares);
///  - Upload makes a texture the UI can show; textures still live are freed with this object.
///
/// Main thread. `device` and `renderer` are borrowed and must outlive this object and every
/// record target it made. Device failures surface as std::runtime_error
/// (platform::gfx::GraphicsError).
class DeviceCaptureGraphics final : public CaptureGraphics {
public:
    enum class SoftwareMultisampling { OFF, AS_ASKED };

    DeviceCaptureGraphics(platform::gfx::RenderDevice& device, platform::SceneRenderer& renderer,
            SoftwareMultisampling software = SoftwareMultisampling::OFF);
    ~DeviceCaptureGraphics() override;
    DeviceCaptureGraphics(const DeviceCaptureGraphics&) = delete;
    DeviceCaptureGraphics& operator=(const DeviceCaptureGraphics&) = delete;

    RgbaImage ReadScreen(int x, int y, int width, int height) override;
    std::unique_ptr<RecordTarget> CreateRecordTarget(
            int width, int height, int depthBits, int antiAliasing) override;
    platform::ui::TextureHandle Upload(const RgbaImage& image) override;
    void Release(platform::ui::TextureHandle texture) override;

    std::size_t liveTextureCount() const { return textures_.size(); }

private:
    platform::gfx::RenderDevice& device_;
    platform::SceneRenderer& renderer_;
    SoftwareMultisampling software_;
    std::set<std::uint32_t> textures_;
};

/// Reads a rectangle of `texture` (invalid = the screen) through a temporary texture. Throws
/// std::out_of_range for a rectangle outside it. The active render target is kept.
RgbaImage ReadTextureRect(platform::gfx::RenderDevice& device, platform::gfx::TextureHandle texture,
        int x, int y, int width, int height);

}  // namespace capture
