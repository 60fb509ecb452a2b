// The palm detector: a single-shot detector over the whole picture that finds palms, each with
// a box and seven keypoints in image coordinates of the model input.
#pragma once

#include <string>
#include <vector>

#include "facehand/detection_decoding.h"
#include "geometry/ssd_anchor.h"
#include "ml/base_image_model.h"
#include "platform/cancellation.h"
#include "platform/frame_phase.h"
#include "platform/scene/math.h"
#include "platform/tasks.h"

namespace facehand {

/// Finds palms in a camera picture.
///
/// The anchors default to the 256 px layout (strides 8, 16, 32, 32, 32; 2944 anchors). A model
/// whose input size and output rows fit another known layout (192 px, strides 8, 16, 16, 16;
/// 2016 anchors) gets that one, logged once; a model that fits none is refused. The
/// regression rows [n, 18] and the logits [n] are told apart by their shapes, whichever
/// output holds them.
///
/// Threading: main thread, except the inference and decoding of `InvokeAsync`, which run on a
/// worker; one run at a time. Construction failures throw.
///
///     facehand::PalmDetect palms({.modelPath = "palm_detection_lite.tflite"}, services);
///     palms.Invoke(cameraTexture);
///     std::vector<facehand::PalmDetect::Result> found = palms.GetResults(0.7f, 0.3f);
class PalmDetect : public ml::BaseImageModel<float> {
public:
    static constexpr int MAX_PALM_NUM = 4;
    static constexpr int KEY_POINT_SIZE = 7;

    struct Options {
        std::string modelPath = "palm_detection_lite.tflite";
    };

    /// One palm, fractions of the model input (y down); keypoints 0 and 2 give the hand's
    /// rotation. Values may lie outside 0 ... 1.
    struct Result {
        float score = 0.0f;
        platform::Rect rect;
        std::vector<platform::Vector2> keypoints;
    };

    /// The 256 px layout (2944 anchors), used when the model fits it.
    static AnchorLayout DefaultAnchorLayout();
    /// Other layouts of palm models: 192 px (2016 anchors).
    static std::vector<AnchorLayout> OtherAnchorLayouts();

    PalmDetect(const Options& options, const ml::ImageModelServices& services);

    /// Converts `inputTex` (whole picture, Fill), runs the model and keeps its outputs.
    void Invoke(platform::gfx::TextureHandle inputTex) override;

    /// Converts on the main thread, runs and decodes (0.7, 0.3) on a worker and resumes on the
    /// main thread at `timing` (TaskCancelled when the token was cancelled).
    platform::Task<std::vector<Result>> InvokeAsync(platform::gfx::TextureHandle inputTex,
            platform::TaskScheduler& tasks, platform::CancellationToken cancellationToken,
            platform::FramePhase timing = platform::FramePhase::UPDATE);

    /// Decodes the last outputs: a new list after suppression, best first.
    std::vector<Result> GetResults(float scoreThreshold, float iouThreshold);

    /// Hard suppression: a new list of at most MAX_PALM_NUM palms, best first.
    static std::vector<Result> NonMaxSuppression(
            const std::vector<Result>& palms, float iou_threshold);

    const std::vector<geometry::SsdAnchor>& anchors() const { return anchors_; }
    const AnchorLayout& anchorLayout() const { return layout_; }
    /// Raw outputs of the last run: [anchors] logits and [anchors][18] rows.
    std::vector<float>& output0() { return output0_; }
    std::vector<float>& output1() { return output1_; }

private:
    void RunInterpreter();

    DetectorTensors tensors_;
    AnchorLayout layout_;
    std::vector<float> output0_;
    std::vector<float> output1_;
    std::vector<Result> results_;
    std::vector<geometry::SsdAnchor> anchors_;
};

}  // namespace facehand
