// The texture resizer: draws a picture into a model-input-sized render target through a vertex
// transform and a texture rectangle.
#pragma once

#include "platform/gfx/graphics_types.h"
#include "platform/gfx/render_device.h"

namespace engine::gfx {

/// Draws pictures into a render target (RGBA8, reused; remade when the size changes) through
/// the "Hidden/TextureResize" shader. Its material is the transform material: it draws a
/// texture exactly as it was last fitted.
///
/// Threading: main thread. Owns its target and material and releases them when destroyed
/// (failures are logged). The device must outlive it. Construction throws GraphicsError when
/// the shader is missing.
///
///     engine::gfx::TextureResizer resizer(device);
///     auto crop = resizer.Resize(camera, 256, 256, true, cropMatrix, uvRect);
class TextureResizer {
public:
    explicit TextureResizer(platform::gfx::RenderDevice& device);
    ~TextureResizer();
    TextureResizer(const TextureResizer&) = delete;
    TextureResizer& operator=(const TextureResizer&) = delete;

    /// Draws `source` into the width × height target through `vertexTransform` (applied to the
    /// unit quad) sampling `uvRect` (sx, sy, ox, oy); with `clearBackground` the target is
    /// cleared to black first, else parts the picture does not cover keep what was drawn
    /// before. Returns the target (valid until the next size change or destruction).
    /// std::invalid_argument for a size below 1.
    platform::gfx::TextureHandle Resize(platform::gfx::TextureHandle source, int width, int height,
            bool clearBackground, const platform::Matrix4x4& vertexTransform,
            platform::Vector4 uvRect);

    /// The transform material ("_MainTex", "_UVRect", "_VertTransform" as last used).
    platform::gfx::MaterialHandle material() const { return material_; }
    /// The last drawn picture (invalid before the first Resize).
    platform::gfx::TextureHandle target() const { return target_; }

private:
    platform::gfx::RenderDevice& device_;
    platform::gfx::MaterialHandle material_;
    platform::gfx::TextureHandle target_;
    int targetWidth_ = 0;
    int targetHeight_ = 0;
};

}  // namespace engine::gfx
