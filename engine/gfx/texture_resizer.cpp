// The texture resizer.
#include "engine/gfx/texture_resizer.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "platform/log.h"

namespace engine::gfx {

// Keeps one render target and one material and draws each given picture through them, so repeated
// calls at the same size reuse both. Resize rejects sizes below 1, remakes the target when the
// size differs, stores the rectangle and transform in the material, clears if asked, and blits
// last, because the draw uses those material values. The target is made by the first Resize, not
// at construction.
TextureResizer::TextureResizer(platform::gfx::RenderDevice& device)
        : device_(device),
          material_(device.CreateMaterial(device.FindShader("Hidden/TextureResize"))) {}

TextureResizer::~TextureResizer() {
    try {
        device_.DestroyTexture(target_);
        device_.DestroyMaterial(material_);
    } catch (const std::exception& error) {
        platform::LogError(std::string("failed to release the texture resizer: ") + error.what());
    }
}

platform::gfx::TextureHandle TextureResizer::Resize(platform::gfx::TextureHandle source, int width,
        int height, bool clearBackground, const platform::Matrix4x4& vertexTransform,
        platform::Vector4 uvRect) {
    if (width < 1 || height < 1) {
        throw std::invalid_argument(
                "resize to " + std::to_string(width) + "x" + std::to_string(height));
    }
    if (!target_.valid() || targetWidth_ != width || targetHeight_ != height) {
        device_.DestroyTexture(target_);
        target_ = device_.CreateTexture(platform::gfx::TextureDesc::Target(width, height));
        targetWidth_ = width;
        targetHeight_ = height;
    }
    device_.SetMaterialVector(material_, "_UVRect", uvRect);
    device_.SetMaterialMatrix(material_, "_VertTransform", vertexTransform);
    if (clearBackground) {
        // Clearing needs the target bound, so the caller's active target is saved and put back
        // afterwards.
        const platform::gfx::TextureHandle previous = device_.ActiveRenderTarget();
        device_.SetRenderTarget(target_);
        device_.Clear(platform::Color(0.0f, 0.0f, 0.0f, 1.0f), true, false);
        device_.SetRenderTarget(previous);
    }
    device_.Blit(source, target_, material_);
    return target_;
}

}  // namespace engine::gfx
