// The object detection demo screen: up to ten labelled frames over the camera picture.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ml/camera_sample.h"
#include "platform/files.h"
#include "platform/scene/component.h"
#include "platform/scene/game_object.h"
#include "platform/ui/graphic.h"
#include "platform/ui/text.h"
#include "vision/label_map.h"
#include "vision/ssd.h"

namespace vision {

/// Controller of the object detection screen. When it starts it makes ten frames from
/// `framePrefab` under `frameContainer` and splits `labelMap` into lines (without a label map
/// the one zipped into the model file is read). On every camera frame it runs the detector and
/// places frame i on slot i: hidden below `scoreThreshold`, else labelled "{0} : {1}%" and
/// sized as the box within the container (its upper-left corner measured from the container's
/// centre).
///
/// Threading: main thread. A model that cannot be loaded is logged at error level and the
/// screen carries on without it.
class SsdSample : public platform::Component {
public:
    SsdSample(ml::CameraSampleContext context, platform::Files& files)
            : context_(std::move(context)), files_(files) {}

    SSD::Options options;
    platform::RectTransform* frameContainer = nullptr;
    /// A template with a Text; its anchors and pivot put the anchored position at its
    /// upper-left corner.
    platform::GameObject* framePrefab = nullptr;
    float scoreThreshold = 0.5f;
    std::string labelMap;
    platform::ui::RawImage* cameraView = nullptr;

    void OnTextureUpdate(platform::gfx::TextureHandle texture);
    std::string GetLabelName(int id) const { return vision::GetLabelName(labels_, id); }
    void SetFrame(platform::ui::Text& frame, const SSD::Result& result, platform::Vector2 size);

    const std::array<platform::ui::Text*, SSD::MAX_DETECTION>& frames() const { return frames_; }

protected:
    void Start() override;
    void OnDestroy() override;

private:
    ml::CameraSampleContext context_;
    platform::Files& files_;
    std::unique_ptr<SSD> ssd_;
    std::array<platform::ui::Text*, SSD::MAX_DETECTION> frames_{};
    std::vector<std::string> labels_;
    platform::ListenerId listener_{};
};

}  // namespace vision
