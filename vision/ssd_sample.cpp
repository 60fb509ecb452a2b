// The object detection demo screen.
#include "vision/ssd_sample.h"

#include <exception>

#include "platform/log.h"
#include "platform/scene/scene_manager.h"
#include "vision/label_map.h"

namespace vision {

// Shows detections as a fixed pool of labelled frames that are moved and hidden instead of being
// created per picture. Start loads the model and the labels, then instantiates the frames, and
// subscribes to the camera last, so the handler finds everything in place. Each camera picture
// runs the detector, and SetFrame applies result i to frame i.
void SsdSample::Start() {
    try {
        ssd_ = std::make_unique<SSD>(options, context_.models);
        labels_ = labelMap.empty() ? ReadModelLabelMap(files_.ReadBytes(
                                             files_.StreamingAssetsPath() / options.modelPath))
                                   : SplitLabelMap(labelMap);
    } catch (const std::exception& error) {
        platform::LogError(std::string("object detection screen: ") + error.what());
        // Reading the labels can throw after the model was built, so the model is dropped too.
        // Returning here leaves the screen without frames or a listener.
        ssd_.reset();
        return;
    }
    for (auto& frame : frames_) {
        auto& copy = gameObject().sceneManager().Instantiate(*framePrefab, frameContainer);
        copy.transform().SetLocalPosition(platform::Vector3(0.0f));
        frame = copy.GetComponent<platform::ui::Text>();
        copy.SetActive(false);
    }
    listener_ = context_.camera.textureUpdated.AddListener(
            [this](platform::gfx::TextureHandle texture) { OnTextureUpdate(texture); });
}

void SsdSample::OnTextureUpdate(platform::gfx::TextureHandle texture) {
    ssd_->Invoke(texture);
    if (cameraView) context_.ShowModelInput(*cameraView, ssd_->resizeOptions);
    const std::array<SSD::Result, SSD::MAX_DETECTION>& results = ssd_->GetResults();
    // Read on each picture, so frames follow a container that changes size.
    const platform::Vector2 size = frameContainer->rect().size();
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (frames_[i]) SetFrame(*frames_[i], results[i], size);
    }
}

void SsdSample::SetFrame(
        platform::ui::Text& frame, const SSD::Result& result, platform::Vector2 size) {
    if (result.score < scoreThreshold) {
        frame.gameObject().SetActive(false);
        return;
    }
    frame.gameObject().SetActive(true);
    frame.SetText(FormatDetectionLabel(GetLabelName(result.classID), result.score));
    platform::RectTransform& rect = *frame.gameObject().rectTransform();
    // Shifts the origin from the container's lower-left corner to its centre. In a 400 by 300
    // container, x 0.1 and y 0.8 give (40 - 200, 240 - 150) = (-160, 90).
    rect.SetAnchoredPosition(
            {size.x * result.rect.x - size.x * 0.5f, size.y * result.rect.y - size.y * 0.5f});
    rect.SetSizeDelta({size.x * result.rect.width, size.y * result.rect.height});
}

void SsdSample::OnDestroy() {
    // The listener goes first because its handler uses ssd_; after a failed Start both checks
    // skip.
    if (listener_) context_.camera.textureUpdated.RemoveListener(listener_);
    if (ssd_) ssd_->Dispose();
}

}  // namespace vision
