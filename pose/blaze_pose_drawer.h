// Debug overlay of the pose pipeline: pose region, crop outline and landmarks drawn with the
// primitive drawer for one camera and layer.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "ml/resize_options.h"
#include "platform/frame_loop.h"
#include "platform/gfx/graphics_types.h"
#include "platform/gfx/primitive_drawer.h"
#include "platform/scene/math.h"
#include "platform/scene/transform.h"
#include "pose/pose_detect.h"
#include "pose/pose_landmark_detect.h"

namespace pose {

/// Draws pipeline results over the camera view. Every operation ends by applying the drawer:
/// what it queued is drawn at once with the camera into the camera's target.
///
/// Points in viewport coordinates of the screen become world points through the camera (at a
/// distance along its forward axis, as `ViewportToWorldPoint`). The pose region and the crop
/// outline are in coordinates of the model input region; they are first moved to the screen
/// with `aspectMode` (as the pipeline moves its landmarks) and then placed on the container's
/// corners (or the camera's view at distance 1 without a container).
///
/// Threading: main thread. The container and the screen must outlive the drawer; `screen`
/// (the frame loop, for the screen size that `aspectMode` refers to) may be null, and then the
/// model input region is the screen.
///
///     pose::BlazePoseDrawer drawer(std::make_unique<engine::render::MeshPrimitiveDrawer>(
///             device, nullptr, layer), camera, &cameraView, &loop);
///     drawer.DrawCropMatrix(pipeline.CropMatrix());
///     drawer.DrawLandmarkResult(result, 0.5f, 0.0f);
class BlazePoseDrawer {
public:
    BlazePoseDrawer(std::unique_ptr<platform::gfx::PrimitiveDrawer> drawer,
            const platform::gfx::Camera& camera, const platform::RectTransform* container = nullptr,
            const platform::FrameLoop* screen = nullptr);
    ~BlazePoseDrawer() { Dispose(); }
    BlazePoseDrawer(const BlazePoseDrawer&) = delete;
    BlazePoseDrawer& operator=(const BlazePoseDrawer&) = delete;

    /// Green: the keypoints (cubes of 0.2) and the box outline (0.05) of `pose`; nothing when
    /// `pose` is none.
    void DrawPoseResult(const PoseDetect::Result* pose);
    /// Red: the outline (0.05) of the crop, the images of the crop corners under the inverse of
    /// `matrix`.
    void DrawCropMatrix(const platform::Matrix4x4& matrix);
    /// Blue: a cube of 0.2 at each landmark whose visibility is greater than
    /// `visibilityThreshold`, lines of 0.05 for the connections with either end visible.
    /// Nothing when `result` is none. Fills `viewportLandmarks()` with the world points.
    void DrawLandmarkResult(
            const PoseLandmarkDetect::Result* result, float visibilityThreshold, float zOffset);
    /// Cyan, queues nothing; returns `result.viewportLandmarks` itself.
    const std::vector<platform::Vector4>& DrawWorldLandmarks(
            const PoseLandmarkDetect::Result& result, float visibilityThreshold);

    void Dispose() noexcept { draw_->Dispose(); }

    /// The viewport point (x, y; 0 ... 1, y up) at distance `z` in front of the camera.
    static platform::Vector3 ViewportToWorldPoint(
            const platform::gfx::Camera& camera, platform::Vector3 viewport);

    platform::gfx::Camera& camera() { return camera_; }
    /// How the model input region sits on the screen (None: it is the screen).
    ml::AspectMode aspectMode = ml::AspectMode::None;
    const std::array<platform::Vector4, PoseLandmarkDetect::LandmarkCount>& viewportLandmarks()
            const {
        return viewportLandmarks_;
    }
    const std::array<platform::Vector3, 4>& rtCorners() const { return rtCorners_; }
    const platform::gfx::PrimitiveDrawer& drawer() const { return *draw_; }

private:
    void RefreshCorners();
    // A point of the model input region (viewport coordinates) on the container.
    platform::Vector3 RegionToWorld(platform::Vector2 viewport) const;

    // Queues and draws with `camera_` at the end of every operation.
    void ApplyAndDraw();

    std::unique_ptr<platform::gfx::PrimitiveDrawer> draw_;
    const platform::RectTransform* container_;
    const platform::FrameLoop* screen_;
    platform::gfx::Camera camera_;
    std::array<platform::Vector3, 4> rtCorners_{};
    std::array<platform::Vector4, PoseLandmarkDetect::LandmarkCount> viewportLandmarks_{};
};

}  // namespace pose
