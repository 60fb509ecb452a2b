// The video classification demo screen: the top classes of the stream as text, and a reset of
// the model's memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ml/base_image_model.h"
#include "platform/scene/component.h"
#include "platform/ui/text.h"
#include "vision/video_classification.h"

namespace vision {

/// Controller of the video classification screen. `Invoke` and `ResetStates` are public
/// handlers that the scene connects to the camera's frames and to a reset control. A model
/// file that is missing or cannot be used leaves the reason in `resultLabel` (naming the file
/// expected) and the handlers do nothing.
class VideoClassificationSample : public platform::Component {
public:
    VideoClassification::Options options;
    platform::ui::Text* resultLabel = nullptr;
    int resultCount = 3;

    explicit VideoClassificationSample(ml::ImageModelServices models) : models_(models) {}

    /// Classifies one frame and shows the top `resultCount` classes.
    void Invoke(platform::gfx::TextureHandle texture);
    /// Logs "Reset states" and zeroes the model's memory.
    void ResetStates();

    /// "TOP {n} CLASSES:" then one line "{percent}% : {name}" per class of the first `count`
    /// (the percentage truncated to an integer).
    static std::string FormatResults(const std::vector<VideoClassification::Category>& categories,
            int count, const VideoClassification& classification);

    const VideoClassification* classification() const { return classification_.get(); }

protected:
    void Start() override;
    void OnDestroy() override { classification_.reset(); }

private:
    ml::ImageModelServices models_;
    std::unique_ptr<VideoClassification> classification_;
};

}  // namespace vision
