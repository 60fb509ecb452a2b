// Pose landmark model: crop matrix, decoding with the inverse crop, smoothing, world
// landmarks and the person mask.
#include "pose/pose_landmark_detect.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "geometry/rect_transformation_calculator.h"
#include "platform/gfx/graphics_device.h"
#include "platform/log.h"

namespace pose {

namespace {

using Mode = geometry::RelativeVelocityFilter::DistanceEstimationMode;

// A buffer for output `index`, which must hold at least `least` floats (the landmark model
// gives 39 landmarks, the first 33 being the body's).
std::vector<float> OutputBuffer(const platform::Interpreter& interpreter, int index, int64_t least,
        const std::string& model) {
    // The count is checked first because the tensor info of a missing output cannot be queried.
    if (interpreter.OutputCount() <= index) {
        throw std::invalid_argument(model + " has no output " + std::to_string(index));
    }
    const platform::TensorInfo info = interpreter.GetOutputTensorInfo(index);
    // A caller passing 0 for `least` still needs a non-empty output, hence the lower bound of 1.
    if (info.type != platform::TensorElementType::FLOAT32 ||
            info.ElementCount() < std::max<int64_t>(least, 1)) {
        throw std::invalid_argument("output " + std::to_string(index) + " of " + model + " holds " +
                std::to_string(info.ElementCount()) + " " +
                platform::TensorElementTypeName(info.type) + " values, expected at least " +
                std::to_string(least) + " FLOAT32");
    }
    // Sized to the whole tensor rather than to `least`, because the interpreter copies the
    // complete output, including landmarks beyond the body's.
    return std::vector<float>(static_cast<std::size_t>(info.ElementCount()), 0.0f);
}

}  // namespace

std::array<geometry::RelativeVelocityFilter3D, PoseLandmarkDetect::LandmarkCount>
PoseLandmarkDetect::MakeFilters() {
    // Expands the index sequence into one constructor call per landmark; the comma operator
    // discards the index. Each landmark gets its own filter, since a filter carries the history of
    // a single point.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<geometry::RelativeVelocityFilter3D, LandmarkCount>{
                ((void)I, geometry::RelativeVelocityFilter3D(5, 10.0f, Mode::LegacyTransition))...};
    }
    (std::make_index_sequence<LandmarkCount>());
}

PoseLandmarkDetect::PoseLandmarkDetect(
        const Options& options, const ml::ImageModelServices& services)
        : BaseImageModel(options.modelPath, platform::Accelerator::GPU, services),
          tasks_(services.tasks),
          filters_(MakeFilters()),
          options_(options) {
    resizeOptions.aspectMode = options_.AspectMode;
    const int64_t count = LandmarkCount;
    output0_ = OutputBuffer(*interpreter, 0, count * 5, options.modelPath);
    output1_ = OutputBuffer(*interpreter, 1, 1, options.modelPath);
    // Optional outputs are checked only when their option is on, so a model without them still
    // loads when they are not wanted.
    if (options_.enableSegmentation) {
        output2_ = OutputBuffer(*interpreter, 2, 0, options.modelPath);
    }
    if (options_.useWorldLandmarks) {
        output4_ = OutputBuffer(*interpreter, 4, count * 3, options.modelPath);
    }
    // Only what the result uses is computed: the mask (and the heatmap, which nothing reads)
    // costs a third of the model's work.
    std::vector<int> needed = {0, 1};
    // This list must agree with the outputs that RunInterpreter reads; an output read there but
    // not requested here would not be computed.
    if (options_.enableSegmentation) needed.push_back(2);
    if (options_.useWorldLandmarks) needed.push_back(4);
    interpreter->SetOutputsNeeded(needed);
    // Sized once here, because GetResult writes the landmarks by index and reuses the same vectors
    // on each pass.
    result_.viewportLandmarks.assign(LandmarkCount, platform::Vector4(0.0f));
    if (options_.useWorldLandmarks) {
        result_.worldLandmarks.assign(LandmarkCount, platform::Vector4(0.0f));
    }
    if (options_.enableSegmentation) {
        platform::gfx::ComputeDevice& compute = services.Compute();
        // A program supplied in the options is used as it is; otherwise the stock one is loaded
        // and remembered in options_.
        if (!options_.compute.valid()) {
            options_.compute = compute.LoadComputeProgram("PoseSegmentation");
        }
        segmentation_ = std::make_unique<PoseSegmentation>(
                compute, interpreter->GetOutputTensorInfo(2), options_.compute);
    }
    UpdateFilterScale(options_.filterVelocityScale);
    // Zero point of the timestamps that GetResult hands to the filters.
    stopwatch_ = std::chrono::steady_clock::now();
}

PoseLandmarkDetect::~PoseLandmarkDetect() {
    // The qualified call names this class's version explicitly, as virtual dispatch in a
    // destructor would not reach a derived one anyway.
    PoseLandmarkDetect::Dispose();
}

