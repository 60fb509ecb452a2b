// The hand tracking demo screen: palms, the hand crop and the 21 joints over the camera picture,
// optionally computed off the main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "facehand/hand_landmark_detect.h"
#include "facehand/palm_detect.h"
#include "ml/camera_sample.h"
#include "platform/gfx/primitive_drawer.h"
#include "platform/scene/component.h"
#include "platform/tasks.h"
#include "platform/ui/graphic.h"

namespace facehand {

/// Controller of the hand tracking screen. On every camera frame it finds palms (0.7, 0.3) and
/// runs the hand landmarks on the best one (its crop shown in `debugPalmView`); with
/// `runBackground` both run as one async pass (interpreters on workers), at most one pass at a
/// time: frames arriving while a pass is pending are dropped. Every frame it draws the palms in
/// green, and, for a hand scoring above 0.2, the crop outline in red and the joints as blue
/// cubes joined by lines (ml::ViewRect sizes).
///
/// Threading: main thread; the passes' model work on workers. A pass still in flight when the
/// screen is destroyed ends at its next switch back (the screen's cancellation token). A model
/// that cannot be loaded is logged at error level and the screen carries on without it.
class HandTrackingSample : public platform::Component {
public:
    explicit HandTrackingSample(ml::CameraSampleContext context) : context_(std::move(context)) {}

    std::string palmModelFile = "coco_ssd_mobilenet_quant.tflite";
    std::string landmarkModelFile = "coco_ssd_mobilenet_quant.tflite";
    platform::ui::RawImage* cameraView = nullptr;
    platform::ui::RawImage* debugPalmView = nullptr;
    bool runBackground = false;

    void OnTextureUpdate(platform::gfx::TextureHandle texture);
    void Invoke(platform::gfx::TextureHandle texture);
    platform::Task<bool> InvokeAsync(platform::gfx::TextureHandle texture);
    void DrawFrames(const std::vector<PalmDetect::Result>& palms);
    void DrawCropMatrix(const platform::Matrix4x4& matrix);
    void DrawJoints(const std::vector<platform::Vector3>& joints);

    const std::vector<PalmDetect::Result>& palmResults() const { return palmResults_; }
    const HandLandmarkDetect::Result* landmarkResult() const { return landmarkResult_; }
    /// Passes started and camera frames dropped while one was pending.
    long passes() const { return passes_; }
    long droppedFrames() const { return dropped_; }

protected:
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    ml::CameraSampleContext context_;
    std::unique_ptr<PalmDetect> palmDetect_;
    std::unique_ptr<HandLandmarkDetect> landmarkDetect_;
    std::unique_ptr<platform::gfx::PrimitiveDrawer> draw_;
    std::vector<PalmDetect::Result> palmResults_;
    const HandLandmarkDetect::Result* landmarkResult_ = nullptr;
    std::vector<platform::Vector3> worldJoints_;
    ml::ViewRect rtCorners_;
    platform::TaskHandle<bool> task_;
    long passes_ = 0;
    long dropped_ = 0;
    platform::ListenerId listener_{};
};

}  // namespace facehand
