// The face detection demo screen.
#include "facehand/face_detection_sample.h"

#include <exception>

#include "platform/log.h"

namespace facehand {

namespace {

// Detects faces in each camera picture and draws their boxes and keypoints over the view. Start
// creates the detector and subscribes to the camera, OnTextureUpdate refreshes the results and
// view corners, and DrawResults uses both.
constexpr platform::Color BLUE{0.0f, 0.0f, 1.0f, 1.0f};

}  // namespace

void FaceDetectionSample::Start() {
    try {
        faceDetect_ = std::make_unique<FaceDetect>(
                FaceDetect::Options{.modelPath = faceModelFile}, context_.models);
    } catch (const std::exception& error) {
        platform::LogError(std::string("face detection screen: ") + error.what());
        // Leaves the drawer and listener unset, so DrawResults returns early and no pictures
        // arrive.
        return;
    }
    draw_ = context_.makeDrawer(gameObject().layer());
    // Subscribed last, because the callback uses the detector without a null check.
    listener_ = context_.camera.textureUpdated.AddListener(
            [this](platform::gfx::TextureHandle texture) { OnTextureUpdate(texture); });
}

void FaceDetectionSample::OnTextureUpdate(platform::gfx::TextureHandle texture) {
    faceDetect_->Invoke(texture);
    context_.ShowModelInput(*cameraView, faceDetect_->resizeOptions);
    rtCorners_ = ml::ViewRect::Of(*cameraView->gameObject().rectTransform());
    // Points into the detector's own list, which the next call refills.
    results_ = &faceDetect_->GetResults(0.7f, 0.3f);
}

void FaceDetectionSample::DrawResults(const std::vector<FaceDetect::Result>* results) {
    if (!results || results->empty() || !draw_) return;
    draw_->color = BLUE;
    for (const FaceDetect::Result& face : *results) {
        draw_->Rect(rtCorners_.MapImageRect(face.rect), 0.05f * rtCorners_.unit(), 0.0f);
        for (const platform::Vector2& p : face.keypoints) {
            // Keypoints have y down, so 0.25 from the top becomes 0.75 here.
            draw_->Point(
                    rtCorners_.Map(p.x, 1.0f - p.y, rtCorners_.min.z), 0.1f * rtCorners_.unit());
        }
    }
    draw_->Apply();
}

void FaceDetectionSample::OnDestroy() {
    // Unsubscribing comes first, so that no picture reaches a disposed detector, whose Invoke
    // throws. The checks cover a Start that failed.
    if (listener_) context_.camera.textureUpdated.RemoveListener(listener_);
    if (faceDetect_) faceDetect_->Dispose();
    if (draw_) draw_->Dispose();
}

}  // namespace facehand
