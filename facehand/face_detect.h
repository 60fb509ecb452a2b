// The face detector: a single-shot detector over the whole picture that finds faces, each with
// a box and six keypoints in image coordinates of the model input.
#pragma once

#include <string>
#include <vector>

#include "facehand/detection_decoding.h"
#include "geometry/ssd_anchor.h"
#include "ml/base_image_model.h"
#include "platform/scene/math.h"

namespace facehand {

/// Finds faces in a camera picture (128 × 128 float input, 896 anchors).
///
/// Output 0 holds per anchor a regression row (box centre offset, box size, six keypoint
/// offsets, in model-input pixels), output 1 the score logit. `GetResults` keeps every anchor
/// whose sigmoid score reaches the threshold and suppresses overlapping boxes.
///
/// Threading: main thread; not safe for concurrent use (buffers and lists are reused).
/// Construction failures (missing or unusable model, outputs that match no anchor layout)
/// throw; a layout mismatch is also logged at error level.
///
///     facehand::FaceDetect detect({.modelPath = "face_detection_short_range.tflite"}, services);
///     detect.Invoke(cameraTexture);
///     for (const auto& face : detect.GetResults(0.7f, 0.3f)) Draw(face.rect);
class FaceDetect : public ml::BaseImageModel<float> {
public:
    static constexpr int KEY_POINT_SIZE = 6;
    static constexpr int MAX_FACE_NUM = 100;

    /// Index of each keypoint; right and left are the subject's.
    enum class KeyPoint : int {
        RightEye = 0,
        LeftEye = 1,
        Nose = 2,
        Mouth = 3,
        RightEar = 4,
        LeftEar = 5
    };

    struct Options {
        std::string modelPath = "face_detection_short_range.tflite";
    };

    /// One face, fractions of the model input (y down); values may lie outside 0 ... 1.
    struct Result {
        float score = 0.0f;
        platform::Rect rect;
        std::vector<platform::Vector2> keypoints;

        platform::Vector2 rightEye() const { return keypoints.at(0); }
        platform::Vector2 leftEye() const { return keypoints.at(1); }
    };

    /// The anchor options of the 128 px model.
    static AnchorLayout DefaultAnchorLayout();

    /// Loads the model (GPU accelerator) from the streaming-assets folder of `services` and
    /// generates the anchors.
    FaceDetect(const Options& options, const ml::ImageModelServices& services);

    /// Converts `inputTex` (whole picture, Fill), runs the model and keeps its outputs.
    void Invoke(platform::gfx::TextureHandle inputTex) override;

    /// Decodes the last outputs and suppresses overlaps: the detector's list of survivors, best
    /// first (cleared and refilled by every call).
    const std::vector<Result>& GetResults(float scoreThreshold, float iouThreshold);

    /// Hard suppression of `results` into the detector's list of survivors.
    const std::vector<Result>& NonMaxSuppression(
            const std::vector<Result>& results, float iouThreshold);

    const std::vector<geometry::SsdAnchor>& anchors() const { return anchors_; }
    /// Raw outputs of the last run: [anchors][16] rows and [anchors] logits.
    std::vector<float>& output0() { return output0_; }
    std::vector<float>& output1() { return output1_; }

private:
    DetectorTensors tensors_;
    std::vector<float> output0_;
    std::vector<float> output1_;
    std::vector<geometry::SsdAnchor> anchors_;
    std::vector<Result> results_;
    std::vector<Result> filterdResults_;
};

}  // namespace facehand
