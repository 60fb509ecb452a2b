// The texture resizer: fits a picture into a model's input region on the GPU, and the resize
// options and aspect modes of the image models.
#pragma once

#include <stdexcept>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/gfx/graphics_device.h"
#include "platform/log.h"

namespace platform::ml {

/// How a picture is fitted into the model input when their aspects differ.
enum class AspectMode : int {
    None = 0,  ///< stretched
    Fit = 1,   ///< all of the picture shows, with bars
    Fill = 2,  ///< the region is covered, the picture cropped
};

/// How a picture is drawn into the model input.
struct ResizeOptions {
    int width = 0;   ///< model input width (px)
    int height = 0;  ///< model input height (px)
    float rotationDegree = 0.0f;
    bool mirrorHorizontal = false;
    bool mirrorVertical = false;
    AspectMode aspectMode = AspectMode::Fill;
};

/// The texture rectangle of a source picture for the model input: (sx, sy, ox, oy), so that a
/// point p of the model-input region (0 ... 1, y up) shows the source point
/// (p.x × sx + ox, p.y × sy + oy). `srcAspect` = source width / height, `dstAspect` = model
/// width / height. A mode other than None, Fit, Fill throws std::invalid_argument
/// "Unknown aspect mode".
inline Vector4 GetTextureST(float srcAspect, float dstAspect, AspectMode mode) {
    const float a = srcAspect, b = dstAspect;
    switch (mode) {
    case AspectMode::None: return {1.0f, 1.0f, 0.0f, 0.0f};
    case AspectMode::Fill:
        if (a > b) return {b / a, 1.0f, (1.0f - b / a) * 0.5f, 0.0f};
        return {1.0f, a / b, 0.0f, (1.0f - a / b) * 0.5f};
    case AspectMode::Fit:
        if (a > b) return {1.0f, a / b, 0.0f, (1.0f - a / b) * 0.5f};
        return {b / a, 1.0f, (1.0f - b / a) * 0.5f, 0.0f};
    }
    throw std::invalid_argument("Unknown aspect mode");
}

/// The rectangle for a texture of `sourceWidth` × `sourceHeight` and the options' model size.
inline Vector4 GetTextureST(int sourceWidth, int sourceHeight, const ResizeOptions& options) {
    return GetTextureST(static_cast<float>(sourceWidth) / static_cast<float>(sourceHeight),
            static_cast<float>(options.width) / static_cast<float>(options.height),
            options.aspectMode);
}

/// The whole-picture vertex transform: Translate(0.5, 0.5) × RotateZ(rotationDegree) ×
/// Scale(mirrorHorizontal ? −1 : 1, mirrorVertical ? −1 : 1, 1) × Translate(−0.5, −0.5).
inline Matrix4x4 GetVertTransform(float rotationDegree, bool mirrorHorizontal,
        bool mirrorVertical) {
    Matrix4x4 m = glm::translate(Matrix4x4(1.0f), Vector3(0.5f, 0.5f, 0.0f));
    m = glm::rotate(m, glm::radians(rotationDegree), Vector3(0.0f, 0.0f, 1.0f));
    m = glm::scale(m, Vector3(mirrorHorizontal ? -1.0f : 1.0f, mirrorVertical ? -1.0f : 1.0f,
                              1.0f));
    return glm::translate(m, Vector3(-0.5f, -0.5f, 0.0f));
}

/// Draws pictures into a model-input-sized render target (RGBA8, reused; remade when the size
/// changes) through the "Hidden/TextureResize" shader. Its material is the transform material:
/// it draws a texture exactly as it was last fitted for the model.
///
/// Threading: main thread. Owns its target and material; Dispose (or destruction) releases
/// them. The device must outlive it.
///
///     platform::ml::TextureResizer resizer(device);
///     auto fitted = resizer.Resize(camera, options);           // whole picture
///     auto crop = resizer.Resize(camera, 256, 256, true, cropMatrix, uvRect);
class TextureResizer {
public:
    explicit TextureResizer(gfx::GraphicsDevice& device)
            : device_(&device),
              material_(device.CreateMaterial(device.FindShader("Hidden/TextureResize"))) {}
    ~TextureResizer() { Dispose(); }
    TextureResizer(const TextureResizer&) = delete;
    TextureResizer& operator=(const TextureResizer&) = delete;

    /// Whole-picture resize with the options (rotation, mirroring, aspect). The target is not
    /// cleared: parts the rotated picture does not cover keep what was drawn before.
    gfx::TextureHandle Resize(gfx::TextureHandle source, const ResizeOptions& options) {
        const gfx::TextureDesc desc = device_->GetTextureDesc(source);
        return Resize(source, options.width, options.height, false,
                GetVertTransform(options.rotationDegree, options.mirrorHorizontal,
                        options.mirrorVertical),
                GetTextureST(desc.width, desc.height, options));
    }

    /// Draws `source` into the width × height target through `vertexTransform` (applied to the
    /// unit quad) sampling `uvRect` (sx, sy, ox, oy); with `clearBackground` the target is
    /// cleared to black first. Returns the target (valid until the next size change or Dispose).
    gfx::TextureHandle Resize(gfx::TextureHandle source, int width, int height,
            bool clearBackground, const Matrix4x4& vertexTransform, Vector4 uvRect) {
        if (width < 1 || height < 1) {
            throw std::invalid_argument("resize to " + std::to_string(width) + "x" +
                    std::to_string(height));
        }
        if (!target_.valid() || targetWidth_ != width || targetHeight_ != height) {
            device_->DestroyTexture(target_);
            target_ = device_->CreateTexture(gfx::TextureDesc::Target(width, height));
            targetWidth_ = width;
            targetHeight_ = height;
        }
        device_->SetMaterialVector(material_, "_UVRect", uvRect);
        device_->SetMaterialMatrix(material_, "_VertTransform", vertexTransform);
        if (clearBackground) {
            const gfx::TextureHandle previous = device_->ActiveRenderTarget();
            device_->SetRenderTarget(target_);
            device_->Clear(Color(0.0f, 0.0f, 0.0f, 1.0f), true, false);
            device_->SetRenderTarget(previous);
        }
        device_->Blit(source, target_, material_);
        return target_;
    }

    /// The transform material ("_MainTex", "_UVRect", "_VertTransform" as last used).
    gfx::MaterialHandle material() const { return material_; }
    /// The last drawn picture (invalid before the first Resize).
    gfx::TextureHandle target() const { return target_; }

    void Dispose() noexcept {
        if (!device_) return;
        try {
            device_->DestroyTexture(target_);
            device_->DestroyMaterial(material_);
        } catch (const std::exception& error) {
            LogError(std::string("failed to release the texture resizer: ") + error.what());
        }
        target_ = {};
        material_ = {};
        device_ = nullptr;
    }

private:
    gfx::GraphicsDevice* device_;
    gfx::MaterialHandle material_;
    gfx::TextureHandle target_;
    int targetWidth_ = 0;
    int targetHeight_ = 0;
};

}  // namespace platform::ml
