// The plane detection of a desktop AR session: planes known beforehand that are "found" a few
// frames after the session starts, and raycasts against them from the session's camera.
#pragma once

#include <vector>

#include "platform/ar_session.h"

namespace engine::ar {

/// Main thread only, like the session.
class DelayedPlanes final : public platform::ar::PlaneManager, public platform::ar::Raycaster {
public:
    /// `planes` appear `delayFrames` frames after the first Update (while enabled).
    DelayedPlanes(std::vector<platform::ar::TrackedPlane> planes, int delayFrames)
            : planes_(std::move(planes)), delayFrames_(delayFrames) {}

    bool enabled() const override { return enabled_; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    std::span<const platform::ar::TrackedPlane> trackables() const override { return found_; }
    bool Raycast(platform::Vector2 screenPoint,
            std::vector<platform::ar::RaycastHit>& hits) const override;

    /// Frame `frame` (from 0) of the session seen by `camera` with a horizontal field of view
    /// of `horizontalFovDegrees` on a `width` × `height` screen: raises planesAdded when the
    /// planes are found now.
    void Update(long frame, const platform::ar::Pose& camera, float horizontalFovDegrees, int width,
            int height);

private:
    std::vector<platform::ar::TrackedPlane> planes_;
    int delayFrames_;
    bool enabled_ = true;
    std::vector<platform::ar::TrackedPlane> found_;
    platform::ar::Pose camera_;
    float fovDegrees_ = 60.0f;
    int width_ = 1;
    int height_ = 1;
};

}  // namespace engine::ar
