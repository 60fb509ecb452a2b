// Capture graphics drawn on the CPU: the screen and record targets are painted by a scene
// painter. Serves the headless demos and the capture tests until the GL device takes over.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "capture/capture_graphics.h"

namespace app::capture_demo {

/// Paints the scene as `camera` sees it into `target` (rows bottom to top), at `time` s.
using ScenePainter = std::function<void(capture::RgbaImage& target, platform::GameObject* camera)>;

/// capture::CaptureGraphics with a software frame buffer of the screen size. RenderScreen
/// paints the screen (the host calls it each frame before the end of the frame); record
/// targets paint the same scene at their own size. Main thread.
class SoftwareCaptureGraphics final : public capture::CaptureGraphics {
public:
    explicit SoftwareCaptureGraphics(ScenePainter painter);

    /// Paints the whole screen of `width` × `height` px.
    void RenderScreen(int width, int height);
    const capture::RgbaImage& screen() const { return screen_; }

    capture::RgbaImage ReadScreen(int x, int y, int width, int height) override;
    std::unique_ptr<capture::RecordTarget> CreateRecordTarget(
            int width, int height, int depthBits, int antiAliasing) override;
    platform::ui::TextureHandle Upload(const capture::RgbaImage& image) override;
    void Release(platform::ui::TextureHandle texture) override;

    /// The picture behind a live texture, or null.
    const capture::RgbaImage* Texture(platform::ui::TextureHandle texture) const;
    std::size_t liveTextureCount() const { return textures_.size(); }

private:
    ScenePainter painter_;
    capture::RgbaImage screen_;
    std::map<std::uint32_t, capture::RgbaImage> textures_;
    std::uint32_t nextTexture_ = 1;
};

/// The rectangle of `source` (x, y from the bottom-left); std::out_of_range when it does not fit.
capture::RgbaImage CopyRect(const capture::RgbaImage& source, int x, int y, int width, int height);

}  // namespace app::capture_demo
