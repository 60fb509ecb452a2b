// The image tracking of a desktop AR session.
#include "engine/ar/picture_tracking.h"

#include <algorithm>

namespace engine::ar {
namespace {

// The tracker answers in the camera's frame, so its pose is turned by the camera's rotation and
// then moved by the camera's position. The camera must be the one the picture was taken from,
// which is why Job carries it along to Apply.
platform::ar::Pose ToWorld(const platform::ar::Pose& camera, const PicturePose& local) {
    return {camera.position + camera.rotation * local.position, camera.rotation * local.rotation};
}

}  // namespace

RoomReferenceLibrary::~RoomReferenceLibrary() {
    // The jobs write to entries_ through this, so each must end before the members go away;
    // destroying a thread that is still joinable would also terminate the program.
    for (std::thread& job : jobs_) job.join();
}

int RoomReferenceLibrary::count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(entries_.size());
}

platform::Completion<bool> RoomReferenceLibrary::ScheduleAddImageJob(
        std::span<const std::uint8_t> rgba, int width, int height, std::string name,
        float widthMetres) {
    platform::Completion<bool> done;
    // Four bytes per pixel are needed, so a 64 x 32 picture must bring exactly 8192 bytes. The
    // product is taken in size_t because int could overflow.
    if (width <= 0 || height <= 0 ||
            rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
        done.SetResult(false);
        return done;
    }
    std::vector<std::uint8_t> gray(static_cast<size_t>(width) * static_cast<size_t>(height));
    // The span is only borrowed from the caller, so the pixels are converted here, before the
    // thread starts, and the job owns the grey copy.
    RgbaBottomUpToGray(rgba, width, height, gray);
    jobs_.emplace_back([this, done, gray = std::move(gray), width, height, name = std::move(name),
                               widthMetres]() mutable {
        auto tracker = ImageTracker::Create({width, height, width, gray}, widthMetres);
        if (!tracker.ok()) {
            done.SetResult(false);
            return;
        }
        {
            // Locked only for the insertion, so the slow tracker creation never blocks count() or
            // Entries(). Jobs run side by side, so entries stand in the order they finish, not the
            // order they were scheduled.
            std::lock_guard lock(mutex_);
            entries_.push_back(
                    std::make_shared<Entry>(Entry{std::move(name), std::move(tracker).value()}));
        }
        done.SetResult(true);
    });
    return done;
}

PictureTracking::PictureTracking(bool synchronous) : synchronous_(synchronous) {
    if (!synchronous_) worker_ = std::thread([this] { WorkerLoop(); });
}

PictureTracking::~PictureTracking() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the worker cannot check its condition, miss the change and
        // then sleep through the notify.
        stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void PictureTracking::SetReferenceLibrary(platform::ar::MutableReferenceImageLibrary* library) {
    // Only libraries made by CreateRuntimeLibrary can be tracked from.
    library_ = dynamic_cast<RoomReferenceLibrary*>(library);
    // Images of the previous library are forgotten without an event. nextImageId_ keeps counting,
    // so their ids are not given out again.
    tracked_.clear();
}

// Reads nothing but the job, so the worker can call it without the lock. Every entry gets a
// result, found or not, because Apply needs the misses to mark images as LIMITED.
std::vector<PictureTracking::Result> PictureTracking::Run(const Job& job) {
    std::vector<Result> results;
    const GrayImage view{job.width, job.height, job.width, job.picture};
    for (const auto& entry : job.entries) {
        results.push_back({entry->name, entry->tracker->Process(view, job.intrinsics),
                entry->tracker->widthMetres(), entry->tracker->heightMetres()});
    }
    return results;
}

void PictureTracking::Apply(const std::vector<Result>& results, const platform::ar::Pose& camera) {
    platform::ar::TrackedImagesChanged changes;
    int moving = 0;
    for (const Result& result : results) {
        auto known = std::find_if(tracked_.begin(), tracked_.end(),
                [&](const auto& t) { return t.referenceName == result.name; });
        // Places go to results in entry order. With maxMoving_ at 1 and two pictures found, the
        // first is TRACKING; the second becomes LIMITED if already known and is not added
        // otherwise.
        const bool seen = result.found && result.found->pose && moving < maxMoving_;
        if (seen) ++moving;
        if (known == tracked_.end()) {
            if (!seen) continue;
            platform::ar::TrackedImage image;
            image.id = nextImageId_++;
            image.referenceName = result.name;
            image.size = {result.widthMetres, result.heightMetres};
            image.pose = ToWorld(camera, *result.found->pose);
            image.state = platform::ar::TrackingState::TRACKING;
            tracked_.push_back(image);
            changes.added.push_back(image);
            continue;
        }
        if (seen) {
            known->pose = ToWorld(camera, *result.found->pose);
            known->state = platform::ar::TrackingState::TRACKING;
        } else {
            // Out of view: the picture keeps its last pose.
            known->state = platform::ar::TrackingState::LIMITED;
        }
        changes.updated.push_back(*known);
    }
    if (!changes.added.empty() || !changes.updated.empty()) trackedImagesChanged.Invoke(changes);
}

void PictureTracking::Track(std::vector<std::uint8_t> gray, int width, int height,
        const CameraIntrinsics& intrinsics, const platform::ar::Pose& camera) {
    if (!wantsPictures() || width <= 0 || height <= 0 ||
            gray.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
        return;
    }
    auto job = std::make_unique<Job>();
    job->library = library_;
    job->entries = library_->Entries();
    job->picture = std::move(gray);
    job->width = width;
    job->height = height;
    job->intrinsics = intrinsics;
    job->camera = camera;
    if (synchronous_) {
        Apply(Run(*job), camera);
        return;
    }
    std::unique_ptr<Job> finished;
    {
        std::lock_guard lock(mutex_);
        // The finished job is taken out first, which frees the slot for the new picture in the
        // same call. If a pass is still running, the new job is dropped on return.
        if (job_ && job_->done) finished = std::move(job_);
        if (!job_) job_ = std::move(job);
    }
    wake_.notify_all();
    // A library changed while the job ran answers for pictures no longer asked about.
    if (finished && finished->library == library_) Apply(finished->results, finished->camera);
}

void PictureTracking::WorkerLoop() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stop_ || (job_ && !job_->done); });
        if (stop_) return;
        // The pointer stays good while unlocked: Track replaces job_ only once done is set, and
        // that happens below under the lock.
        Job* job = job_.get();
        lock.unlock();
        std::vector<Result> results = Run(*job);
        lock.lock();
        job->results = std::move(results);
        job->done = true;
    }
}

}  // namespace engine::ar
