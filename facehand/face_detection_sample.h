// The face detection demo screen: faces and their six keypoints over the camera picture.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "facehand/face_detect.h"
#include "ml/camera_sample.h"
#include "platform/gfx/primitive_drawer.h"
#include "platform/scene/component.h"
#include "platform/ui/graphic.h"

namespace facehand {

/// Controller of the face detection screen. On every camera frame it runs the detector
/// (0.7, 0.3) and shows the picture as the detector saw it in `cameraView`;
/// every frame it draws the last faces in blue: boxes (0.05 view units thick) and keypoints
/// (points of 0.1), mapped onto the view's world rectangle (ml::ViewRect).
///
/// Threading: main thread. A model that cannot be loaded is logged at error level and the
/// screen carries on without it.
class FaceDetectionSample : public platform::Component {
public:
    explicit FaceDetectionSample(ml::CameraSampleContext context) : context_(std::move(context)) {}

    std::string faceModelFile = "coco_ssd_mobilenet_quant.tflite";
    platform::ui::RawImage* cameraView = nullptr;

    void OnTextureUpdate(platform::gfx::TextureHandle texture);
    /// Draws `results` (nothing for none or an empty list).
    void DrawResults(const std::vector<FaceDetect::Result>* results);

    const FaceDetect* faceDetect() const { return faceDetect_.get(); }
    const std::vector<FaceDetect::Result>* results() const { return results_; }

protected:
    void Start() override;
    void Update() override { DrawResults(results_); }
    void OnDestroy() override;

private:
    ml::CameraSampleContext context_;
    std::unique_ptr<FaceDetect> faceDetect_;
    const std::vector<FaceDetect::Result>* results_ = nullptr;
    std::unique_ptr<platform::gfx::PrimitiveDrawer> draw_;
    ml::ViewRect rtCorners_;
    platform::ListenerId listener_{};
};

}  // namespace facehand
