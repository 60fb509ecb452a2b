// The plane detection of a desktop AR session.
#include "engine/ar/delayed_planes.h"

#include "engine/ar/room.h"

namespace engine::ar {

// Casts against the planes found so far, from the view the latest Update stored; disabling
// detection does not hide them.
bool DelayedPlanes::Raycast(
        platform::Vector2 screenPoint, std::vector<platform::ar::RaycastHit>& hits) const {
    const glm::vec3 direction =
            ScreenRayDirection(camera_, fovDegrees_, width_, height_, screenPoint);
    RaycastPlanes(found_, camera_.position, direction, hits);
    return !hits.empty();
}

void DelayedPlanes::Update(long frame, const platform::ar::Pose& camera, float horizontalFovDegrees,
        int width, int height) {
    // Stored before the event, so a planesAdded listener that raycasts gets this frame's view.
    camera_ = camera;
    fovDegrees_ = horizontalFovDegrees;
    width_ = width;
    height_ = height;
    // Succeeds at most once, as found_ is never emptied: with delay 30 and detection disabled
    // until frame 45, planes appear at 45.
    if (enabled_ && found_.empty() && frame >= delayFrames_ && !planes_.empty()) {
        found_ = planes_;
        planesAdded.Invoke(std::span<const platform::ar::TrackedPlane>(found_));
    }
}

}  // namespace engine::ar
