// Hand landmarks: the crop around a palm, the model variant and decoding through the inverse
// crop matrix.
#include "facehand/hand_landmark_detect.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "facehand/errors.h"
#include "geometry/rect_transformation_calculator.h"
#include "platform/log.h"

namespace facehand {

namespace {

// Finds the joints of one hand inside a crop set by a palm, and can turn joints back into a palm
// for the next crop. The constructor checks the model's outputs and fixes the stride and pixel
// scale used for decoding. A run then goes from Crop, which sets cropMatrix_, through tensor
// conversion and RunInterpreter to GetResult, which maps the raw outputs back through the inverse
// of that matrix. The matrix and the output buffers must therefore belong to the same run when
// GetResult is called.
constexpr int WRIST = 0, MIDDLE_FINGER_BASE = 9;

// Logs before throwing, so the reason is in the log even if a caller swallows the exception.
[[noreturn]] void RefuseLayout(const std::string& message) {
    platform::LogError(message);
    throw std::invalid_argument(message);
}

}  // namespace

HandLandmarkDetect::HandLandmarkDetect(
        const Options& options, const ml::ImageModelServices& services)
        : BaseImageModel(options.modelPath, platform::Accelerator::GPU, services) {
    if (interpreter->OutputCount() < 2)
        RefuseLayout(options.modelPath + " has fewer than two outputs");
    const platform::TensorInfo joints = interpreter->GetOutputTensorInfo(0);
    if (joints.shape.size() < 2) {
        RefuseLayout("output 0 of " + options.modelPath + " has fewer than two dimensions");
    }
    // Dimension 1 holds the values per hand: a shape of [1, 63] gives 21 × 3 and THREE, [1, 42]
    // gives 21 × 2 and TWO.
    const int n = joints.shape[1];
    if (n == JOINT_COUNT * 2) {
        dim_ = Dimension::TWO;
    } else if (n == JOINT_COUNT * 3) {
        dim_ = Dimension::THREE;
    } else {
        RefuseLayout("output 0 of " + options.modelPath + " holds " + std::to_string(n) +
                " values per hand, expected 42 or 63");
    }
    if (interpreter->GetOutputTensorInfo(1).ElementCount() != 1) {
        RefuseLayout("output 1 of " + options.modelPath + " is not a single presence value");
    }
    // A third output of another size is ignored: handednessOutput_ stays −1, RunInterpreter skips
    // it and GetResult reports −1.
    if (interpreter->OutputCount() > 2 && interpreter->GetOutputTensorInfo(2).ElementCount() == 1) {
        handednessOutput_ = 2;
        output2_.assign(1, 0.0f);
    }
    // The 256 px model is read with the divisor 255; other sizes by their own size.
    pixelScale_ = width() == 256 ? 0.003921569f : 1.0f / static_cast<float>(width());
    output0_.assign(static_cast<std::size_t>(n), 0.0f);
    output1_.assign(1, 0.0f);
    // GetResult writes the joints by index and does not resize the list, so it needs its 21
    // entries from here on, even before the first run.
    result_.joints.assign(JOINT_COUNT, platform::Vector3(0.0f));
}

void HandLandmarkDetect::Invoke(platform::gfx::TextureHandle) {
    throw NotImplementedError("Use Invoke(Texture inputTex, PalmDetect.Palm palm)");
}

float HandLandmarkDetect::CalcHandRotation(const PalmDetect::Result& detection) {
    // The y axis points down here. Keypoint 0 at (0.5, 0.8) and keypoint 2 at (0.5, 0.4) give
    // atan2(0.4, 0) = π/2 and a result of −π; swapped, they give 0. Fewer than three keypoints
    // make at() throw std::out_of_range.
    const platform::Vector2 p0 = detection.keypoints.at(0);
    const platform::Vector2 p2 = detection.keypoints.at(2);
    return -(std::atan2(p0.y - p2.y, p0.x - p2.x) + 1.5707964f);
}

// Computes the matrix without touching the texture; the pixels are sampled later, when the tensor
// conversion is given cropMatrix_.
void HandLandmarkDetect::Crop(platform::gfx::TextureHandle, const PalmDetect::Result& palm) {
    geometry::RectTransformationCalculator::Options crop;
    crop.rect = {palm.rect.x, palm.rect.y, palm.rect.width, palm.rect.height};
    crop.rotationDegree = CalcHandRotation(palm) * 57.29578f;
    crop.shift = PalmShift;
    crop.scale = PalmScale;
    crop.mirrorHorizontal = resizeOptions.mirrorHorizontal;
    crop.mirrorVertical = resizeOptions.mirrorVertical;
    cropMatrix_ = geometry::RectTransformationCalculator::CalcLandmarkMatrix(crop);
}

void HandLandmarkDetect::Invoke(
        platform::gfx::TextureHandle inputTex, const PalmDetect::Result& palm) {
    if (!interpreter) throw std::logic_error("hand landmark model used after Dispose");
    Crop(inputTex, palm);
    ToTensor(inputTex, cropMatrix_);
    RunInterpreter();
}

void HandLandmarkDetect::RunInterpreter() {
    // The async path gets here without passing the check in Invoke, so the test is repeated.
    if (!interpreter) throw std::logic_error("hand landmark model used after Dispose");
    interpreter->SetInputTensorData<float>(0, input0);
    interpreter->Invoke();
    interpreter->GetOutputTensorData<float>(0, std::span<float>(output0_));
    interpreter->GetOutputTensorData<float>(1, std::span<float>(output1_));
    if (handednessOutput_ >= 0) {
        interpreter->GetOutputTensorData<float>(handednessOutput_, std::span<float>(output2_));
    }
}

platform::Task<HandLandmarkDetect::Result*> HandLandmarkDetect::InvokeAsync(
        platform::gfx::TextureHandle inputTex, const PalmDetect::Result& palm,
        platform::TaskScheduler& tasks, platform::CancellationToken cancellationToken,
        platform::FramePhase timing) {
    // The crop matrix is taken now, so `palm` need not outlive the call.
    Crop(inputTex, palm);
    return RunAsync(inputTex, tasks, std::move(cancellationToken), timing);
}

// The token is looked at in the final switch to the main thread, so a cancelled pass still
// finishes its inference and decoding. The returned pointer refers to result_, which the next
// decode overwrites; copy it to keep it longer.
platform::Task<HandLandmarkDetect::Result*> HandLandmarkDetect::RunAsync(
        platform::gfx::TextureHandle inputTex, platform::TaskScheduler& tasks,
        platform::CancellationToken cancellationToken, platform::FramePhase timing) {
    co_await ToTensorAsync(inputTex, cropMatrix_);
    co_await tasks.ToWorker();
    RunInterpreter();
    Result* result = &GetResult();
    co_await tasks.ToMain(timing, std::move(cancellationToken));
    co_return result;
}

HandLandmarkDetect::Result& HandLandmarkDetect::GetResult() {
    const platform::Matrix4x4 inverse = glm::inverse(cropMatrix_);
    const float c = pixelScale_;
    result_.score = output1_[0];
    result_.handedness = handednessOutput_ >= 0 ? output2_[0] : -1.0f;
    const std::size_t stride = dim_ == Dimension::THREE ? 3 : 2;
    for (std::size_t i = 0; i < JOINT_COUNT; ++i) {
        const float* v = &output0_[i * stride];
        const float z = dim_ == Dimension::THREE ? v[2] * c : 0.0f;
        // Model rows count downwards and viewport y upwards, hence 1 − y. With the 256 px model,
        // pixel (128, 64) becomes about (0.502, 0.749) in the crop, and the inverse matrix takes
        // that to the viewport. The w of 1 lets the matrix's translation apply.
        const platform::Vector4 p = inverse * platform::Vector4(v[0] * c, 1.0f - v[1] * c, z, 1.0f);
        result_.joints[i] = platform::Vector3(p);
    }
    return result_;
}

PalmDetect::Result HandLandmarkDetect::LandmarkToDetection(const Result& result) const {
    if (result.joints.size() < static_cast<std::size_t>(JOINT_COUNT)) {
        throw std::out_of_range("a hand result needs 21 joints");
    }
    // Each bound starts at the opposite extreme, so the first joint replaces all four.
    float minX = std::numeric_limits<float>::max(), minY = minX;
    float maxX = std::numeric_limits<float>::lowest(), maxY = maxX;
    for (const platform::Vector3& j : result.joints) {
        minX = std::min(minX, j.x);
        maxX = std::max(maxX, j.x);
        minY = std::min(minY, 1.0f - j.y);
        maxY = std::max(maxY, 1.0f - j.y);
    }
    // Divides out the enlargement that Crop will apply: a box of 0.2 × 0.3 gives 0.3 × 1.7 / 2.8 ≈
    // 0.182, which PalmScale brings back to 0.51. The lower limit of 0.001 prevents a division by
    // zero.
    const float side = std::max(maxX - minX, maxY - minY) * 1.7f / std::max(PalmScale.x, 1e-3f);
    const platform::Vector2 centre((minX + maxX) * 0.5f, (minY + maxY) * 0.5f);
    PalmDetect::Result palm;
    palm.score = result.score;
    // CalcHandRotation reads keypoints 0 and 2, which are set below and must be in place before it
    // is called; the others stay at the centre as filler.
    palm.keypoints.assign(PalmDetect::KEY_POINT_SIZE, centre);
    const platform::Vector3& wrist = result.joints[WRIST];
    const platform::Vector3& middle = result.joints[MIDDLE_FINGER_BASE];
    palm.keypoints[0] = {wrist.x, 1.0f - wrist.y};
    palm.keypoints[2] = {middle.x, 1.0f - middle.y};
    // Where the shift moves the crop centre: the difference of the crop centres with and
    // without it, taken through the crop matrices themselves (viewport coordinates).
    geometry::RectTransformationCalculator::Options crop;
    crop.rect = {centre.x - side * 0.5f, centre.y - side * 0.5f, side, side};
    crop.rotationDegree = CalcHandRotation(palm) * 57.29578f;
    crop.scale = PalmScale;
    // Captures crop by reference, so the second call sees the shift that is set between the two.
    auto cropCentre = [&crop]() {
        const platform::Matrix4x4 inverse =
                glm::inverse(geometry::RectTransformationCalculator::CalcLandmarkMatrix(crop));
        return platform::Vector2(inverse * platform::Vector4(0.5f, 0.5f, 0.0f, 1.0f));
    };
    const platform::Vector2 unshifted = cropCentre();
    crop.shift = PalmShift;
    // The square is placed the opposite way, so that the next crop's shift cancels out. If moved
    // is (0.05, 0.1), the shift is (0.05, −0.1) in the image, and the square goes to (−0.05, +0.1)
    // from the centred place.
    const platform::Vector2 moved = cropCentre() - unshifted;
    // Viewport offsets are image offsets with y negated.
    palm.rect = {crop.rect.x - moved.x, crop.rect.y + moved.y, side, side};
    return palm;
}

}  // namespace facehand
