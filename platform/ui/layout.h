// Masks, outline and shadow effects, and the aspect-ratio fitter.
#pragma once

#include <algorithm>

#include "platform/scene/component.h"
#include "platform/scene/game_object.h"
#include "platform/ui/ui_types.h"

namespace platform::ui {

/// Clips its children to the shape of the graphic on the same object: children are drawn and
/// hit by pointers only inside this object's rectangle. `showMaskGraphic` false hides the
/// mask's own graphic while it still clips.
class Mask : public Cloneable<Mask> {
public:
    bool showMaskGraphic = true;
};

/// Draws a copy of the graphic offset by `effectDistance` (canvas units) in `effectColor`
/// under it. With `useGraphicAlpha` the copy's alpha is multiplied by the graphic's.
class Shadow : public Cloneable<Shadow> {
public:
    Color effectColor{0.0f, 0.0f, 0.0f, 0.5f};
    Vector2 effectDistance{1.0f, -1.0f};
    bool useGraphicAlpha = true;
};

/// Four shadows, at (+-x, +-y) of `effectDistance`: an outline around the graphic.
class Outline : public Cloneable<Outline, Shadow> {};

enum class AspectMode {
    NONE,
    WIDTH_CONTROLS_HEIGHT,  ///< height = width / aspectRatio
    HEIGHT_CONTROLS_WIDTH,  ///< width = height * aspectRatio
    FIT_IN_PARENT,          ///< the largest rectangle of that ratio inside the parent
    ENVELOPE_PARENT,        ///< the smallest rectangle of that ratio covering the parent
};

/// Keeps its rectangle at `aspectRatio` (width / height). Applies when enabled, whenever its
/// settings change, and every frame after the updates (LATE_UPDATE), so a camera view keeps
/// the picture's proportions when the picture or the screen changes.
class AspectRatioFitter : public Cloneable<AspectRatioFitter> {
public:
    AspectMode aspectMode() const { return aspectMode_; }
    void SetAspectMode(AspectMode mode) {
        aspectMode_ = mode;
        Apply();
    }
    float aspectRatio() const { return aspectRatio_; }
    /// Non-positive or NaN ratios are ignored (the rectangle is left alone).
    void SetAspectRatio(float ratio) {
        aspectRatio_ = ratio;
        Apply();
    }

    void Apply() {
        if (!isActiveAndEnabled() || !(aspectRatio_ > 0.0f)) return;
        RectTransform* rect = gameObject().rectTransform();
        if (!rect) return;
        switch (aspectMode_) {
            case AspectMode::NONE:
                return;
            case AspectMode::WIDTH_CONTROLS_HEIGHT:
                rect->SetSizeWithCurrentAnchors(1, rect->rect().width / aspectRatio_);
                return;
            case AspectMode::HEIGHT_CONTROLS_WIDTH:
                rect->SetSizeWithCurrentAnchors(0, rect->rect().height * aspectRatio_);
                return;
            case AspectMode::FIT_IN_PARENT:
            case AspectMode::ENVELOPE_PARENT: {
                Vector2 parent = rect->ParentRect().size();
                if (!(parent.x > 0.0f && parent.y > 0.0f)) return;
                Vector2 size{parent.x, parent.x / aspectRatio_};
                bool tooTall = size.y > parent.y;
                if (aspectMode_ == AspectMode::FIT_IN_PARENT ? tooTall : !tooTall) {
                    size = {parent.y * aspectRatio_, parent.y};
                }
                rect->SetAnchorMin({0.0f, 0.0f});
                rect->SetAnchorMax({1.0f, 1.0f});
                rect->SetAnchoredPosition({0.0f, 0.0f});
                rect->SetSizeDelta(size - parent);
                return;
            }
        }
    }

protected:
    void OnEnable() override { Apply(); }
    void LateUpdate() override { Apply(); }

private:
    AspectMode aspectMode_ = AspectMode::NONE;
    float aspectRatio_ = 1.0f;
};

}  // namespace platform::ui
