// Stick figures and bounding boxes over a camera view.
#include "vision/move_net_drawer.h"

#include "vision/body_parts.h"

namespace vision {

void MoveNetDrawer::DrawPose(const MoveNetPose* pose, float threshold) {
    if (!pose || !draw_) return;
    const ml::ViewRect view = ml::ViewRect::Of(view_, POSE_VIEW_UNITS);
    draw_->color = PoseColor;
    for (const auto& [from, to] : BODY_CONNECTIONS) {
        const MoveNetPose::Joint& a = (*pose)[static_cast<int>(from)];
        const MoveNetPose::Joint& b = (*pose)[static_cast<int>(to)];
        // A bone needs both ends, so one weak joint removes every bone that meets at it.
        if (a.score >= threshold && b.score >= threshold) {
            draw_->Line3D(view.Map(a.x, 1.0f - a.y, view.min.z),
                    view.Map(b.x, 1.0f - b.y, view.min.z), 1.0f * view.unit());
        }
    }
    // Reached even when no bone passed the threshold, whereas a null pose returns above without
    // committing.
    draw_->Apply();
}

void MoveNetDrawer::DrawPose(const MoveNetPoseWithBoundingBox* pose, float threshold) {
    // A score equal to the threshold is still drawn.
    if (!pose || threshold > pose->score) return;
    // The cast selects the overload for plain poses. Without it the call would resolve to this
    // same method and recurse without end.
    DrawPose(static_cast<const MoveNetPose*>(pose), threshold);
    DrawBoundingBox(pose->boundingBox);
}

void MoveNetDrawer::DrawBoundingBox(const platform::Rect& rect) {
    if (!draw_) return;
    const ml::ViewRect view = ml::ViewRect::Of(view_, POSE_VIEW_UNITS);
    draw_->color = BoundingBoxColor;
    const float z = view.min.z;
    // The corners run top left, bottom left, bottom right, top right. Since y is flipped, a rect
    // with y = 0.2 and height = 0.6 has its top at 0.8 and its bottom at 0.2 of the view.
    const platform::Vector3 a = view.Map(rect.x, 1.0f - rect.y, z);
    const platform::Vector3 b = view.Map(rect.x, 1.0f - (rect.y + rect.height), z);
    const platform::Vector3 c = view.Map(rect.x + rect.width, 1.0f - (rect.y + rect.height), z);
    const platform::Vector3 d = view.Map(rect.x + rect.width, 1.0f - rect.y, z);
    const float thickness = 0.5f * view.unit();
    draw_->Line3D(a, b, thickness);
    draw_->Line3D(b, c, thickness);
    draw_->Line3D(c, d, thickness);
    draw_->Line3D(d, a, thickness);
    draw_->Apply();
}

}  // namespace vision
