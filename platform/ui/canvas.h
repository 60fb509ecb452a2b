// The root of a UI tree: a canvas covering the screen, and the scaler that sizes it.
#pragma once

#include <cmath>

#include "platform/frame_loop.h"
#include "platform/scene/component.h"
#include "platform/scene/game_object.h"
#include "platform/scene/scene_manager.h"

namespace platform::ui {

enum class RenderMode { SCREEN_SPACE_OVERLAY, SCREEN_SPACE_CAMERA, WORLD_SPACE };

/// How a CanvasScaler picks the canvas scale.
enum class ScaleMode {
    CONSTANT_PIXEL_SIZE,     ///< scaleFactor as set
    SCALE_WITH_SCREEN_SIZE,  ///< from the reference resolution and the match weight
};

/// Sizes its canvas: with SCALE_WITH_SCREEN_SIZE a canvas of the reference resolution is
/// scaled to the screen; `matchWidthOrHeight` 0 matches the width, 1 the height (a canvas
/// 1920 units high on every screen: reference (1080, 1920), match 1).
class CanvasScaler : public Cloneable<CanvasScaler> {
public:
    ScaleMode uiScaleMode = ScaleMode::CONSTANT_PIXEL_SIZE;
    Vector2 referenceResolution{800.0f, 600.0f};
    float matchWidthOrHeight = 0.0f;
    float scaleFactor = 1.0f;

    /// Screen pixels per canvas unit on a screen of `width` x `height` pixels.
    float ScaleFor(float width, float height) const {
        if (uiScaleMode == ScaleMode::CONSTANT_PIXEL_SIZE) return scaleFactor;
        if (!(referenceResolution.x > 0.0f && referenceResolution.y > 0.0f && width > 0.0f &&
                    height > 0.0f)) {
            return 1.0f;
        }
        float logWidth = std::log2(width / referenceResolution.x);
        float logHeight = std::log2(height / referenceResolution.y);
        return std::exp2(logWidth + (logHeight - logWidth) * matchWidthOrHeight);
    }
};

/// A UI root. A screen-space overlay canvas at the root of the scene covers the screen: its
/// rectangle is (screen size / scale) canvas units, centred, scaled so that one canvas unit
/// is `scaleFactor()` pixels, so world coordinates below it are screen pixels. The canvas
/// switched off (SetEnabled(false)) hides its tree and lets pointers through.
///
/// The screen size comes from the frame loop of the scene's context when it has one, else from
/// SetScreenSize (headless tools and tests). Refresh runs on enable and every frame.
class Canvas : public Cloneable<Canvas> {
public:
    RenderMode renderMode = RenderMode::SCREEN_SPACE_OVERLAY;
    /// Canvases with a higher order draw over (and take pointers before) lower ones.
    int sortingOrder = 0;

    /// Pixels per canvas unit, as last applied.
    float scaleFactor() const { return scaleFactor_; }
    /// Used when the scene's context has no frame loop.
    void SetScreenSize(Vector2 pixels) {
        screenSize_ = pixels;
        Refresh();
    }
    /// Forces the next Refresh to rewrite the rectangle (after the scaler changed).
    void Invalidate() { applied_ = false; }
    Vector2 screenSize() const {
        if (const FrameLoop* loop = gameObject().sceneManager().context().loop) {
            return {static_cast<float>(loop->ScreenWidth()),
                    static_cast<float>(loop->ScreenHeight())};
        }
        return screenSize_;
    }
    /// True for a canvas with no canvas above it.
    bool isRootCanvas() const {
        Transform* parent = transform().parent();
        return !parent || !parent->gameObject().GetComponentInParent<Canvas>();
    }

    /// Applies the screen size and scale to a root overlay canvas's rectangle.
    void Refresh() {
        if (!isRootCanvas() || renderMode != RenderMode::SCREEN_SPACE_OVERLAY) return;
        RectTransform* rect = gameObject().rectTransform();
        if (!rect) return;
        Vector2 screen = screenSize();
        auto* scaler = gameObject().GetComponent<CanvasScaler>();
        float scale = scaler ? scaler->ScaleFor(screen.x, screen.y) : 1.0f;
        if (!(scale > 0.0f)) scale = 1.0f;
        if (applied_ && scale == scaleFactor_ && screen == appliedScreen_) return;
        applied_ = true;
        appliedScreen_ = screen;
        scaleFactor_ = scale;
        rect->SetAnchors({0.0f, 0.0f});
        rect->SetPivot({0.5f, 0.5f});
        rect->SetSizeDelta(screen / scale);
        rect->SetLocalRotation(IdentityRotation());
        rect->SetLocalScale({scale, scale, 1.0f});
        rect->SetPosition(Vector3(screen * 0.5f, 0.0f));
    }

protected:
    void Awake() override { Refresh(); }
    void OnEnable() override { Refresh(); }
    void Update() override { Refresh(); }

private:
    Vector2 screenSize_{1080.0f, 1920.0f};
    Vector2 appliedScreen_{0.0f};
    float scaleFactor_ = 1.0f;
    bool applied_ = false;
};

}  // namespace platform::ui
