// The video classification demo screen.
#include "vision/video_classification_sample.h"

#include <algorithm>
#include <exception>

#include "platform/log.h"

namespace vision {

// Connects the classifier to a screen: Start loads the model, Invoke shows the ranked classes of a
// frame, and ResetStates clears the memory between streams. The classifier pointer is the shared
// state; it stays null when the file is absent or construction throws, and both handlers test it.
// Errors end up as label text instead of leaving these methods.
void VideoClassificationSample::Start() {
    platform::Files& files = models_.files;
    if (!files.Exists(files.StreamingAssetsPath() / options.modelPath)) {
        if (resultLabel) {
            resultLabel->SetText("Video classification expects\n" +
                    (files.StreamingAssetsPath() / options.modelPath).string());
        }
        return;
    }
    try {
        classification_ = std::make_unique<VideoClassification>(options, models_);
    } catch (const std::exception& error) {
        platform::LogError(std::string("video classification: ") + error.what());
        if (resultLabel) resultLabel->SetText(error.what());
    }
}

std::string VideoClassificationSample::FormatResults(
        const std::vector<VideoClassification::Category>& categories, int count,
        const VideoClassification& classification) {
    std::string text = "TOP " + std::to_string(count) + " CLASSES:\n";
    // A negative count is raised to 0 before the cast, which would otherwise make it a huge size
    // and list every class.
    const auto shown = std::min(categories.size(), static_cast<std::size_t>(std::max(count, 0)));
    for (std::size_t i = 0; i < shown; ++i) {
        // The cast drops the fraction, so a score of 0.999 shows as 99% and 0.004 as 0%.
        const auto percent = static_cast<int>(categories[i].score * 100.0f);
        text += std::to_string(percent) + "% : " + classification.GetLabel(categories[i].label) +
                "\n";
    }
    return text;
}

void VideoClassificationSample::Invoke(platform::gfx::TextureHandle texture) {
    if (!classification_) return;
    try {
        classification_->Invoke(texture);
        const std::string text =
                FormatResults(classification_->GetResults(), resultCount, *classification_);
        if (resultLabel) resultLabel->SetText(text);
    } catch (const std::exception& error) {
        platform::LogError(std::string("video classification: ") + error.what());
        if (resultLabel) resultLabel->SetText(error.what());
    }
}

void VideoClassificationSample::ResetStates() {
    // Logged even when no model is loaded.
    platform::LogInfo("Reset states");
    if (classification_) classification_->ResetStates();
}

}  // namespace vision
