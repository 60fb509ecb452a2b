// Pose detector: anchors, decoding of the regression rows and hard suppression.
#include "pose/pose_detect.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "geometry/ssd_anchors_calculator.h"
#include "ml/rect_util.h"

namespace pose {

namespace {

// Generates the anchors that the regression rows are relative to; order and count must match the
// model's output rows. A 224 px input gives grids of 28, 14 and 7 cells per side for strides 8, 16
// and 32. With two anchors per cell and layer that is 1568 + 392 + 3 × 98 = 2254. The sizes are
// fixed, so decoding reads just the anchor centres.
std::vector<geometry::SsdAnchor> MakeAnchors(int width, int height) {
    geometry::SsdAnchorsCalculator::Options options;
    options.inputSizeWidth = width;
    options.inputSizeHeight = height;
    options.minScale = 0.1484375f;
    options.maxScale = 0.75f;
    options.anchorOffsetX = 0.5f;
    options.anchorOffsetY = 0.5f;
    options.numLayers = 5;
    options.strides = {8, 16, 32, 32, 32};
    options.aspectRatios = {1.0f};
    options.reduceBoxesInLowestLayer = false;
    options.interpolatedScaleAspectRatio = 1.0f;
    options.fixedAnchorSize = true;
    return geometry::SsdAnchorsCalculator::Generate(options);
}

// Formats a shape for error texts: {1, 2254, 12} becomes "[1,2254,12]", an empty shape "[]".
std::string ShapeText(const std::vector<int>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ",";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

}  // namespace

float NormalizedIntersectionOverUnion(const platform::Rect& a, const platform::Rect& b) {
    return ml::NormalizedIntersectionOverUnion(a, b);
}

PoseDetect::PoseDetect(const Options& options, const ml::ImageModelServices& services)
        : BaseImageModel(options.modelPath, platform::Accelerator::GPU, services),
          tasks_(services.tasks),
          options_(options) {
    resizeOptions.aspectMode = options_.aspectMode;
    // The base constructor has already loaded the model, so its input size is known here.
    anchors_ = MakeAnchors(width(), height());
    if (interpreter->OutputCount() < 2) {
        throw std::invalid_argument(options.modelPath + " has " +
                std::to_string(interpreter->OutputCount()) + " outputs, the detector needs 2");
    }
    const platform::TensorInfo boxes = interpreter->GetOutputTensorInfo(0);
    const platform::TensorInfo scores = interpreter->GetOutputTensorInfo(1);
    const auto anchorCount = static_cast<int64_t>(anchors_.size());
    // GetResults indexes both outputs by anchor without further checks, so a mismatch has to stop
    // construction. The rank is tested before shape[1] and shape[2] are read.
    if (boxes.type != platform::TensorElementType::FLOAT32 || boxes.shape.size() != 3 ||
            boxes.shape[1] != anchorCount || boxes.shape[2] < 4 ||
            scores.type != platform::TensorElementType::FLOAT32 ||
            scores.ElementCount() != anchorCount) {
        throw std::invalid_argument("outputs of " + options.modelPath + " are " +
                ShapeText(boxes.shape) + " and " + ShapeText(scores.shape) + ", expected [1," +
                std::to_string(anchorCount) + ",4+2k] and [1," + std::to_string(anchorCount) +
                ",1] floats");
    }
    // Four values are the box, the rest x/y pairs: a row of 12 gives (12 - 4) / 2 = 4 keypoints.
    keypointsCount_ = (boxes.shape[2] - 4) / 2;
    output0_.assign(static_cast<std::size_t>(boxes.ElementCount()), 0.0f);
    output1_.assign(static_cast<std::size_t>(scores.ElementCount()), 0.0f);
    results_.reserve(anchors_.size());
    order_.reserve(anchors_.size());
}

void PoseDetect::Invoke(platform::gfx::TextureHandle inputTex) {
    ToTensor(inputTex);
    RunInterpreter();
}

void PoseDetect::RunInterpreter() {
    if (!interpreter) throw std::logic_error("pose detector used after Dispose");
    interpreter->SetInputTensorData<float>(0, input0);
    interpreter->Invoke();
    interpreter->GetOutputTensorData<float>(0, std::span<float>(output0_));
    interpreter->GetOutputTensorData<float>(1, std::span<float>(output1_));
}

// Decodes the buffers that RunInterpreter filled. Only the first resultCount_ entries of results_
// belong to this call; later ones are leftovers kept for their storage.
PoseDetect::Result PoseDetect::GetResults() {
    resultCount_ = 0;
    order_.clear();
    const float w = static_cast<float>(width());
    const float h = static_cast<float>(height());
    const std::size_t stride = output0_.size() / anchors_.size();
    for (std::size_t i = 0; i < anchors_.size(); ++i) {
        // Sigmoid of the logit: 0 gives 0.5, which still passes a threshold of 0.5.
        const float score = 1.0f / (std::exp(-output1_[i]) + 1.0f);
        // Written so that a NaN score is skipped too.
        if (!(score >= options_.scoreThreshold)) continue;
        const geometry::SsdAnchor& anchor = anchors_[i];
        const float* r = &output0_[i * stride];
        // Offsets are in input pixels, anchor centres in fractions of the input. With w = 224,
        // anchor.x = 0.5 and r[0] = 22.4, cx is (22.4 + 112) / 224 = 0.6; r[2] = 56 gives bw =
        // 0.25 and a left edge of 0.475.
        const float cx = (r[0] + w * anchor.x) / w;
        const float cy = (r[1] + h * anchor.y) / h;
        const float bw = r[2] / w;
        const float bh = r[3] / h;
        // Grows only when no old entry is left to reuse; every field is overwritten below.
        if (resultCount_ == results_.size()) results_.emplace_back();
        Result& result = results_[resultCount_];
        result.score = score;
        result.rect = {cx - bw * 0.5f, cy - bh * 0.5f, bw, bh};
        result.keypoints.resize(static_cast<std::size_t>(keypointsCount_));
        for (int k = 0; k < keypointsCount_; ++k) {
            result.keypoints[static_cast<std::size_t>(k)] = {
                    (r[4 + 2 * k] + anchor.x * w) / w, (r[5 + 2 * k] + anchor.y * h) / h};
        }
        order_.push_back(resultCount_);
        ++resultCount_;
    }
    // Must come before the selection below, which reads a first candidate.
    if (resultCount_ == 0) return Result::Negative();
    if (options_.useNonMaxSuppression) {
        // Best first; equal scores stay in anchor order (the ordering never reports equality).
        std::stable_sort(order_.begin(), order_.end(), [this](std::size_t a, std::size_t b) {
            return results_[a].score > results_[b].score;
        });
        sorted_.resize(resultCount_);
        for (std::size_t i = 0; i < resultCount_; ++i) sorted_[i] = results_[order_[i]];
        // The first candidate meets an empty kept list and so always survives, which makes front()
        // valid and the best score.
        return NonMaxSuppression(sorted_, options_.iouThreshold).front();
    }
    // The first element of the ordered set: the highest score, the earliest anchor among
    // equal ones. Found without sorting, so that decoding allocates only the returned result.
    std::size_t best = 0;
    for (std::size_t i = 1; i < resultCount_; ++i) {
        // The strict comparison leaves the earlier anchor in place on a tie.
        if (results_[i].score > results_[best].score) best = i;
    }
    return results_[best];
}

const std::vector<PoseDetect::Result>& PoseDetect::NonMaxSuppression(
        const std::vector<Result>& results, float iouThreshold) {
    static std::vector<Result> nonMaxSupressionCache;
    nonMaxSupressionCache.clear();
    for (const Result& candidate : results) {
        bool keep = true;
        for (const Result& kept : nonMaxSupressionCache) {
            // Compares with kept boxes only, so a box that overlaps nothing but a dropped one
            // survives.
            if (NormalizedIntersectionOverUnion(candidate.rect, kept.rect) >= iouThreshold) {
                keep = false;
                break;
            }
        }
        if (!keep) continue;
        nonMaxSupressionCache.push_back(candidate);
        if (nonMaxSupressionCache.size() >= static_cast<std::size_t>(MAX_POSE_NUM)) break;
    }
    return nonMaxSupressionCache;
}

platform::Task<PoseDetect::Result> PoseDetect::InvokeAsync(platform::gfx::TextureHandle inputTex,
        platform::CancellationToken cancellationToken, platform::FramePhase timing) {
    co_await ToTensorAsync(inputTex);
    if (!tasks_) throw std::logic_error("an async pose detection needs a task scheduler");
    platform::TaskScheduler& tasks = *tasks_;
    co_await tasks.ToWorker();
    // Inference and decoding share the member buffers, so a second pass must not start before this
    // one ends.
    RunInterpreter();
    Result result = GetResults();
    // The token is consulted only here: cancelling does not cut short an inference already under
    // way, it discards the result.
    co_await tasks.ToMain(timing, std::move(cancellationToken));
    co_return result;
}

}  // namespace pose
