// The pose detector: a single-shot detector over the whole picture that finds the most
// confident person, with a box and four keypoints in image coordinates of the model input.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "geometry/ssd_anchor.h"
#include "ml/base_image_model.h"
#include "platform/cancellation.h"
#include "platform/frame_phase.h"
#include "platform/scene/math.h"
#include "platform/tasks.h"

namespace pose {

/// Finds the most confident person in a camera picture.
///
/// The model (224 × 224 float input) gives per anchor a regression row (box centre offset,
/// box size, keypoint offsets, in model-input pixels) and a score logit. Decoding keeps every
/// anchor whose sigmoid score is at least `scoreThreshold` and returns the best one.
///
/// Threading: construction, `Invoke`, `GetResults` and `Dispose` on the main thread;
/// `InvokeAsync` converts on the main thread, invokes and decodes on a worker and resumes on
/// the main thread. One run at a time per detector; the class-level suppression list is shared
/// by every detector of the process. Construction failures (missing or unusable model, output
/// tensors of another layout) throw.
///
///     pose::PoseDetect::Options options;
///     options.modelPath = "pose_detection.tflite";
///     pose::PoseDetect detect(options, services);
///     detect.Invoke(cameraTexture);
///     pose::PoseDetect::Result best = detect.GetResults();   // score -1: nobody
class PoseDetect : public ml::BaseImageModel<float> {
public:
    /// Most candidates that suppression keeps.
    static constexpr int MAX_POSE_NUM = 100;
    /// Anchors of the 224 px model, equal to its output rows.
    static constexpr int ANCHOR_LENGTH = 2254;
    /// Values per regression row of the pose model: box (4) and four keypoints (8).
    static constexpr int ROW_LENGTH = 12;

    struct Options {
        std::string modelPath;
        ml::AspectMode aspectMode = ml::AspectMode::Fit;
        float scoreThreshold = 0.5f;
        bool useNonMaxSuppression = false;
        float iouThreshold = 0.3f;
    };

    /// One candidate: score, box (top-left corner and size) and keypoints, image coordinates
    /// of the model input region (y down); values may lie outside 0 ... 1.
    struct Result {
        float score = 0.0f;
        platform::Rect rect;
        std::vector<platform::Vector2> keypoints;

        /// Nobody found: score −1, empty box, no keypoints.
        static Result Negative() { return Result{-1.0f, {}, {}}; }
        /// Ordering of candidates, best first: −1 when this score is greater, else 1. Never 0,
        /// so equal scores keep the order in which they were added.
        int CompareTo(const Result& other) const { return score > other.score ? -1 : 1; }
    };

    /// Loads the model (GPU accelerator), checks its output layout and generates the anchors.
    /// The detector keeps a copy of `options`; `options()` gives it for reading. The async form
    /// needs `services.tasks`; each service must outlive the detector.
    PoseDetect(const Options& options, const ml::ImageModelServices& services);
    ~PoseDetect() override = default;

    /// Converts `inputTex` (whole picture, options' aspect mode), runs the model and keeps its
    /// outputs. Main thread. Interpreter and conversion failures throw.
    void Invoke(platform::gfx::TextureHandle inputTex) override;

    /// Decodes the outputs of the last run: the best candidate (earliest anchor among equal
    /// scores), or `Result::Negative()`. Any thread that owns the detector for this pass.
    Result GetResults();

    /// `Invoke` + `GetResults` with the inference and decoding on a worker thread; resumes on
    /// the main thread at `timing` (TaskCancelled when `cancellationToken` was cancelled).
    platform::Task<Result> InvokeAsync(platform::gfx::TextureHandle inputTex,
            platform::CancellationToken cancellationToken, platform::FramePhase timing);

    /// Hard suppression, best first: a candidate is dropped when its box overlaps a kept one
    /// with IoU >= `iouThreshold`; stops at MAX_POSE_NUM. Returns the shared list, valid until
    /// the next suppression anywhere in the process. `results` must be ordered best first.
    static const std::vector<Result>& NonMaxSuppression(
            const std::vector<Result>& results, float iouThreshold);

    int keypointsCount() const { return keypointsCount_; }
    const std::vector<geometry::SsdAnchor>& anchors() const { return anchors_; }
    const Options& options() const { return options_; }
    /// Raw outputs of the last run: [ANCHOR_LENGTH][ROW_LENGTH] and [ANCHOR_LENGTH].
    const std::vector<float>& output0() const { return output0_; }
    const std::vector<float>& output1() const { return output1_; }

protected:
    /// Sets input 0, invokes and copies the outputs (the thread of the pass).
    void RunInterpreter();

private:
    platform::TaskScheduler* tasks_;  // null: no async passes
    std::vector<float> output0_;
    std::vector<float> output1_;
    std::vector<geometry::SsdAnchor> anchors_;
    // Candidates of the last decoding: the first `resultCount_` entries, best first. Entries
    // are reused from call to call so that decoding allocates nothing once warmed up.
    std::vector<Result> results_;
    std::vector<std::size_t> order_;
    std::size_t resultCount_ = 0;
    std::vector<Result> sorted_;
    int keypointsCount_ = 0;
    Options options_;
};

/// Intersection over union of two boxes after normalising each so that min <= max per axis.
float NormalizedIntersectionOverUnion(const platform::Rect& a, const platform::Rect& b);

}  // namespace pose
