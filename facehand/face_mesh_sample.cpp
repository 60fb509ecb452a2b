// The face mesh demo screen.
#include "facehand/face_mesh_sample.h"

#include <exception>

#include "facehand/face_mesh_builder.h"
#include "platform/log.h"
#include "platform/scene/mesh_renderer.h"
#include "platform/scene/scene_manager.h"

namespace facehand {

namespace {

// Follows one face through the camera pictures and draws its mesh over the view. Each new texture
// goes to OnTextureUpdate, which takes a face region from the detector or from the previous mesh
// and runs the mesh model on it. Update draws the latest outcome and moves the rendered vertices.
// The two share detectionResult_: while it is empty, the next texture goes through the detector.
constexpr platform::Color BLUE{0.0f, 0.0f, 1.0f, 1.0f};
constexpr platform::Color GREEN{0.0f, 1.0f, 0.0f, 1.0f};

}  // namespace

// The listener is added last, once everything its callback uses exists. If a model fails to load,
// none of the later steps happen: no texture arrives, and without a drawer DrawResults returns at
// once.
void FaceMeshSample::Start() {
    try {
        faceDetect_ = std::make_unique<FaceDetect>(
                FaceDetect::Options{.modelPath = faceModelFile}, context_.models);
        faceMesh_ = std::make_unique<FaceMesh>(
                FaceMesh::Options{.modelPath = faceMeshModelFile}, context_.models);
    } catch (const std::exception& error) {
        platform::LogError(std::string("face mesh screen: ") + error.what());
        // The detector may already exist when the mesh model fails, so it is dropped too.
        faceDetect_.reset();
        return;
    }
    draw_ = context_.makeDrawer(gameObject().layer());
    auto& face = gameObject().sceneManager().CreateObject("Face", &transform());
    face.SetLayer(gameObject().layer());
    meshData_ = FaceMeshBuilder::CreateMesh();
    meshHandle_ = render_.CreateMesh(meshData_);
    auto& renderer = face.AddComponent<platform::MeshRenderer>();
    renderer.mesh = meshHandle_;
    renderer.material = faceMaterial;
    faceKeypoints_.assign(FaceMesh::KEYPOINT_COUNT, platform::Vector3(0.0f));
    listener_ = context_.camera.textureUpdated.AddListener(
            [this](platform::gfx::TextureHandle texture) { OnTextureUpdate(texture); });
}

void FaceMeshSample::OnTextureUpdate(platform::gfx::TextureHandle texture) {
    // With tracking off the detector runs on every texture; with it on, only while there is no
    // region to follow.
    if (!detectionResult_ || !useLandmarkToDetection) {
        ++detections_;
        faceDetect_->Invoke(texture);
        context_.ShowModelInput(*cameraView, faceDetect_->resizeOptions);
        const std::vector<FaceDetect::Result>& faces = faceDetect_->GetResults(0.7f, 0.3f);
        // Cleared first, so that a picture without faces leaves no old region behind and the next
        // texture is searched again.
        detectionResult_.reset();
        if (faces.empty()) return;
        detectionResult_ = faces.front();
    }
    faceMesh_->Invoke(texture, *detectionResult_);
    if (croppedView) croppedView->SetTexture(faceMesh_->inputTex());
    FaceMesh::Result& mesh = faceMesh_->GetResult();
    // Points at the one result inside faceMesh_, which the next run overwrites; it is not a copy.
    meshResult_ = &mesh;
    // A weak score drops the region before any flip, so the keypoints keep y up. DrawResults
    // recognises this case by the missing detection.
    if (mesh.score < 0.5f) {
        detectionResult_.reset();
    } else if (useLandmarkToDetection) {
        detectionResult_ = FaceMesh::LandmarkToDetection(mesh);
    }
}

void FaceMeshSample::Update() {
    DrawResults(detectionResult_ ? &*detectionResult_ : nullptr, meshResult_);
}

void FaceMeshSample::DrawResults(
        const FaceDetect::Result* detection, const FaceMesh::Result* mesh) {
    if (!draw_) return;
    rtCorners_ = ml::ViewRect::Of(*cameraView->gameObject().rectTransform());
    const float unit = rtCorners_.unit();
    if (detection) {
        draw_->color = BLUE;
        draw_->Rect(rtCorners_.MapImageRect(detection->rect), 0.05f * unit, 0.0f);
        for (const platform::Vector2& p : detection->keypoints) {
            // Detection keypoints have y down in image coordinates, while Map is given y up.
            draw_->Point(rtCorners_.Map(p.x, 1.0f - p.y, rtCorners_.min.z), 0.1f * unit);
        }
    }
    if (!mesh) {
        // The detection drawn above still has to be applied when there is no mesh yet.
        draw_->Apply();
        return;
    }
    // One batch per frame: the detection and the mesh points are applied together. The mesh's
    // keypoints are in image coordinates here (LandmarkToDetection flipped them),
    // unless tracking is off.
    const bool flipped = useLandmarkToDetection && detection;
    draw_->color = GREEN;
    for (std::size_t i = 0; i < mesh->keypoints.size(); ++i) {
        const platform::Vector3& k = mesh->keypoints[i];
        const platform::Vector3 p = rtCorners_.Map(k.x, flipped ? 1.0f - k.y : k.y, 0.0f);
        // Depth is scaled by half the view's width: with a width of 4, a z of 0.1 becomes 0.2.
        faceKeypoints_[i] = {p.x, p.y, rtCorners_.width() * 0.5f * k.z};
        draw_->Point(faceKeypoints_[i], 0.05f * unit);
    }
    draw_->Apply();
    FaceMeshBuilder::UpdateMesh(meshData_, faceKeypoints_);
    render_.UpdateMesh(meshHandle_, meshData_);
}

void FaceMeshSample::OnDestroy() {
    // Removed before the models are disposed, so that no texture reaches them afterwards. The
    // checks here cover a Start that stopped early.
    if (listener_) context_.camera.textureUpdated.RemoveListener(listener_);
    if (faceDetect_) faceDetect_->Dispose();
    if (faceMesh_) faceMesh_->Dispose();
    if (draw_) draw_->Dispose();
    if (meshHandle_.valid()) render_.DestroyMesh(meshHandle_);
}

}  // namespace facehand
