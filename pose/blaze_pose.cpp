// Pose pipeline: detecting and tracking states, and the viewport correction.
#include "pose/blaze_pose.h"

#include <stdexcept>

#include "platform/frame_loop.h"

namespace pose {

namespace {

// Marks the pipeline busy for the life of a pass (also when the pass fails or is cancelled).
class BusyScope {
public:
    explicit BusyScope(std::shared_ptr<bool> busy) : busy_(std::move(busy)) {
        // Throwing here means the destructor does not run, so a refused second pass leaves the
        // flag set for the pass that is still running.
        if (*busy_) throw std::logic_error("a pose pass is already running");
        *busy_ = true;
    }
    ~BusyScope() { *busy_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    std::shared_ptr<bool> busy_;
};

}  // namespace

BlazePose::BlazePose(
        Options options, const platform::FrameLoop& screen, const ml::ImageModelServices& services)
        : options_(std::move(options)), screen_(&screen) {
    // Overwrites the landmark model's own setting: the region and the landmarks must refer to the
    // same model input region, and Finish corrects the landmarks with this mode.
    options_.landmark.AspectMode = options_.detect.aspectMode;
    poseDetect_ = std::make_unique<PoseDetect>(options_.detect, services);
    poseLandmark_ = std::make_unique<PoseLandmarkDetect>(options_.landmark, services);
}

void BlazePose::Dispose() noexcept {
    if (poseDetect_) poseDetect_->Dispose();
    if (poseLandmark_) poseLandmark_->Dispose();
    landmarkResult_ = nullptr;
}

const PoseLandmarkDetect::Result* BlazePose::Invoke(platform::gfx::TextureHandle texture) {
    BusyScope busy(busy_);
    detectorRan_ = false;
    if (NeedsDetectionUpdate()) {
        poseDetect_->Invoke(texture);
        poseResult_ = poseDetect_->GetResults();
        detectorRan_ = true;
    }
    // A region is present here, since an empty one made NeedsDetectionUpdate true and was just
    // filled. A negative score means nobody: Finish drops the region, so the next pass detects
    // again.
    if (poseResult_->score < 0.0f) return Finish(nullptr);
    // Copied before the landmark step, because Finish replaces poseResult_ with the region for the
    // next pass.
    lastRegion_ = *poseResult_;
    return Finish(&poseLandmark_->Invoke(texture, *poseResult_));
}

platform::Task<const PoseLandmarkDetect::Result*> BlazePose::InvokeAsync(
        platform::gfx::TextureHandle texture, platform::CancellationToken cancellationToken) {
    BusyScope busy(busy_);
    detectorRan_ = false;
    if (NeedsDetectionUpdate()) {
        poseResult_ = co_await poseDetect_->InvokeAsync(
                texture, cancellationToken, platform::FramePhase::FIXED_UPDATE);
        detectorRan_ = true;
    }
    if (poseResult_->score < 0.0f) co_return Finish(nullptr);
    lastRegion_ = *poseResult_;
    PoseLandmarkDetect::Result* result = co_await poseLandmark_->InvokeAsync(
            texture, *poseResult_, cancellationToken, platform::FramePhase::UPDATE);
    co_return Finish(result);
}

const PoseLandmarkDetect::Result* BlazePose::Finish(PoseLandmarkDetect::Result* result) {
    if (!result) {
        poseResult_.reset();
        lastRegion_.reset();
        landmarkResult_ = nullptr;
        return nullptr;
    }
    landmarkResult_ = result;
    // A result below 0.3 is still returned, but its score, say 0.2, is put on the old region;
    // being under 0.5, it makes the next pass run the detector. From 0.3 up, the landmarks
    // themselves give the next region.
    if (result->score < 0.3f) {
        poseResult_->score = result->score;
    } else {
        poseResult_ = PoseLandmarkDetect::LandmarkToDetection(*result);
    }
    // After the next region was taken from the uncorrected landmarks.
    CorrectViewportLandmarks(result->viewportLandmarks, options_.landmark.AspectMode,
            static_cast<float>(screen_->ScreenWidth()),
            static_cast<float>(screen_->ScreenHeight()));
    return result;
}

std::pair<platform::Vector2, platform::Vector2> BlazePose::GetViewportSize(
        ml::AspectMode aspectMode, float W, float H) {
    // Fit on 1920 × 1080: (1920 − 1080) / 2 / 1080 = 0.389, so y runs from −0.389 to 1.389 and the
    // region reaches past the screen. Fill: 420 / 1920 = 0.219, so x runs from 0.219 to 0.781 and
    // the region is the central square.
    switch (aspectMode) {
        case ml::AspectMode::Fit:
            if (W / H > 1.0f) {
                return {{0.0f, -(W - H) / 2.0f / H}, {1.0f, ((W - H) / 2.0f + H) / H}};
            }
            return {{-(H - W) / 2.0f / W, 0.0f}, {((H - W) / 2.0f + W) / W, 1.0f}};
        case ml::AspectMode::Fill:
            if (W / H > 1.0f) {
                return {{(W - H) / 2.0f / W, 0.0f}, {((W - H) / 2.0f + H) / W, 1.0f}};
            }
            return {{0.0f, (H - W) / 2.0f / H}, {1.0f, ((H - W) / 2.0f + W) / H}};
        case ml::AspectMode::None:
            break;
    }
    throw std::out_of_range("aspectMode");
}

void BlazePose::CorrectViewportLandmarks(std::vector<platform::Vector4>& landmarks,
        ml::AspectMode aspectMode, float screenWidth, float screenHeight) {
    // Must come before GetViewportSize, which throws for None.
    if (aspectMode == ml::AspectMode::None) return;
    const auto [min, max] = GetViewportSize(aspectMode, screenWidth, screenHeight);
    for (platform::Vector4& l : landmarks) {
        // With Fit on 1920 × 1080, y = 0.25 becomes −0.389 + 1.778 × 0.25 = 0.056, while 0.5 stays
        // 0.5; z and w are left alone.
        l.x = min.x + (max.x - min.x) * l.x;
        l.y = min.y + (max.y - min.y) * l.y;
    }
}

}  // namespace pose
