// What the camera demo screens share: their services, and the mapping of model-input points
// onto the camera view they draw over.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <utility>

#include "ml/base_image_model.h"
#include "platform/camera.h"
#include "platform/gfx/primitive_drawer.h"
#include "platform/scene/math.h"
#include "platform/scene/transform.h"
#include "platform/tasks.h"
#include "platform/ui/graphic.h"

namespace ml {

/// What a camera demo screen uses; every service must outlive the screen.
struct CameraSampleContext {
    /// With the task scheduler the screens' async passes run on.
    ImageModelServices models;
    /// The screen's camera source: the screen subscribes to its texture-updated event.
    platform::CameraSource& camera;
    /// Makes the screen's primitive drawer for the main camera on `layer`.
    std::function<std::unique_ptr<platform::gfx::PrimitiveDrawer>(int layer)> makeDrawer;
    /// A "UI/FittedTexture" material: the camera view's material.
    platform::gfx::MaterialHandle fittedMaterial;

    /// Shows the camera picture in `view` exactly as a model with `options` was given it: the
    /// texture rectangle of its aspect mode, black where the picture does not reach. (The
    /// image-model base's transform material draws into a model-input target, not into a UI
    /// rectangle.)
    void ShowModelInput(platform::ui::RawImage& view, const ResizeOptions& options) const {
        const platform::Vector4 st = GetTextureST(camera.width(), camera.height(), options);
        view.SetUvRect({st.z, st.w, st.x, st.y});
        view.SetMaterial(fittedMaterial);
    }
};

/// The world rectangle of a camera view: corner 0 (bottom left) and corner 2 (top right) of its
/// rectangle. A normalised point (u, v), v up, lands at (min.x + w × clamp(u), min.y + h ×
/// clamp(v)).
///
/// The screens' line thicknesses and point sizes are given in view units (`unit()`): the view
/// sits on a screen-space canvas whose world units are pixels, so sizes are taken relative to
/// the view's height, `unitsHigh` units (10 for the face and hand screens: a line of 0.05 is
/// 0.5 % of the view's height; the pose screens, whose lines are 0.5 and 1 thick, use 200).
struct ViewRect {
    platform::Vector3 min{0.0f};
    platform::Vector3 max{0.0f};

    float unitsHigh = 10.0f;

    static ViewRect Of(const platform::RectTransform& view, float unitsHigh = 10.0f) {
        const std::array<platform::Vector3, 4> corners = view.GetWorldCorners();
        return {corners[0], corners[2], unitsHigh};
    }
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    /// World length of one view unit.
    float unit() const { return unitsHigh > 0.0f ? height() / unitsHigh : 0.0f; }
    /// (u, v) with v up, clamped into the view, at depth `z`.
    platform::Vector3 Map(float u, float v, float z) const {
        return {min.x + width() * std::clamp(u, 0.0f, 1.0f),
                min.y + height() * std::clamp(v, 0.0f, 1.0f), z};
    }
    /// A detector rectangle (image coordinates, y down) as a world rectangle: the corner
    /// clamped, the size not.
    platform::Rect MapImageRect(const platform::Rect& rect) const {
        const platform::Vector3 corner = Map(rect.x, 1.0f - rect.y - rect.height, 0.0f);
        return {corner.x, corner.y, width() * rect.width, height() * rect.height};
    }
};

}  // namespace ml
