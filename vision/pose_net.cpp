// PoseNet: sigmoid, arg-max over the heatmap and the offset refinement.
#include "vision/pose_net.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "vision/tensor_output.h"

namespace vision {

// The sigmoid is increasing, so the best cell stays the best one; it only turns the score into a
// confidence, with a logit of 0 becoming 0.5.
void PoseNetDecoder::ApplySigmoid(std::vector<float>& values) {
    for (float& x : values) x = 1.0f / (std::exp(-x) + 1.0f);
}

// The keypoint channels of one cell lie side by side, so a single walk over the grid keeps a
// running best for all keypoints at once.
void PoseNetDecoder::ArgMax2D(const std::vector<float>& scores, int height, int width,
        int keypoints, std::vector<ArgMaxResult>& out) {
    // Starting from the lowest float rather than 0 lets negative scores win too, so the search
    // also works on raw logits.
    out.assign(static_cast<std::size_t>(keypoints),
            ArgMaxResult{0, 0, std::numeric_limits<float>::lowest()});
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float* cell = scores.data() +
                    (static_cast<std::size_t>(y) * width + x) * static_cast<std::size_t>(keypoints);
            for (int k = 0; k < keypoints; ++k) {
                if (cell[k] > out[k].score) out[k] = {x, y, cell[k]};
            }
        }
    }
}

void PoseNetDecoder::Decode(std::vector<float>& heatmaps, const std::vector<float>& offsets,
        int height, int width, int inputWidth, int inputHeight) {
    ApplySigmoid(heatmaps);
    ArgMax2D(heatmaps, height, width, BODY_PART_COUNT, argMaxResults_);
    const auto inW = static_cast<float>(inputWidth);
    const auto inH = static_cast<float>(inputHeight);
    // A grid of one column would divide by zero. Its only index is 0, so a divisor of 1 puts the
    // cell at position 0.
    const float columns = width > 1 ? static_cast<float>(width - 1) : 1.0f;
    const float rows = height > 1 ? static_cast<float>(height - 1) : 1.0f;
    for (int i = 0; i < BODY_PART_COUNT; ++i) {
        const ArgMaxResult& best = argMaxResults_[i];
        // Each cell holds 34 offsets, the 17 for y before the 17 for x, hence the added
        // BODY_PART_COUNT for x below.
        const float* cell = offsets.data() +
                (static_cast<std::size_t>(best.y) * width + best.x) * (2 * BODY_PART_COUNT);
        // With 23 columns and an input width of 353, column 11 lies at 11 / 22 × 353 = 176.5; an
        // offset of 8 gives 184.5 / 353 ≈ 0.523. Nothing is clamped, so an offset of -5 at column
        // 0 yields a slightly negative fraction.
        const float x =
                (cell[BODY_PART_COUNT + i] + static_cast<float>(best.x) / columns * inW) / inW;
        const float y = (cell[i] + static_cast<float>(best.y) / rows * inH) / inH;
        // The array index equals the body part, which lets drawing code look up joints by
        // BodyPart.
        results_[i] = {static_cast<BodyPart>(i), best.score, x, y};
    }
}

template <typename T>
BasicPoseNet<T>::BasicPoseNet(const std::string& modelPath, const ml::ImageModelServices& services)
        : ml::BaseImageModel<T>(modelPath, platform::Accelerator::GPU, services) {
    const std::vector<int> heatmap = OutputShape(*this->interpreter, 0, 4);
    const std::vector<int> offsets = OutputShape(*this->interpreter, 1, 4);
    height_ = heatmap[1];
    width_ = heatmap[2];
    // The buffer sizes below are products of these dimensions, so zero or negative ones have to be
    // refused first. Equal grids let one cell index serve both outputs.
    if (heatmap[3] != BODY_PART_COUNT || offsets[1] != height_ || offsets[2] != width_ ||
            offsets[3] != 2 * BODY_PART_COUNT || width_ < 1 || height_ < 1) {
        throw std::invalid_argument(modelPath +
                ": heatmaps [1, H, W, 17] and offsets "
                "[1, H, W, 34] are expected");
    }
    outputs0_.assign(static_cast<std::size_t>(height_) * width_ * BODY_PART_COUNT, 0.0f);
    // Two offsets per heatmap value: a 23 × 31 grid has 12121 heatmap values and 24242 offsets.
    outputs1_.assign(outputs0_.size() * 2, 0.0f);
}

template <typename T>
void BasicPoseNet<T>::Invoke(platform::gfx::TextureHandle inputTex) {
    this->ToTensor(inputTex);
    Run();
}

template <typename T>
platform::Task<const std::array<PoseNetDecoder::Result, BODY_PART_COUNT>*>
BasicPoseNet<T>::InvokeAsync(platform::gfx::TextureHandle inputTex, platform::TaskScheduler& tasks,
        platform::CancellationToken cancellationToken, platform::FramePhase timing) {
    co_await this->ToTensorAsync(inputTex);
    co_await tasks.ToWorker();
    Run();
    // Decoding is done here, while still on the worker. The pointer refers to the array inside
    // decoder_, so it is valid only as long as the model lives and the next decode overwrites its
    // contents.
    const auto* results = &GetResults();
    co_await tasks.ToMain(timing, std::move(cancellationToken));
    co_return results;
}

// Expects input0 to be filled by ToTensor or ToTensorAsync. The heatmaps are left as logits, which
// GetResults then decodes.
template <typename T>
void BasicPoseNet<T>::Run() {
    this->interpreter->template SetInputTensorData<T>(0, this->input0);
    this->interpreter->Invoke();
    ReadOutputAsFloats(*this->interpreter, 0, outputs0_);
    ReadOutputAsFloats(*this->interpreter, 1, outputs1_);
}

template <typename T>
const std::array<PoseNetDecoder::Result, BODY_PART_COUNT>& BasicPoseNet<T>::GetResults() {
    // Decode takes the grid as height, width but the input as width, height. All four are ints, so
    // a swap would compile unnoticed.
    decoder_.Decode(outputs0_, outputs1_, height_, width_, this->width(), this->height());
    return decoder_.results();
}

template class BasicPoseNet<float>;
template class BasicPoseNet<std::uint8_t>;

}  // namespace vision
