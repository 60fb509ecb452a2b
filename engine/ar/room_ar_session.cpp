// The room session: camera path, delayed plane detection, image tracking on a drawn picture.
#include "engine/ar/room_ar_session.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "engine/io/codecs/image_codecs.h"

namespace engine::ar {
namespace {

// Camera-frame pose of a world pose seen from `camera`.
platform::ar::Pose ToCamera(const platform::ar::Pose& camera, const platform::ar::Pose& world) {
    const glm::quat inverse = glm::conjugate(camera.rotation);
    return {inverse * (world.position - camera.position), inverse * world.rotation};
}

platform::ar::Pose ToWorld(const platform::ar::Pose& camera, const PicturePose& local) {
    return {camera.position + camera.rotation * local.position, camera.rotation * local.rotation};
}

}  // namespace

RoomReferenceLibrary::~RoomReferenceLibrary() {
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
    if (width <= 0 || height <= 0 ||
            rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
        done.SetResult(false);
        return done;
    }
    std::vector<std::uint8_t> gray(static_cast<size_t>(width) * static_cast<size_t>(height));
    RgbaBottomUpToGray(rgba, width, height, gray);
    jobs_.emplace_back([this, done, gray = std::move(gray), width, height, name = std::move(name),
                               widthMetres]() mutable {
        auto tracker = ImageTracker::Create({width, height, width, gray}, widthMetres);
        if (!tracker.ok()) {
            done.SetResult(false);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(
                    std::make_shared<Entry>(Entry{std::move(name), std::move(tracker).value()}));
        }
        done.SetResult(true);
    });
    return done;
}

Expected<std::unique_ptr<RoomArSession>> RoomArSession::Create(Room room, const Options& options) {
    if (options.screenWidth <= 0 || options.screenHeight <= 0 || options.trackingWidth < 16) {
        return InvalidArgument("failed to start the room session: bad screen or tracking size");
    }
    std::vector<PictureImage> pictures;
    for (const RoomPicture& picture : room.pictures()) {
        std::ifstream in(picture.file, std::ios::binary);
        if (!in)
            return IoError("failed to read the room picture \"" + picture.file.string() + "\"");
        const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        auto image = engine::io::DecodeImage(bytes);
        if (!image.ok()) {
            return DataLoss("failed to read the room picture \"" + picture.file.string() +
                    "\": " + image.status().message());
        }
        PictureImage gray{image->width, image->height, {}};
        gray.gray.resize(static_cast<size_t>(image->width) * static_cast<size_t>(image->height));
        RgbaBottomUpToGray(std::span(reinterpret_cast<const std::uint8_t*>(image->pixels.data()),
                                   image->pixels.size()),
                image->width, image->height, gray.gray);
        pictures.push_back(std::move(gray));
    }
    return std::unique_ptr<RoomArSession>(
            new RoomArSession(std::move(room), options, std::move(pictures)));
}

RoomArSession::RoomArSession(Room room, const Options& options, std::vector<PictureImage> pictures)
        : room_(std::move(room)),
          options_(options),
          pictures_(std::move(pictures)),
          camera_(room_.CameraAt(0)),
          planes_(*this) {
    trackingWidth_ = options.trackingWidth;
    trackingHeight_ = std::max(16,
            static_cast<int>(static_cast<long long>(options.trackingWidth) * options.screenHeight /
                    options.screenWidth));
    trackingCamera_ = CameraIntrinsics::FromHorizontalFov(
            trackingWidth_, trackingHeight_, room_.horizontalFovDegrees());
    // The room's walls and floor as the tracker sees them: smooth, low-contrast texture.
    cv::Mat noise(std::max(2, trackingHeight_ / 8), std::max(2, trackingWidth_ / 8), CV_8UC1);
    cv::RNG rng(0x0b15);
    rng.fill(noise, cv::RNG::UNIFORM, 110, 150);
    cv::Mat background;
    cv::resize(noise, background, cv::Size(trackingWidth_, trackingHeight_), 0, 0, cv::INTER_CUBIC);
    background_.assign(background.data, background.data + background.total());
    if (!options.synchronousTracking) worker_ = std::thread([this] { WorkerLoop(); });
}

RoomArSession::~RoomArSession() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

bool RoomArSession::Planes::Raycast(
        glm::vec2 screenPoint, std::vector<platform::ar::RaycastHit>& hits) const {
    const RoomArSession& s = session_;
    const glm::vec3 direction = ScreenRayDirection(s.camera_, s.room_.horizontalFovDegrees(),
            s.options_.screenWidth, s.options_.screenHeight, screenPoint);
    RaycastPlanes(found_, s.camera_.position, direction, hits);
    return !hits.empty();
}

void RoomArSession::Images::SetReferenceLibrary(
        platform::ar::MutableReferenceImageLibrary* library) {
    // Only libraries made by this session's CreateRuntimeLibrary can be tracked from.
    library_ = dynamic_cast<RoomReferenceLibrary*>(library);
    tracked_.clear();
}

void RoomArSession::DrawTrackingPicture(std::vector<std::uint8_t>& out) const {
    out = background_;
    cv::Mat frame(trackingHeight_, trackingWidth_, CV_8UC1, out.data());
    for (size_t i = 0; i < pictures_.size(); ++i) {
        const RoomPicture& where = room_.pictures()[i];
        const PictureImage& image = pictures_[i];
        const float heightMetres = where.widthMetres * static_cast<float>(image.height) /
                static_cast<float>(image.width);
        const platform::ar::Pose local =
                ToCamera(camera_, {where.centre, platform::EulerDegrees(where.euler)});
        // Only pictures wholly in front of the camera are drawn (no clipping at the eye).
        bool inFront = true;
        for (const glm::vec3 corner : {glm::vec3(-0.5f, 0, 0.5f), glm::vec3(0.5f, 0, 0.5f),
                     glm::vec3(0.5f, 0, -0.5f), glm::vec3(-0.5f, 0, -0.5f)}) {
            const glm::vec3 p = local.position +
                    local.rotation * (corner * glm::vec3(where.widthMetres, 0, heightMetres));
            inFront = inFront && p.z > 0.05f;
        }
        // Pictures seen from behind show their blank back.
        const glm::vec3 normal = local.rotation * glm::vec3(0, 1, 0);
        if (!inFront || glm::dot(normal, local.position) >= 0.0f) continue;
        const auto corners = ProjectPictureCorners(
                {local.position, local.rotation}, where.widthMetres, heightMetres, trackingCamera_);
        const cv::Point2f from[4] = {{0, 0}, {static_cast<float>(image.width), 0},
                {static_cast<float>(image.width), static_cast<float>(image.height)},
                {0, static_cast<float>(image.height)}};
        cv::Point2f to[4];
        for (int c = 0; c < 4; ++c) to[c] = {corners[c].x, corners[c].y};
        const cv::Mat source(
                image.height, image.width, CV_8UC1, const_cast<std::uint8_t*>(image.gray.data()));
        cv::warpPerspective(source, frame, cv::getPerspectiveTransform(from, to), frame.size(),
                cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    }
}

std::vector<RoomArSession::Result> RoomArSession::Track(
        const std::vector<std::shared_ptr<RoomReferenceLibrary::Entry>>& entries,
        const std::vector<std::uint8_t>& picture) {
    std::vector<Result> results;
    const GrayImage view{trackingWidth_, trackingHeight_, trackingWidth_, picture};
    for (const auto& entry : entries) {
        results.push_back({entry->name, entry->tracker->Process(view, trackingCamera_),
                entry->tracker->widthMetres(), entry->tracker->heightMetres()});
    }
    return results;
}

void RoomArSession::Apply(const std::vector<Result>& results, const platform::ar::Pose& camera) {
    platform::ar::TrackedImagesChanged changes;
    int moving = 0;
    for (const Result& result : results) {
        auto known = std::find_if(images_.tracked_.begin(), images_.tracked_.end(),
                [&](const auto& t) { return t.referenceName == result.name; });
        const bool seen = result.found && result.found->pose && moving < images_.maxMoving_;
        if (seen) ++moving;
        if (known == images_.tracked_.end()) {
            if (!seen) continue;
            platform::ar::TrackedImage image;
            image.id = nextImageId_++;
            image.referenceName = result.name;
            image.size = {result.widthMetres, result.heightMetres};
            image.pose = ToWorld(camera, *result.found->pose);
            image.state = platform::ar::TrackingState::TRACKING;
            images_.tracked_.push_back(image);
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
    if (!changes.added.empty() || !changes.updated.empty()) {
        images_.trackedImagesChanged.Invoke(changes);
    }
}

void RoomArSession::Update(float /*deltaSeconds*/) {
    ++frame_;
    camera_ = room_.CameraAt(static_cast<int>(frame_));
    if (planes_.enabled_ && planes_.found_.empty() &&
            frame_ >= options_.planeDetectionDelayFrames && !room_.planes().empty()) {
        planes_.found_ = room_.planes();
        planes_.planesAdded.Invoke(std::span<const platform::ar::TrackedPlane>(planes_.found_));
    }
    if (!images_.enabled_ || images_.library_ == nullptr) return;
    DrawTrackingPicture(trackingPicture_);
    if (options_.synchronousTracking) {
        Apply(Track(images_.library_->Entries(), trackingPicture_), camera_);
        return;
    }
    std::unique_ptr<Job> finished;
    {
        std::lock_guard lock(mutex_);
        if (job_ && job_->done) finished = std::move(job_);
        if (!job_) {
            job_ = std::make_unique<Job>();
            job_->library = images_.library_;
            job_->entries = images_.library_->Entries();
            job_->picture = trackingPicture_;
            job_->camera = camera_;
        }
    }
    wake_.notify_all();
    // A library changed while the job ran answers for pictures no longer asked about.
    if (finished && finished->library == images_.library_)
        Apply(finished->results, finished->camera);
}

void RoomArSession::WorkerLoop() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stop_ || (job_ && !job_->done); });
        if (stop_) return;
        Job* job = job_.get();
        lock.unlock();
        std::vector<Result> results = Track(job->entries, job->picture);
        lock.lock();
        job->results = std::move(results);
        job->done = true;
    }
}

}  // namespace engine::ar
