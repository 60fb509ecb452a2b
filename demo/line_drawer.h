// A drawing pad: each drag step over a UI picture draws one line segment into a small render
// target, which the picture shows and every listener of OnDraw receives.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gfx/render_device.h"
#include "platform/scene/component.h"
#include "platform/scene/event.h"
#include "platform/scene/math.h"
#include "platform/ui/event_system.h"
#include "platform/ui/graphic.h"

namespace demo {

/// What the drawing pad uses; the device must outlive the pad.
struct LineDrawerContext {
    platform::gfx::RenderDevice& device;
};

/// Sits on a UI object with a platform::ui::RawImage. Resources live from enable to disable;
/// the target is cleared when the screen starts and by ClearTexture only, so strokes add up.
///
/// The target's row 0 is the pad's top row (the picture is shown flipped back), which is the
/// row order an image model reads.
class LineDrawer : public platform::Component, public platform::ui::DragHandler {
public:
    platform::Vector2Int imageDimention{28, 28};
    platform::Color paintColor{1.0f, 1.0f, 1.0f, 1.0f};
    platform::gfx::TextureFormat format = platform::gfx::TextureFormat::R8;
    /// Shader of the line material; it draws its "_Color". Unset: "Unlit/Color".
    platform::gfx::ShaderHandle shader;
    platform::Event<platform::gfx::TextureHandle> OnDraw;

    explicit LineDrawer(LineDrawerContext context) : context_(context) {}

    /// Copies black over the whole target.
    void ClearTexture();
    /// One segment, endpoints in the target's normalized device coordinates (-1 … 1).
    void DrawLine(platform::Vector3 p0, platform::Vector3 p1);
    void OnDrag(platform::ui::PointerEventData& data) override;

    /// A point in the pad rectangle's own coordinates (pivot at the centre) in the target's
    /// normalized device coordinates: x × 2 / width, y × -2 / height.
    static platform::Vector3 LocalToDeviceCoordinates(
            platform::Vector2 local, platform::Vector2 size);

    platform::gfx::TextureHandle texture() const { return texture_; }
    /// The target's pixels, row 0 first (for R8 one byte per pixel: 784 for 28 × 28).
    std::vector<std::byte> ReadPicture();

protected:
    void OnEnable() override;
    void Start() override;
    void OnDisable() override;

private:
    LineDrawerContext context_;
    platform::ui::RawImage* imageView_ = nullptr;
    platform::gfx::MeshHandle lineMesh_;
    platform::gfx::MaterialHandle lineMaterial_;
    platform::gfx::TextureHandle texture_;
};

}  // namespace demo
