// The hand tracking demo screen.
#include "facehand/hand_tracking_sample.h"

#include <exception>

#include "platform/log.h"

namespace facehand {

namespace {

// Shows palm and hand landmark detection over a live camera view. Start loads both models and then
// subscribes to camera frames; each frame leads to a direct run or, in background mode, to at most
// one pending pass. Both routes leave their results in the same members, and Update draws from
// these at its own pace, whether or not a new camera frame has come. The corners in rtCorners_ tie
// the two together by turning normalized positions into places on the view.
constexpr platform::Color GREEN{0.0f, 1.0f, 0.0f, 1.0f};
constexpr platform::Color RED{1.0f, 0.0f, 0.0f, 1.0f};
constexpr platform::Color BLUE{0.0f, 0.0f, 1.0f, 1.0f};

}  // namespace

void HandTrackingSample::Start() {
    try {
        palmDetect_ = std::make_unique<PalmDetect>(
                PalmDetect::Options{.modelPath = palmModelFile}, context_.models);
        landmarkDetect_ = std::make_unique<HandLandmarkDetect>(
                HandLandmarkDetect::Options{.modelPath = landmarkModelFile}, context_.models);
    } catch (const std::exception& error) {
        platform::LogError(std::string("hand tracking screen: ") + error.what());
        // The landmark model may be the one that failed, so the palm model is dropped as well.
        // Returning here leaves draw_ null and no listener registered, so Update does nothing and
        // no frames arrive.
        palmDetect_.reset();
        return;
    }
    platform::LogInfo(std::string("landmark dimension: ") +
            (landmarkDetect_->Dim() == HandLandmarkDetect::Dimension::TWO ? "TWO" : "THREE"));
    draw_ = context_.makeDrawer(0);
    // No run has happened yet; the call serves to learn the number of joints, which the landmark
    // model's constructor has already set.
    worldJoints_.assign(landmarkDetect_->GetResult().joints.size(), platform::Vector3(0.0f));
    // Subscribing comes last because the callback uses both models without null checks.
    listener_ = context_.camera.textureUpdated.AddListener(
            [this](platform::gfx::TextureHandle texture) { OnTextureUpdate(texture); });
}

void HandTrackingSample::OnTextureUpdate(platform::gfx::TextureHandle texture) {
    if (!runBackground) {
        Invoke(texture);
        return;
    }
    // Both models keep one set of buffers, so a second pass must not start while one is pending.
    // The frame is dropped and not queued, which keeps the next pass on a current picture.
    if (task_.IsValid() && !task_.IsDone()) {
        ++dropped_;
        return;
    }
    ++passes_;
    task_ = context_.models.Tasks().Start(InvokeAsync(texture), destroyCancellationToken());
}

void HandTrackingSample::Invoke(platform::gfx::TextureHandle texture) {
    palmDetect_->Invoke(texture);
    context_.ShowModelInput(*cameraView, palmDetect_->resizeOptions);
    // Read anew on each run, so the drawing follows the view if it moves or is resized.
    rtCorners_ = ml::ViewRect::Of(*cameraView->gameObject().rectTransform());
    palmResults_ = palmDetect_->GetResults(0.7f, 0.3f);
    // The list is ordered best first, so front() below is the strongest palm.
    if (palmResults_.empty()) return;
    landmarkDetect_->Invoke(texture, palmResults_.front());
    if (debugPalmView) debugPalmView->SetTexture(landmarkDetect_->inputTex());
    // Points into the model's own result, so landmarkDetect_ must outlive its use.
    landmarkResult_ = &landmarkDetect_->GetResult();
}

platform::Task<bool> HandTrackingSample::InvokeAsync(platform::gfx::TextureHandle texture) {
    const platform::CancellationToken token = destroyCancellationToken();
    palmResults_ = co_await palmDetect_->InvokeAsync(texture, context_.models.Tasks(), token);
    context_.ShowModelInput(*cameraView, palmDetect_->resizeOptions);
    rtCorners_ = ml::ViewRect::Of(*cameraView->gameObject().rectTransform());
    // False tells the task's owner that the pass ended without a palm and the landmark model was
    // not run.
    if (palmResults_.empty()) co_return false;
    const PalmDetect::Result palm = palmResults_.front();
    landmarkResult_ =
            co_await landmarkDetect_->InvokeAsync(texture, palm, context_.models.Tasks(), token);
    if (debugPalmView) debugPalmView->SetTexture(landmarkDetect_->inputTex());
    co_return true;
}

void HandTrackingSample::Update() {
    if (!draw_) return;
    if (!palmResults_.empty()) DrawFrames(palmResults_);
    if (landmarkResult_ && landmarkResult_->score > 0.2f) {
        DrawCropMatrix(landmarkDetect_->CropMatrix());
        DrawJoints(landmarkResult_->joints);
    }
    draw_->Apply();
}

void HandTrackingSample::DrawFrames(const std::vector<PalmDetect::Result>& palms) {
    const float unit = rtCorners_.unit();
    draw_->color = GREEN;
    for (const PalmDetect::Result& palm : palms) {
        draw_->Rect(rtCorners_.MapImageRect(palm.rect), 0.02f * unit, rtCorners_.min.z);
        for (const platform::Vector2& p : palm.keypoints) {
            // Map takes viewport coordinates, while keypoints count y downwards: a keypoint at y
            // 0.2 is drawn at height 0.8. MapImageRect above takes the image rectangle as it is.
            draw_->Point(rtCorners_.Map(p.x, 1.0f - p.y, rtCorners_.min.z), 0.05f * unit);
        }
    }
}

void HandTrackingSample::DrawCropMatrix(const platform::Matrix4x4& matrix) {
    draw_->color = RED;
    const platform::Matrix4x4 inverse = glm::inverse(matrix);
    const platform::Vector3 min = rtCorners_.min, max = rtCorners_.max;
    platform::Vector3 corners[4];
    // The corners of the crop's unit square, in order round its edge so that the quad does not
    // cross itself. The inverse matrix takes them to the viewport, and the view's corners then
    // scale them: x 0.25 on a view from −2 with width 4 lands at −1.
    const platform::Vector3 crop[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int i = 0; i < 4; ++i) {
        const platform::Vector3 p(inverse * platform::Vector4(crop[i], 1.0f));
        corners[i] = {min.x + rtCorners_.width() * p.x, min.y + rtCorners_.height() * p.y,
                min.z + (max.z - min.z) * p.z};
    }
    draw_->Quad(corners[0], corners[1], corners[2], corners[3], 0.02f * rtCorners_.unit());
}

void HandTrackingSample::DrawJoints(const std::vector<platform::Vector3>& joints) {
    draw_->color = BLUE;
    const platform::Vector3 min = rtCorners_.min, max = rtCorners_.max;
    const float unit = rtCorners_.unit();
    // Bounded by both lists, so a longer joint list cannot write past worldJoints_.
    for (std::size_t i = 0; i < joints.size() && i < worldJoints_.size(); ++i) {
        const platform::Vector3& p = joints[i];
        const platform::Vector3 xy = rtCorners_.Map(p.x, p.y, 0.0f);
        // Depth is scaled by the view's width and centred on 0.5: with width 4 and a view flat at
        // z 0, p.z 0.5 gives 0 and p.z 0 gives −2. The clamp limits just the part that follows a
        // tilted view.
        worldJoints_[i] = {xy.x, xy.y,
                rtCorners_.width() * (p.z - 0.5f) + min.z +
                        (max.z - min.z) * std::clamp(p.z, 0.0f, 1.0f)};
        draw_->Cube(worldJoints_[i], 0.1f * unit);
    }
    const auto& bones = HandLandmarkDetect::CONNECTIONS;
    // Steps through the flat list two entries at a time, joining positions that the loop above has
    // just filled.
    for (std::size_t b = 0; b + 1 < bones.size(); b += 2) {
        const auto a = static_cast<std::size_t>(bones[b]),
                   c = static_cast<std::size_t>(bones[b + 1]);
        if (a < worldJoints_.size() && c < worldJoints_.size()) {
            draw_->Line3D(worldJoints_[a], worldJoints_[c], 0.05f * unit);
        }
    }
}

void HandTrackingSample::OnDestroy() {
    // Unsubscribes first, so that no camera frame reaches a disposed model. The null checks cover
    // a Start that gave up early.
    if (listener_) context_.camera.textureUpdated.RemoveListener(listener_);
    if (palmDetect_) palmDetect_->Dispose();
    if (landmarkDetect_) landmarkDetect_->Dispose();
    if (draw_) draw_->Dispose();
}

}  // namespace facehand