void PoseLandmarkDetect::Dispose() noexcept {
    if (segmentation_) segmentation_->Dispose();
    segmentation_.reset();
    // Clears the handle so that the result stops offering a texture after its producer is gone.
    result_.SegmentationTexture = {};
    BaseImageModel::Dispose();
}

void PoseLandmarkDetect::Invoke(platform::gfx::TextureHandle) {
    // This model cannot run on a picture alone: it needs a pose region to crop, so the inherited
    // overload always throws.
    throw NotImplementedError("Use Invoke(Texture, PalmDetect.Result)");
}

PoseLandmarkDetect::Result& PoseLandmarkDetect::Invoke(
        platform::gfx::TextureHandle inputTex, const PoseDetect::Result& pose) {
    // The matrix is kept in a member because GetResult inverts it to map landmarks back; both
    // steps must use the same crop.
    cropMatrix_ = CalcCropMatrix(pose, resizeOptions);
    ToTensor(inputTex, cropMatrix_);
    RunInterpreter();
    return GetResult(inputTex);
}

platform::Task<PoseLandmarkDetect::Result*> PoseLandmarkDetect::InvokeAsync(
        platform::gfx::TextureHandle inputTex, const PoseDetect::Result& pose,
        platform::CancellationToken cancellationToken, platform::FramePhase timing) {
    // This function is not a coroutine itself: the crop is computed before it returns. `pose`
    // therefore only has to live for the call, and a region with too few keypoints throws here
    // instead of at the await.
    cropMatrix_ = CalcCropMatrix(pose, resizeOptions);
    return RunAsync(inputTex, std::move(cancellationToken), timing);
}

platform::Task<PoseLandmarkDetect::Result*> PoseLandmarkDetect::RunAsync(
        platform::gfx::TextureHandle inputTex, platform::CancellationToken cancellationToken,
        platform::FramePhase timing) {
    co_await ToTensorAsync(inputTex, cropMatrix_);
    // Stops a cancelled pass before the costly inference; ToMain checks the token again
    // afterwards.
    if (cancellationToken.IsCancelled()) throw platform::TaskCancelled();
    if (!tasks_) throw std::logic_error("an async pose landmark pass needs a task scheduler");
    platform::TaskScheduler& tasks = *tasks_;
    co_await tasks.ToWorker();
    RunInterpreter();
    co_await tasks.ToMain(timing, std::move(cancellationToken));
    // Decoding waits for the main thread because it may run the segmentation on the graphics
    // device. The pointer refers to result_, which the next pass overwrites.
    co_return &GetResult(inputTex);
}

void PoseLandmarkDetect::RunInterpreter() {
    if (!interpreter) throw std::logic_error("pose landmark model used after Dispose");
    interpreter->SetInputTensorData<float>(0, input0);
    interpreter->Invoke();
    interpreter->GetOutputTensorData<float>(0, std::span<float>(output0_));
    interpreter->GetOutputTensorData<float>(1, std::span<float>(output1_));
    if (options_.enableSegmentation) {
        interpreter->GetOutputTensorData<float>(2, std::span<float>(output2_));
    }
    if (options_.useWorldLandmarks) {
        interpreter->GetOutputTensorData<float>(4, std::span<float>(output4_));
    }
}

PoseLandmarkDetect::Result& PoseLandmarkDetect::GetResult(platform::gfx::TextureHandle inputTex) {
    const platform::Matrix4x4 inverse = glm::inverse(cropMatrix_);
    // Length of the inverse's first column: how far one crop unit along x reaches in the picture.
    // It rescales the depth below.
    const float s = glm::length(platform::Vector3(inverse[0]));
    result_.score = output1_[0];
    // Integer division absorbs the extra landmarks: 39 rows of 5 values are 195 floats, and 195 /
    // 33 truncates to 5.
    const std::size_t stride = output0_.size() / LandmarkCount;
    // Starts as an inverted box, so the first landmark sets all four bounds.
    float minX = std::numeric_limits<float>::max(), minY = minX;
    float maxX = std::numeric_limits<float>::lowest(), maxY = maxX;
    for (std::size_t i = 0; i < LandmarkCount; ++i) {
        const float* v = &output0_[i * stride];
        // Model coordinates run from 0 to 255 with y down, the crop's from 0 to 1 with y up: v[1]
        // = 51 becomes 1 - 0.2 = 0.8. The inverse crop then places the point in the picture.
        const platform::Vector4 p = inverse *
                platform::Vector4(v[0] / 255.0f, 1.0f - v[1] / 255.0f, v[2] * s * s / 255.0f, 1.0f);
        result_.viewportLandmarks[i] = platform::Vector4(p.x, p.y, p.z, v[3]);
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    if (options_.useFilter) {
        if (options_.CheckFilterUpdated()) UpdateFilterScale(options_.filterVelocityScale);
        const double t =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - stopwatch_)
                        .count();
        // Inverse of the mean side of the unfiltered landmark box, so that smoothing judges
        // movement relative to the person's size. A box 0.4 wide and 0.8 high gives 1 / 0.6, about
        // 1.67.
        const float valueScale = 1.0f / (((maxY - minY) + (maxX - minX)) * 0.5f);
        for (std::size_t i = 0; i < LandmarkCount; ++i) {
            platform::Vector4& l = result_.viewportLandmarks[i];
            const platform::Vector3 f =
                    filters_[i].Apply(t, valueScale, platform::Vector3(l.x, l.y, l.z));
            // Only the position is smoothed; w keeps the model's value for this pass.
            l = platform::Vector4(f, l.w);
        }
    }
    if (options_.useWorldLandmarks) {
        const std::size_t worldStride = output4_.size() / LandmarkCount;
        for (std::size_t i = 0; i < LandmarkCount; ++i) {
            const float* w = &output4_[i * worldStride];
            // Flips y to point up and borrows w from the viewport landmark, so this must follow
            // the decoding loop. World positions are not filtered.
            result_.worldLandmarks[i] =
                    platform::Vector4(w[0], -w[1], w[2], result_.viewportLandmarks[i].w);
        }
    }
    if (options_.enableSegmentation && segmentation_) {
        result_.SegmentationTexture = segmentation_->GetTexture(
                inputTex, resizeOptions, cropMatrix_, output2_, options_.segmentationSigma);
    }
    return result_;
}

