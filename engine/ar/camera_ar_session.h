// The desktop AR session over a real camera picture (a video file or a webcam): the camera
// stands still at a configured height and pitch above a floor plane that is "found" after a
// short delay, and printed pictures are found and followed in the camera's own frames.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/ar/camera_intrinsics.h"
#include "engine/ar/delayed_planes.h"
#include "engine/ar/picture_tracking.h"
#include "engine/core/status.h"
#include "platform/ar_session.h"

namespace engine::ar {

/// Where the camera session's pictures come from. Main thread.
class CameraPictures {
public:
    virtual ~CameraPictures() = default;
    /// Takes the newest picture; true when one arrived since the last call.
    virtual bool Update() = 0;
    /// The picture: RGBA, rows bottom to top, width() × height() (empty before the first).
    virtual std::span<const std::uint8_t> pixels() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
};

/// Main thread only (see platform::ar). The camera picture fills the screen (its centre is
/// kept, the rest cut off), so the session's field of view is the screen's share of the
/// camera's. Image tracking runs on a worker thread unless `synchronousTracking` is set.
class CameraArSession final : public platform::ar::ArSession {
public:
    struct Options {
        /// The screen the raycasts' points refer to, pixels.
        int screenWidth = 1080;
        int screenHeight = 1920;
        /// The camera above the floor (m) and its downward tilt (degrees; positive looks down):
        /// a phone held at chest height, tilted towards the floor in front.
        float cameraHeightMetres = 1.4f;
        float pitchDegrees = 30.0f;
        /// Horizontal field of view of the camera picture, degrees.
        float cameraFovDegrees = 60.0f;
        /// Frames before the floor is found (the "move the phone" moment).
        int planeDetectionDelayFrames = 30;
        /// The floor: a square of this half side (m) around the spot under the camera.
        float floorHalfSideMetres = 6.0f;
        /// Pictures wider than this are scaled down for the image tracker (px).
        int trackingMaxWidth = 1280;
        /// Track on the calling thread, every frame.
        bool synchronousTracking = false;
    };

    /// `pictures` must outlive the session. INVALID_ARGUMENT for a bad screen, field of view,
    /// height or pitch.
    static Expected<std::unique_ptr<CameraArSession>> Create(
            CameraPictures& pictures, const Options& options);

    void Update(float deltaSeconds) override;
    platform::ar::Pose CameraPose() const override { return camera_; }
    float HorizontalFovDegrees() const override { return screenFovDegrees_; }
    platform::ar::PlaneManager& planes() override { return planes_; }
    const platform::ar::Raycaster& raycaster() const override { return planes_; }
    platform::ar::TrackedImageManager& images() override { return images_; }

    long frame() const { return frame_; }
    /// The camera picture's share of the screen: the part of it shown (u and v from 0 to 1
    /// across the picture, origin bottom-left): offset and size.
    platform::Vector4 ShownRegion() const { return shownRegion_; }

private:
    CameraArSession(CameraPictures& pictures, const Options& options);
    void FitPictureToScreen(int width, int height);

    CameraPictures& pictures_;
    Options options_;
    platform::ar::Pose camera_;
    DelayedPlanes planes_;
    PictureTracking images_;
    long frame_ = -1;
    float screenFovDegrees_;
    platform::Vector4 shownRegion_{0.0f, 0.0f, 1.0f, 1.0f};
    int fittedWidth_ = 0;
    int fittedHeight_ = 0;
    std::vector<std::uint8_t> gray_;
};

/// The floor plane of a camera session: y = 0, a square of half side `halfSide` (m) around
/// the origin, its +y up.
platform::ar::TrackedPlane CameraFloorPlane(float halfSide);

}  // namespace engine::ar
