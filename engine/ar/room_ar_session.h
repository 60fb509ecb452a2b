// The desktop AR session over a virtual room: the camera follows the room's path, its planes
// appear after a short detection delay, and printed pictures hung in the room are found and
// followed by the image tracker in a picture of the room drawn for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/ar/camera_intrinsics.h"
#include "engine/ar/image_tracker.h"
#include "engine/ar/room.h"
#include "platform/ar_session.h"

namespace engine::ar {

/// Pictures added while the session runs; each is validated (can it be found again?) on a
/// thread of its own. Main thread, except the jobs.
class RoomReferenceLibrary final : public platform::ar::MutableReferenceImageLibrary {
public:
    RoomReferenceLibrary() = default;
    ~RoomReferenceLibrary() override;
    RoomReferenceLibrary(const RoomReferenceLibrary&) = delete;
    RoomReferenceLibrary& operator=(const RoomReferenceLibrary&) = delete;

    int count() const override;
    platform::Completion<bool> ScheduleAddImageJob(std::span<const std::uint8_t> rgba, int width,
            int height, std::string name, float widthMetres) override;

    struct Entry {
        std::string name;
        std::unique_ptr<ImageTracker> tracker;
    };
    /// The accepted pictures now. Shared, so that a tracking pass in flight keeps them even
    /// when the library goes away; one pass at a time may use an entry's tracker.
    std::vector<std::shared_ptr<Entry>> Entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::vector<std::thread> jobs_;
};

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
    class Planes final : public platform::ar::PlaneManager, public platform::ar::Raycaster {
    public:
        explicit Planes(const RoomArSession& session) : session_(session) {}
        bool enabled() const override { return enabled_; }
        void SetEnabled(bool enabled) override { enabled_ = enabled; }
        std::span<const platform::ar::TrackedPlane> trackables() const override { return found_; }
        bool Raycast(
                glm::vec2 screenPoint, std::vector<platform::ar::RaycastHit>& hits) const override;

        const RoomArSession& session_;
        bool enabled_ = true;
        std::vector<platform::ar::TrackedPlane> found_;
    };

    class Images final : public platform::ar::TrackedImageManager {
    public:
        bool enabled() const override { return enabled_; }
        void SetEnabled(bool enabled) override { enabled_ = enabled; }
        bool SupportsMutableLibrary() const override { return true; }
        std::unique_ptr<platform::ar::MutableReferenceImageLibrary> CreateRuntimeLibrary()
                override {
            return std::make_unique<RoomReferenceLibrary>();
        }
        void SetReferenceLibrary(platform::ar::MutableReferenceImageLibrary* library) override;
        int requestedMaxNumberOfMovingImages() const override { return maxMoving_; }
        void SetRequestedMaxNumberOfMovingImages(int count) override {
            maxMoving_ = std::max(count, 0);
        }
        std::span<const platform::ar::TrackedImage> trackables() const override { return tracked_; }

        bool enabled_ = false;
        int maxMoving_ = 1;
        RoomReferenceLibrary* library_ = nullptr;
        std::vector<platform::ar::TrackedImage> tracked_;
    };

    // One picture's answer of the tracker, in the camera frame of the job's pose.
    struct Result {
        std::string name;
        std::optional<TrackedPicture> found;
        float widthMetres = 0.0f;
        float heightMetres = 0.0f;
    };
    struct Job {
        RoomReferenceLibrary* library = nullptr;
        std::vector<std::shared_ptr<RoomReferenceLibrary::Entry>> entries;
        std::vector<std::uint8_t> picture;
        platform::ar::Pose camera;
        std::vector<Result> results;
        bool done = false;
    };

    RoomArSession(Room room, const Options& options, std::vector<PictureImage> pictures);
    void DrawTrackingPicture(std::vector<std::uint8_t>& out) const;
    std::vector<Result> Track(
            const std::vector<std::shared_ptr<RoomReferenceLibrary::Entry>>& entries,
            const std::vector<std::uint8_t>& picture);
    void Apply(const std::vector<Result>& results, const platform::ar::Pose& camera);
    void WorkerLoop();

    Room room_;
    Options options_;
    std::vector<PictureImage> pictures_;
    long frame_ = -1;
    platform::ar::Pose camera_;
    Planes planes_;
    Images images_;

    int trackingWidth_ = 0;
    int trackingHeight_ = 0;
    CameraIntrinsics trackingCamera_;
    std::vector<std::uint8_t> trackingPicture_;
    std::vector<std::uint8_t> background_;
    std::uint64_t nextImageId_ = 1;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::unique_ptr<Job> job_;  // guarded by mutex_
    bool stop_ = false;
    std::thread worker_;
};

}  // namespace engine::ar
