// The image tracking of a desktop AR session: pictures added to a run-time library, found and
// followed in the session's camera pictures on a worker thread, and the tracked-images events.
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

/// The tracked-image manager of a desktop session. The session hands it each camera picture
/// with the camera's pose (`Track`); a pass runs on the worker thread (or at once when
/// synchronous) and its answer is raised as tracked-images-changed from a later `Track`, on
/// the main thread. Main thread only, like the session.
class PictureTracking final : public platform::ar::TrackedImageManager {
public:
    /// `synchronous`: every picture is tracked on the calling thread (the same pictures give
    /// the same answers); otherwise one pass at a time runs on a worker and pictures that
    /// arrive meanwhile are skipped.
    explicit PictureTracking(bool synchronous);
    ~PictureTracking() override;
    PictureTracking(const PictureTracking&) = delete;
    PictureTracking& operator=(const PictureTracking&) = delete;

    bool enabled() const override { return enabled_; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool SupportsMutableLibrary() const override { return true; }
    std::unique_ptr<platform::ar::MutableReferenceImageLibrary> CreateRuntimeLibrary() override {
        return std::make_unique<RoomReferenceLibrary>();
    }
    void SetReferenceLibrary(platform::ar::MutableReferenceImageLibrary* library) override;
    int requestedMaxNumberOfMovingImages() const override { return maxMoving_; }
    void SetRequestedMaxNumberOfMovingImages(int count) override {
        maxMoving_ = std::max(count, 0);
    }
    std::span<const platform::ar::TrackedImage> trackables() const override { return tracked_; }

    /// True when a picture given now would be tracked (enabled, with a library).
    bool wantsPictures() const { return enabled_ && library_ != nullptr; }

    /// One camera picture: grey, rows top to bottom, `width` × `height` (stride = width), seen
    /// with `intrinsics` from `camera` (world pose). Ignored unless wantsPictures().
    void Track(std::vector<std::uint8_t> gray, int width, int height,
            const CameraIntrinsics& intrinsics, const platform::ar::Pose& camera);

private:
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
        int width = 0;
        int height = 0;
        CameraIntrinsics intrinsics;
        platform::ar::Pose camera;
        std::vector<Result> results;
        bool done = false;
    };

    static std::vector<Result> Run(const Job& job);
    void Apply(const std::vector<Result>& results, const platform::ar::Pose& camera);
    void WorkerLoop();

    bool enabled_ = false;
    int maxMoving_ = 1;
    RoomReferenceLibrary* library_ = nullptr;
    std::vector<platform::ar::TrackedImage> tracked_;
    std::uint64_t nextImageId_ = 1;
    bool synchronous_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::unique_ptr<Job> job_;  // guarded by mutex_
    bool stop_ = false;
    std::thread worker_;
};

}  // namespace engine::ar
