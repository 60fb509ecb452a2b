// Palm detector: the anchor layout that fits the model, decoding and suppression.
#include "facehand/palm_detect.h"

#include <stdexcept>
#include <utility>

#include "geometry/ssd_anchors_calculator.h"

namespace facehand {

namespace {

// Runs a palm model over a whole picture and turns its raw outputs into a short list of palms. The
// constructor finds which output is which, picks the anchors that fit and sizes the buffers from
// them. Invoke fills those buffers and GetResults decodes them against the anchors, so a run must
// come first; InvokeAsync does both in one pass. A regression row has 4 + 2 × 7 = 18 values.
constexpr int ROW_LENGTH = 4 + 2 * PalmDetect::KEY_POINT_SIZE;

geometry::SsdAnchorsCalculator::Options PalmAnchors(
        int size, float minScale, std::vector<std::int32_t> strides) {
    geometry::SsdAnchorsCalculator::Options options;
    options.inputSizeWidth = size;
    options.inputSizeHeight = size;
    options.minScale = minScale;
    options.maxScale = 0.75f;
    options.anchorOffsetX = 0.5f;
    options.anchorOffsetY = 0.5f;
    // The count has to be read before the next line moves the strides away.
    options.numLayers = static_cast<std::int32_t>(strides.size());
    options.strides = std::move(strides);
    // One ratio plus the interpolated one gives two anchors per cell and layer. At 256 px the
    // grids are 32, 16, 8, 8 and 8 cells wide: (1024 + 256 + 3 × 64) × 2 = 2944. At 192 px, (576 +
    // 3 × 144) × 2 = 2016.
    options.aspectRatios = {1.0f};
    options.reduceBoxesInLowestLayer = false;
    options.interpolatedScaleAspectRatio = 1.0f;
    options.fixedAnchorSize = true;
    return options;
}

}  // namespace

AnchorLayout PalmDetect::DefaultAnchorLayout() {
    return {"256 px, strides 8, 16, 32, 32, 32 (2944 anchors)",
            PalmAnchors(256, 0.1171875f, {8, 16, 32, 32, 32})};
}

std::vector<AnchorLayout> PalmDetect::OtherAnchorLayouts() {
    return {{"192 px, strides 8, 16, 16, 16 (2016 anchors)",
            PalmAnchors(192, 0.1484375f, {8, 16, 16, 16})}};
}

PalmDetect::PalmDetect(const Options& options, const ml::ImageModelServices& services)
        : BaseImageModel(options.modelPath, platform::Accelerator::GPU, services) {
    tensors_ = FindDetectorTensors(*interpreter, ROW_LENGTH, options.modelPath);
    layout_ = ChooseAnchorLayout("palm detector " + options.modelPath, DefaultAnchorLayout(),
            OtherAnchorLayouts(), width(), height(), tensors_.rows);
    anchors_ = geometry::SsdAnchorsCalculator::Generate(layout_.options);
    // One logit and one 18-value row per anchor: 2944 and 52992 floats for the default layout.
    output0_.assign(anchors_.size(), 0.0f);
    output1_.assign(anchors_.size() * ROW_LENGTH, 0.0f);
    results_.reserve(anchors_.size());
}

void PalmDetect::Invoke(platform::gfx::TextureHandle inputTex) {
    ToTensor(inputTex);
    RunInterpreter();
}

void PalmDetect::RunInterpreter() {
    if (!interpreter) throw std::logic_error("palm detector used after Dispose");
    interpreter->SetInputTensorData<float>(0, input0);
    interpreter->Invoke();
    // The output indices come from the shapes found at construction, so output0_ holds the logits
    // even if the model puts them second.
    interpreter->GetOutputTensorData<float>(tensors_.logitsOutput, std::span<float>(output0_));
    interpreter->GetOutputTensorData<float>(tensors_.rowsOutput, std::span<float>(output1_));
}

std::vector<PalmDetect::Result> PalmDetect::GetResults(float scoreThreshold, float iouThreshold) {
    results_.clear();
    // The rows go in before the logits, hence output1_ ahead of output0_. results_ is working
    // storage reused between calls; the caller gets the separate list made by the suppression.
    DecodeDetections({output1_, output0_, ROW_LENGTH, KEY_POINT_SIZE}, anchors_,
            static_cast<float>(width()), static_cast<float>(height()), scoreThreshold, results_);
    return NonMaxSuppression(results_, iouThreshold);
}

std::vector<PalmDetect::Result> PalmDetect::NonMaxSuppression(
        const std::vector<Result>& palms, float iou_threshold) {
    std::vector<Result> kept;
    SuppressOverlaps(palms, iou_threshold, MAX_PALM_NUM, kept);
    return kept;
}

platform::Task<std::vector<PalmDetect::Result>> PalmDetect::InvokeAsync(
        platform::gfx::TextureHandle inputTex, platform::TaskScheduler& tasks,
        platform::CancellationToken cancellationToken, platform::FramePhase timing) {
    co_await ToTensorAsync(inputTex);
    co_await tasks.ToWorker();
    RunInterpreter();
    // Decodes into the shared results_ on the worker, so GetResults must not be called elsewhere
    // until this pass is over. The thresholds are fixed here and cannot be chosen by the caller.
    std::vector<Result> palms = GetResults(0.7f, 0.3f);
    co_await tasks.ToMain(timing, std::move(cancellationToken));
    co_return palms;
}

}  // namespace facehand