// Turns landmarks into a region that CalcCropMatrix accepts, so a pass can be cropped from earlier
// landmarks instead of a new detection. The box stays empty, as the crop reads only the keypoints.
PoseDetect::Result PoseLandmarkDetect::LandmarkToDetection(const Result& result) {
    if (result.viewportLandmarks.size() < static_cast<std::size_t>(LandmarkCount)) {
        throw std::invalid_argument(
                "a landmark result needs " + std::to_string(LandmarkCount) + " landmarks");
    }
    const platform::Vector4& nose = result.viewportLandmarks[0];
    const platform::Vector4& leftHip = result.viewportLandmarks[23];
    const platform::Vector4& rightHip = result.viewportLandmarks[24];
    const platform::Vector2 m((leftHip.x + rightHip.x) * 0.5f, (leftHip.y + rightHip.y) * 0.5f);
    PoseDetect::Result region;
    region.score = result.score;
    // Flips y back to the detector's y-down form and extends the hip-to-nose line by a fifth. Hips
    // at y = 0.4 and a nose at 0.8 give 0.4 + 0.4 × 1.2 = 0.88, so the keypoints lie at y = 0.6
    // and 0.12.
    region.keypoints = {platform::Vector2(m.x, 1.0f - m.y),
            platform::Vector2(m.x + (nose.x - m.x) * 1.2f, 1.0f - (m.y + (nose.y - m.y) * 1.2f))};
    return region;
}

platform::Matrix4x4 PoseLandmarkDetect::CalcCropMatrix(
        const PoseDetect::Result& pose, const ml::ResizeOptions& resizeOptions) const {
    if (pose.keypoints.size() < 2) {
        throw std::invalid_argument(
                "a pose region needs two keypoints, got " + std::to_string(pose.keypoints.size()));
    }
    const platform::Vector2 k0 = pose.keypoints[0];
    const platform::Vector2 k1 = pose.keypoints[1];
    const platform::Rect region = AlignmentPointsToRect(k0, k1);
    geometry::RectTransformationCalculator::Options crop;
    crop.rect = {region.x, region.y, region.width, region.height};
    crop.rotationDegree = CalcRotationDegree(k0, k1);
    crop.shift = options_.poseShift;
    crop.scale = options_.poseScale;
    crop.mirrorHorizontal = resizeOptions.mirrorHorizontal;
    crop.mirrorVertical = resizeOptions.mirrorVertical;
    return geometry::RectTransformationCalculator::CalcLandmarkMatrix(crop);
}

platform::Rect PoseLandmarkDetect::AlignmentPointsToRect(
        platform::Vector2 center, platform::Vector2 scale) {
    // The second keypoint marks the radius: points 0.48 apart give a square of side 0.96 centred
    // on the first.
    const float side = glm::length(scale - center) * 2.0f;
    return {center.x - side / 2.0f, center.y - side / 2.0f, side, side};
}

float PoseLandmarkDetect::CalcRotationDegree(platform::Vector2 a, platform::Vector2 b) {
    // Takes the direction from b to a, adds a quarter turn and negates while converting to
    // degrees. With b straight above a in y-down coordinates, atan2 gives 90° and the result is
    // -180.
    const float angle = std::atan2(a.y - b.y, a.x - b.x);
    return (angle + 1.5707964f) * -57.29578f;
}

void PoseLandmarkDetect::UpdateFilterScale(platform::Vector3 scale) {
    // Iterates by reference; a copy would leave the stored filters unchanged.
    for (auto& filter : filters_) filter.SetVelocityScale(scale);
}

}  // namespace pose
