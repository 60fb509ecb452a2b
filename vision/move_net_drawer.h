// Draws a 17-keypoint pose as a stick figure, and a bounding box, over a camera view.
#pragma once

#include <memory>

#include "ml/camera_sample.h"
#include "platform/gfx/primitive_drawer.h"
#include "platform/scene/transform.h"
#include "vision/move_net.h"

namespace vision {

/// View height of the pose screens in ml::ViewRect units.
inline constexpr float POSE_VIEW_UNITS = 200.0f;

/// Stick figures over `view` with the primitive drawer. The view's world corners are read again
/// on every DrawPose; a joint (x, y; y down) lands at the view point (clamp(x), clamp(1 − y)).
/// Thicknesses are ml::ViewRect units.
///
/// Threading: main thread. `view` must outlive the drawer.
///
///     vision::MoveNetDrawer drawer(context.makeDrawer(layer), cameraRect);
///     drawer.DrawPose(moveNet.GetResult(), 0.3f);
class MoveNetDrawer {
public:
    MoveNetDrawer(std::unique_ptr<platform::gfx::PrimitiveDrawer> draw,
            const platform::RectTransform& view)
            : draw_(std::move(draw)), view_(view) {}
    ~MoveNetDrawer() { Dispose(); }
    MoveNetDrawer(const MoveNetDrawer&) = delete;
    MoveNetDrawer& operator=(const MoveNetDrawer&) = delete;

    platform::Color PoseColor{0.0f, 1.0f, 0.0f, 1.0f};
    platform::Color BoundingBoxColor{0.0f, 0.0f, 1.0f, 1.0f};

    /// The bones whose two joints score at least `threshold` (thickness 1), then commits.
    /// Nothing for no pose.
    void DrawPose(const MoveNetPose* pose, float threshold);
    /// A multi-pose slot: nothing for no pose or a person's score below `threshold`; else its
    /// bones as above and its box.
    void DrawPose(const MoveNetPoseWithBoundingBox* pose, float threshold);
    /// The outline of `rect` (fractions, y down; thickness 0.5), then commits.
    void DrawBoundingBox(const platform::Rect& rect);
    void Dispose() noexcept {
        if (draw_) draw_->Dispose();
    }

    const platform::gfx::PrimitiveDrawer& drawer() const { return *draw_; }

private:
    std::unique_ptr<platform::gfx::PrimitiveDrawer> draw_;
    const platform::RectTransform& view_;
};

}  // namespace vision
