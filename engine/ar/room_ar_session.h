// The desktop AR session over a virtual room: the camera follows the room's path, its planes
// appear after a short detection delay, and printed pictures hung in the room are found and
// followed by the image tracker in a picture of the room drawn for it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ar/camera_intrinsics.h"
#include "engine/ar/delayed_planes.h"
#include "engine/ar/image_tracker.h"
#include "engine/ar/picture_tracking.h"
#include "engine/ar/room.h"
#include "platform/ar_session.h"

namespace engine::ar {

/// Main thread only (see platform::ar). Image tracking runs on the session's own worker thread
/// unless `synchronousTracking` is set; its results are raised from a later Update.
class RoomArSession final : public platform::ar::ArSession {
public:
    struct Options {
        /// The screen the raycasts' points refer to, pixels.
        int screenWidth = 1080;
        int screenHeight = 1920;
        /// Frames before the planes are found (the "move the phone" moment).
        int planeDetectionDelayFrames = 30;
        /// Width of the picture of the room drawn for the image tracker (its height follows
        /// the screen's aspect).
        int trackingWidth = 720;
        /// Track on the calling thread, every frame: the same room gives the same frames.
        bool synchronousTracking = false;
    };

    /// Reads the room's pictures now. Fails with IO_ERROR or DATA_LOSS naming the file.
    static Expected<std::unique_ptr<RoomArSession>> Create(Room room, const Options& options);
    ~RoomArSession() override;

    void Update(float deltaSeconds) override;
    platform::ar::Pose CameraPose() const override { return camera_; }
    float HorizontalFovDegrees() const override { return room_.horizontalFovDegrees(); }
    platform::ar::PlaneManager& planes() override { return planes_; }
    const platform::ar::Raycaster& raycaster() const override { return planes_; }
    platform::ar::TrackedImageManager& images() override { return images_; }

    /// Takes the camera off the room's path (for good) and moves it from where it is: `move`
    /// in metres along its own right, up and forward axes, forward and right kept level; `yaw`
    /// turns it about the vertical and `pitch` tilts it down (degrees; pitch stays within
    /// ±85°). Takes effect now and holds in the following frames.
    void MoveCamera(platform::Vector3 move, float yawDegrees, float pitchDegrees);

    long frame() const { return frame_; }
    const Room& room() const { return room_; }
    /// The grey picture of the room the image tracker sees at the current camera pose (rows
    /// top to bottom).
    const std::vector<std::uint8_t>& TrackingPicture() const { return trackingPicture_; }
    int trackingWidth() const { return trackingWidth_; }
    int trackingHeight() const { return trackingHeight_; }
    const CameraIntrinsics& trackingCamera() const { return trackingCamera_; }

    struct PictureImage {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> gray;
    };

private:
    RoomArSession(Room room, const Options& options, std::vector<PictureImage> pictures);
    void DrawTrackingPicture(std::vector<std::uint8_t>& out) const;

    Room room_;
    Options options_;
    std::vector<PictureImage> pictures_;
    long frame_ = -1;
    platform::ar::Pose camera_;
    bool freeCamera_ = false;
    platform::Vector3 freeEuler_{0.0f};
    DelayedPlanes planes_;
    PictureTracking images_;

    int trackingWidth_ = 0;
    int trackingHeight_ = 0;
    CameraIntrinsics trackingCamera_;
    std::vector<std::uint8_t> trackingPicture_;
    std::vector<std::uint8_t> background_;
};

}  // namespace engine::ar
