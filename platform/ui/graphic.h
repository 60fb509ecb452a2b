// Drawn UI elements: the graphic base, images and raw-image views.
#pragma once

#include <algorithm>
#include <memory>

#include "platform/scene/component.h"
#include "platform/scene/game_object.h"
#include "platform/ui/ui_types.h"

namespace platform::ui {

/// Base of everything the UI draws. A graphic with `raycastTarget` is hit by pointers inside
/// its rectangle (also when fully transparent); a disabled graphic is neither drawn nor hit.
class Graphic : public Component {
public:
    Color color() const { return color_; }
    void SetColor(Color color) { color_ = color; }
    bool raycastTarget() const { return raycastTarget_; }
    void SetRaycastTarget(bool target) { raycastTarget_ = target; }
    MaterialHandle material() const { return material_; }
    void SetMaterial(MaterialHandle material) { material_ = material; }

protected:
    Graphic() = default;
    Graphic(const Graphic&) = default;

private:
    Color color_ = COLOR_WHITE;
    bool raycastTarget_ = true;
    MaterialHandle material_;
};

enum class ImageType { SIMPLE, SLICED, TILED, FILLED };
enum class FillMethod { HORIZONTAL, VERTICAL, RADIAL_90, RADIAL_180, RADIAL_360 };

/// Shows a sprite, tinted by the colour. SLICED keeps the sprite's border unscaled; FILLED
/// shows `fillAmount` (0 ... 1) of it (progress bars).
class Image : public Cloneable<Image, Graphic> {
public:
    const std::shared_ptr<const Sprite>& sprite() const { return sprite_; }
    void SetSprite(std::shared_ptr<const Sprite> sprite) { sprite_ = std::move(sprite); }
    ImageType type() const { return type_; }
    void SetType(ImageType type) { type_ = type; }
    /// Clamped to 0 ... 1; NaN counts as 0.
    float fillAmount() const { return fillAmount_; }
    void SetFillAmount(float amount) {
        fillAmount_ = amount >= 0.0f ? std::min(amount, 1.0f) : 0.0f;
    }
    FillMethod fillMethod() const { return fillMethod_; }
    void SetFillMethod(FillMethod method) { fillMethod_ = method; }
    int fillOrigin() const { return fillOrigin_; }
    void SetFillOrigin(int origin) { fillOrigin_ = origin; }
    bool fillClockwise() const { return fillClockwise_; }
    void SetFillClockwise(bool clockwise) { fillClockwise_ = clockwise; }
    bool preserveAspect() const { return preserveAspect_; }
    void SetPreserveAspect(bool preserve) { preserveAspect_ = preserve; }

    /// Sizes the rectangle to the sprite's pixel size (nothing without a sprite).
    void SetNativeSize() {
        RectTransform* rect = gameObject().rectTransform();
        if (!sprite_ || !rect) return;
        rect->SetAnchorMax(rect->anchorMin());
        rect->SetSizeDelta(sprite_->rect.size());
    }

private:
    std::shared_ptr<const Sprite> sprite_;
    ImageType type_ = ImageType::SIMPLE;
    float fillAmount_ = 1.0f;
    FillMethod fillMethod_ = FillMethod::RADIAL_360;
    int fillOrigin_ = 0;
    bool fillClockwise_ = true;
    bool preserveAspect_ = false;
};

/// Shows a texture (a camera picture, a render target) through an optional material;
/// `uvRect` picks the part of the texture (0 ... 1).
class RawImage : public Cloneable<RawImage, Graphic> {
public:
    TextureHandle texture() const { return texture_; }
    void SetTexture(TextureHandle texture) { texture_ = texture; }
    Rect uvRect() const { return uvRect_; }
    void SetUvRect(Rect rect) { uvRect_ = rect; }

private:
    TextureHandle texture_;
    Rect uvRect_{0.0f, 0.0f, 1.0f, 1.0f};
};

}  // namespace platform::ui
