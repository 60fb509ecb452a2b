// Debug overlay of the pose pipeline.
#include "pose/blaze_pose_drawer.h"

#include "pose/blaze_pose.h"

namespace pose {

namespace {

constexpr platform::Color GREEN{0.0f, 1.0f, 0.0f, 1.0f};
constexpr platform::Color RED{1.0f, 0.0f, 0.0f, 1.0f};
constexpr platform::Color CYAN{0.0f, 1.0f, 1.0f, 1.0f};
constexpr platform::Color BLUE{0.0f, 0.0f, 1.0f, 1.0f};
constexpr float CUBE_SIZE = 0.2f;
constexpr float LINE_THICKNESS = 0.05f;

}  // namespace

BlazePoseDrawer::BlazePoseDrawer(std::unique_ptr<platform::gfx::PrimitiveDrawer> drawer,
        const platform::gfx::Camera& camera, const platform::RectTransform* container,
        const platform::FrameLoop* screen)
        : draw_(std::move(drawer)), container_(container), screen_(screen), camera_(camera) {}

void BlazePoseDrawer::ApplyAndDraw() {
    draw_->Apply();
    draw_->Draw(camera_);
}

platform::Vector3 BlazePoseDrawer::ViewportToWorldPoint(
        const platform::gfx::Camera& camera, platform::Vector3 viewport) {
    const platform::Matrix4x4 inverseProjection = glm::inverse(camera.projection);
    const platform::Vector2 ndc(viewport.x * 2.0f - 1.0f, viewport.y * 2.0f - 1.0f);
    // Two points on the view ray through the viewport point, at clip depths −1 and 1. They are in
    // view space only after the division by w below.
    platform::Vector4 nearPoint = inverseProjection * platform::Vector4(ndc, -1.0f, 1.0f);
    platform::Vector4 farPoint = inverseProjection * platform::Vector4(ndc, 1.0f, 1.0f);
    nearPoint /= nearPoint.w;
    farPoint /= farPoint.w;
    // View space looks down −z: the point whose depth is `viewport.z` in front of the camera.
    const float span = farPoint.z - nearPoint.z;
    // With the near point at z = −0.1, the far one at −100 and a wanted distance of 1, t = −0.9 /
    // −99.9 = 0.009. t is not clamped, so distances outside the clip planes extrapolate along the
    // ray; a zero span gives the near point instead of a division by zero.
    const float t = span != 0.0f ? (-viewport.z - nearPoint.z) / span : 0.0f;
    const platform::Vector4 view = nearPoint + (farPoint - nearPoint) * t;
    return platform::Vector3(
            glm::inverse(camera.view) * platform::Vector4(view.x, view.y, view.z, 1.0f));
}

void BlazePoseDrawer::RefreshCorners() {
    // Corners are read anew for each region or crop drawing, so a moved container or a change made
    // through camera() takes effect at the next call.
    if (container_) {
        rtCorners_ = container_->GetWorldCorners();
        return;
    }
    // Bottom-left, top-left, top-right, bottom-right, like the rectangle's world corners.
    rtCorners_ = {ViewportToWorldPoint(camera_, {0.0f, 0.0f, 1.0f}),
            ViewportToWorldPoint(camera_, {0.0f, 1.0f, 1.0f}),
            ViewportToWorldPoint(camera_, {1.0f, 1.0f, 1.0f}),
            ViewportToWorldPoint(camera_, {1.0f, 0.0f, 1.0f})};
}

platform::Vector3 BlazePoseDrawer::RegionToWorld(platform::Vector2 viewport) const {
    platform::Vector2 p = viewport;
    if (aspectMode != ml::AspectMode::None) {
        // GetViewportSize divides by both sizes, so without a positive screen size the point is
        // used as it is.
        if (screen_ && screen_->ScreenWidth() > 0 && screen_->ScreenHeight() > 0) {
            const auto [min, max] = BlazePose::GetViewportSize(aspectMode,
                    static_cast<float>(screen_->ScreenWidth()),
                    static_cast<float>(screen_->ScreenHeight()));
            p = min + (max - min) * p;
        }
    }
    // Corner 0 is the origin, the edge to corner 3 is x and the edge to corner 1 is y. Values
    // outside 0 ... 1 land outside the container, as the edges of a Fit region do.
    return rtCorners_[0] + (rtCorners_[3] - rtCorners_[0]) * p.x +
            (rtCorners_[1] - rtCorners_[0]) * p.y;
}

void BlazePoseDrawer::DrawPoseResult(const PoseDetect::Result* pose) {
    if (!pose) return;
    RefreshCorners();
    draw_->color = GREEN;
    // A negative score marks a result without a person: nothing is queued, but the drawer is still
    // applied below.
    if (pose->score >= 0.0f) {
        for (const platform::Vector2& k : pose->keypoints) {
            // Keypoints and box have y down and the container has y up: y = 0.2 is drawn at 0.8.
            draw_->Cube(RegionToWorld({k.x, 1.0f - k.y}), CUBE_SIZE);
        }
        const platform::Rect& r = pose->rect;
        if (r.width != 0.0f && r.height != 0.0f) {
            // The corners go round the box, top edge first. With y = 0.2 and height 0.3 the edges
            // lie at 0.8 and 0.5.
            draw_->Quad(RegionToWorld({r.x, 1.0f - r.y}),
                    RegionToWorld({r.x + r.width, 1.0f - r.y}),
                    RegionToWorld({r.x + r.width, 1.0f - r.y - r.height}),
                    RegionToWorld({r.x, 1.0f - r.y - r.height}), LINE_THICKNESS);
        }
    }
    ApplyAndDraw();
}

void BlazePoseDrawer::DrawCropMatrix(const platform::Matrix4x4& matrix) {
    draw_->color = RED;
    RefreshCorners();
    const platform::Matrix4x4 inverse = glm::inverse(matrix);
    std::array<platform::Vector3, 4> corners;
    const platform::Vector2 crop[4] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    for (int i = 0; i < 4; ++i) {
        // `matrix` takes the input region to the crop, so its inverse brings the crop's corners
        // back. x and y are used without dividing by w, which suits an affine matrix.
        const platform::Vector4 v = inverse * platform::Vector4(crop[i], 0.0f, 1.0f);
        corners[static_cast<std::size_t>(i)] = RegionToWorld({v.x, v.y});
    }
    draw_->Quad(corners[0], corners[1], corners[2], corners[3], LINE_THICKNESS);
    ApplyAndDraw();
}

void BlazePoseDrawer::DrawLandmarkResult(
        const PoseLandmarkDetect::Result* result, float visibilityThreshold, float zOffset) {
    if (!result) return;
    draw_->color = BLUE;
    // Bounds both the result's vector and the fixed array. Entries from `count` on keep the values
    // of an earlier call.
    const std::size_t count =
            std::min<std::size_t>(result->viewportLandmarks.size(), viewportLandmarks_.size());
    for (std::size_t i = 0; i < count; ++i) {
        const platform::Vector4& l = result->viewportLandmarks[i];
        const platform::Vector3 w = ViewportToWorldPoint(camera_, {l.x, l.y, l.z});
        // The landmark's z served as the distance from the camera; `zOffset` is added afterwards
        // along the world's z axis. w carries the visibility for the tests below.
        viewportLandmarks_[i] = platform::Vector4(w.x, w.y, w.z + zOffset, l.w);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const platform::Vector4& p = viewportLandmarks_[i];
        if (p.w > visibilityThreshold) draw_->Cube(platform::Vector3(p), CUBE_SIZE);
    }
    const auto& c = PoseLandmarkDetect::Connections;
    // Connections is a flat list of index pairs, hence the step of 2; the i + 1 test keeps an
    // unpaired last entry from being read past the end.
    for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
        const auto a = static_cast<std::size_t>(c[i]), b = static_cast<std::size_t>(c[i + 1]);
        // Skips points this result did not fill, which would otherwise join lines to old
        // positions. A negative index becomes a huge unsigned value and is skipped too.
        if (a >= count || b >= count) continue;
        const platform::Vector4& pa = viewportLandmarks_[a];
        const platform::Vector4& pb = viewportLandmarks_[b];
        if (pa.w > visibilityThreshold || pb.w > visibilityThreshold) {
            draw_->Line3D(platform::Vector3(pa), platform::Vector3(pb), LINE_THICKNESS);
        }
    }
    ApplyAndDraw();
}

const std::vector<platform::Vector4>& BlazePoseDrawer::DrawWorldLandmarks(
        const PoseLandmarkDetect::Result& result, float /*visibilityThreshold*/) {
    draw_->color = CYAN;
    ApplyAndDraw();
    return result.viewportLandmarks;
}

}  // namespace pose
