// Face detector: anchors, decoding of the regression rows and suppression.
#include "facehand/face_detect.h"

#include <stdexcept>

#include "geometry/ssd_anchors_calculator.h"

namespace facehand {

namespace {
// Runs the face model and turns its raw outputs into a short list of boxes. The constructor
// matches the model to its anchors and sizes the buffers, Invoke fills them, and GetResults
// decodes and suppresses, so Invoke comes first. A row is 4 box values plus 2 for each of 6
// keypoints, 16 floats.
constexpr int ROW_LENGTH = 4 + 2 * FaceDetect::KEY_POINT_SIZE;
}  // namespace

AnchorLayout FaceDetect::DefaultAnchorLayout() {
    geometry::SsdAnchorsCalculator::Options options;
    options.inputSizeWidth = 128;
    options.inputSizeHeight = 128;
    options.minScale = 0.1484375f;
    options.maxScale = 0.75f;
    options.anchorOffsetX = 0.5f;
    options.anchorOffsetY = 0.5f;
    options.numLayers = 4;
    // One stride per layer. The grids are 16 × 16 once and 8 × 8 three times, 448 cells, and two
    // anchors per cell make 896.
    options.strides = {8, 16, 16, 16};
    options.aspectRatios = {1.0f};
    options.reduceBoxesInLowestLayer = false;
    options.interpolatedScaleAspectRatio = 1.0f;
    options.fixedAnchorSize = true;
    return {"128 px, strides 8, 16, 16, 16 (896 anchors)", options};
}

FaceDetect::FaceDetect(const Options& options, const ml::ImageModelServices& services)
        : BaseImageModel(options.modelPath, platform::Accelerator::GPU, services) {
    tensors_ = FindDetectorTensors(*interpreter, ROW_LENGTH, options.modelPath);
    // No alternatives are passed, so a model whose row count differs from the default layout's
    // makes construction throw.
    const AnchorLayout layout = ChooseAnchorLayout("face detector " + options.modelPath,
            DefaultAnchorLayout(), {}, width(), height(), tensors_.rows);
    anchors_ = geometry::SsdAnchorsCalculator::Generate(layout.options);
    // Anchor and row counts are equal by now, so the buffers fit the tensors. Until the first
    // Invoke the zero logits decode to a score of 0.5.
    output0_.assign(anchors_.size() * ROW_LENGTH, 0.0f);
    output1_.assign(anchors_.size(), 0.0f);
    results_.reserve(anchors_.size());
    filterdResults_.reserve(MAX_FACE_NUM);
}

void FaceDetect::Invoke(platform::gfx::TextureHandle inputTex) {
    if (!interpreter) throw std::logic_error("face detector used after Dispose");
    ToTensor(inputTex);
    interpreter->SetInputTensorData<float>(0, input0);
    interpreter->Invoke();
    // The indices come from the tensor search, so output0_ holds the rows even when the model
    // gives the logits first.
    interpreter->GetOutputTensorData<float>(tensors_.rowsOutput, std::span<float>(output0_));
    interpreter->GetOutputTensorData<float>(tensors_.logitsOutput, std::span<float>(output1_));
}

const std::vector<FaceDetect::Result>& FaceDetect::GetResults(
        float scoreThreshold, float iouThreshold) {
    // DecodeDetections appends, so without this the previous call's detections would stay in the
    // list.
    results_.clear();
    DecodeDetections({output0_, output1_, ROW_LENGTH, KEY_POINT_SIZE}, anchors_,
            static_cast<float>(width()), static_cast<float>(height()), scoreThreshold, results_);
    return NonMaxSuppression(results_, iouThreshold);
}

const std::vector<FaceDetect::Result>& FaceDetect::NonMaxSuppression(
        const std::vector<Result>& results, float iouThreshold) {
    // Passing the survivors list itself as `results` works, because SuppressOverlaps copies its
    // input in that case.
    SuppressOverlaps(results, iouThreshold, MAX_FACE_NUM, filterdResults_);
    return filterdResults_;
}

}  // namespace facehand
