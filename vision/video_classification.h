// Streaming video action classification: one camera frame per call through the model's
// "serving_default" signature, its memory of earlier frames carried in state tensors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ml/base_image_model.h"
#include "ml/resize_options.h"
#include "platform/image_to_tensor_converter.h"
#include "platform/inference.h"

namespace vision {

/// Classifies the action in a stream of frames.
///
/// The signature's "image" input is [1, 1, H, W, C] float (pixel / 255); every other input is
/// a state (float32 or int32), zero at first. Each Invoke feeds the frame and the states, runs
/// the signature and reads "logits" and every output named like a state back into that state,
/// so the next call continues from there. Any other output is logged ("<name> is not found in
/// output signature") and skipped.
///
/// Threading: main thread; one Invoke at a time (the states are exchanged in place).
/// Construction throws what the runtime throws for a missing model or signature
/// (platform::FileError, platform::ModelError, std::out_of_range), std::invalid_argument for
/// an unknown accelerator, an "image" input that is not [1, 1, H, W, 1 ... 4] float, a
/// missing "logits" output or a state of another element type.
///
///     vision::VideoClassification classify({.modelPath = "movinet_a0_stream.tflite",
///                                           .labels = labelText});
///     classify.Invoke(cameraTexture);
///     const auto& top = classify.GetResults();  // best first
///     std::string name = classify.GetLabel(top[0].label);
class VideoClassification {
public:
    static constexpr const char* SIGNATURE_KEY = "serving_default";
    static constexpr const char* IMAGE_INPUT_NAME = "image";
    static constexpr const char* LOGITS_OUTPUT_NAME = "logits";
    static constexpr int LABEL_COUNT = 600;

    struct Options {
        std::string modelPath;
        ml::AspectMode aspectMode = ml::AspectMode::Fill;
        platform::Accelerator accelerator = platform::Accelerator::XNNPACK;
        /// The class names, one per line.
        std::string labels;
    };

    struct Category {
        int label = 0;
        float score = 0.0f;
        /// Higher score first: −1 when this score is greater, else 1 (never 0).
        int CompareTo(const Category& other) const { return score > other.score ? -1 : 1; }
    };

    /// One state tensor: its name and value as raw elements.
    struct State {
        std::string name;
        platform::TensorElementType type = platform::TensorElementType::FLOAT32;
        std::vector<std::byte> bytes;
    };

    VideoClassification(const Options& options, const ml::ImageModelServices& services);
    ~VideoClassification();
    VideoClassification(const VideoClassification&) = delete;
    VideoClassification& operator=(const VideoClassification&) = delete;

    /// Runs the model on one frame and updates the states.
    void Invoke(platform::gfx::TextureHandle inputTex);
    /// Every class with its probability (softmax of the logits), highest first; equal scores
    /// keep ascending class order. The same array every call.
    const std::vector<Category>& GetResults();
    /// Line `index` of the label text; the index as text when there is no such line.
    std::string GetLabel(int index) const;
    /// Sets every state to zero.
    void ResetStates();

    /// A zero-filled buffer for a tensor (product of the dimensions, 1 for a scalar);
    /// std::invalid_argument for a type other than float32 and int32.
    static State ToArray(const platform::TensorInfo& info);
    /// Softmax of `logits` into `categories` (resized), sorted as GetResults.
    static void Rank(const std::vector<float>& logits, std::vector<Category>& categories);

    const std::vector<State>& states() const { return states_; }
    const ml::ResizeOptions& resizeOptions() const { return resizeOptions_; }
    const std::vector<std::string>& labels() const { return labels_; }

    /// Releases the runner and the converter; safe twice.
    void Dispose() noexcept;

private:
    void ToTensor(platform::gfx::TextureHandle inputTex);

    platform::gfx::TextureDevice& textures_;
    std::unique_ptr<platform::SignatureRunner> runner_;
    std::unique_ptr<platform::ImageToTensorConverter> tex2tensor_;
    std::vector<State> states_;
    std::vector<float> inputTensor_;
    std::vector<float> logitsTensor_;
    std::vector<Category> categories_;
    std::vector<std::string> labels_;
    ml::ResizeOptions resizeOptions_;
    int channels_ = 3;
};

}  // namespace vision
