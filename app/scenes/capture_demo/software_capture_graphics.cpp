// Capture graphics drawn on the CPU: the screen and record targets are painted by a scene
// painter. Serves the headless demos and the capture tests until the GL device takes over.
#include "app/scenes/capture_demo/software_capture_graphics.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace app::capture_demo {
namespace {

// Draws without a GPU by letting one painter callback fill plain RGBA buffers. RenderScreen paints
// the screen buffer and ReadScreen copies from it, so a read sees the last painted frame; a record
// target paints its own buffer in Render and hands out parts of it in Read. Both reads go through
// CopyRect, which checks the bounds. Record targets borrow the painter of the graphics object that
// made them, so that object must outlive them.
class SoftwareRecordTarget final : public capture::RecordTarget {
public:
    SoftwareRecordTarget(const ScenePainter& painter, int width, int height)
            : painter_(painter), image_(width, height) {}
    int width() const override { return image_.width; }
    int height() const override { return image_.height; }
    void Render(platform::GameObject* camera) override {
        if (painter_) painter_(image_, camera);
    }
    capture::RgbaImage Read(int x, int y, int width, int height) override {
        return CopyRect(image_, x, y, width, height);
    }

private:
    const ScenePainter& painter_;
    capture::RgbaImage image_;
};

}  // namespace

capture::RgbaImage CopyRect(const capture::RgbaImage& source, int x, int y, int width, int height) {
    // Touching the edge is allowed: in a 10 x 10 source, x = 6 with width 4 passes, while x = 7
    // throws. An empty rectangle throws too.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > source.width ||
            y + height > source.height) {
        throw std::out_of_range("failed to read pixels: rectangle (" + std::to_string(x) + ", " +
                std::to_string(y) + ", " + std::to_string(width) + " x " + std::to_string(height) +
                ") is outside " + std::to_string(source.width) + " x " +
                std::to_string(source.height));
    }
    capture::RgbaImage out(width, height);
    for (int row = 0; row < height; ++row) {
        std::memcpy(
                out.Pixel(0, row), source.Pixel(x, y + row), static_cast<std::size_t>(width) * 4);
    }
    return out;
}

SoftwareCaptureGraphics::SoftwareCaptureGraphics(ScenePainter painter)
        : painter_(std::move(painter)) {}

void SoftwareCaptureGraphics::RenderScreen(int width, int height) {
    // Reallocates only when the size changes; otherwise the painter gets the pixels of the
    // previous frame and must cover them.
    if (screen_.width != width || screen_.height != height)
        screen_ = capture::RgbaImage(width, height);
    // The null camera marks the screen pass.
    if (painter_) painter_(screen_, nullptr);
}

capture::RgbaImage SoftwareCaptureGraphics::ReadScreen(int x, int y, int width, int height) {
    return CopyRect(screen_, x, y, width, height);
}

std::unique_ptr<capture::RecordTarget> SoftwareCaptureGraphics::CreateRecordTarget(
        int width, int height, int, int) {
    // 8192 itself is still accepted. The depth and anti-aliasing arguments have no effect here.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) {
        throw std::invalid_argument("failed to create render target of " + std::to_string(width) +
                " x " + std::to_string(height));
    }
    return std::make_unique<SoftwareRecordTarget>(painter_, width, height);
}

platform::ui::TextureHandle SoftwareCaptureGraphics::Upload(const capture::RgbaImage& image) {
    platform::ui::TextureHandle handle;
    // Ids count up from 1, and a release does not free an id for the next upload.
    handle.id = nextTexture_++;
    textures_[handle.id] = image;
    return handle;
}

void SoftwareCaptureGraphics::Release(platform::ui::TextureHandle texture) {
    textures_.erase(texture.id);
}

// The pointer goes into the map: later uploads leave it valid, releasing this texture does not.
const capture::RgbaImage* SoftwareCaptureGraphics::Texture(
        platform::ui::TextureHandle texture) const {
    auto it = textures_.find(texture.id);
    return it == textures_.end() ? nullptr : &it->second;
}

}  // namespace app::capture_demo
