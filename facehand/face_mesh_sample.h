// The face mesh demo screen: one face's 468-point mesh rendered over the camera picture with the
// canonical texture coordinates, tracked from frame to frame.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "facehand/face_detect.h"
#include "facehand/face_mesh.h"
#include "ml/camera_sample.h"
#include "platform/gfx/graphics_types.h"
#include "platform/gfx/primitive_drawer.h"
#include "platform/gfx/render_device.h"
#include "platform/scene/component.h"
#include "platform/ui/graphic.h"

namespace facehand {

/// Controller of the face mesh screen. It detects a face (0.7, 0.3; the best one), runs the
/// face mesh on its crop (shown in `croppedView`) and, with `useLandmarkToDetection`, crops the
/// next frame from the mesh itself until the mesh score drops below 0.5. Every frame it draws
/// the detection in blue and the 468 points in green (ml::ViewRect sizes) and moves the
/// vertices of the child "Face" (a mesh renderer with `faceMaterial`, vertex i = landmark i,
/// texture coordinates of FaceMeshBuilder::UV) onto them.
///
/// Threading: main thread. `render` makes and updates the face's mesh and must outlive the
/// screen. A model that cannot be loaded is logged at error level and the screen carries on
/// without it.
class FaceMeshSample : public platform::Component {
public:
    FaceMeshSample(ml::CameraSampleContext context, platform::gfx::RenderDevice& render)
            : context_(std::move(context)), render_(render) {}

    std::string faceModelFile = "coco_ssd_mobilenet_quant.tflite";
    std::string faceMeshModelFile = "coco_ssd_mobilenet_quant.tflite";
    bool useLandmarkToDetection = true;
    platform::ui::RawImage* cameraView = nullptr;
    platform::ui::RawImage* croppedView = nullptr;
    platform::gfx::MaterialHandle faceMaterial;

    void OnTextureUpdate(platform::gfx::TextureHandle texture);
    void DrawResults(const FaceDetect::Result* detection, const FaceMesh::Result* mesh);

    const std::optional<FaceDetect::Result>& detectionResult() const { return detectionResult_; }
    const FaceMesh::Result* meshResult() const { return meshResult_; }
    /// The mesh vertices in world space (the face's mesh data).
    const platform::gfx::MeshData& faceMesh() const { return meshData_; }
    /// Frames on which the detector ran.
    long detections() const { return detections_; }

protected:
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    ml::CameraSampleContext context_;
    platform::gfx::RenderDevice& render_;
    std::unique_ptr<FaceDetect> faceDetect_;
    std::unique_ptr<FaceMesh> faceMesh_;
    std::unique_ptr<platform::gfx::PrimitiveDrawer> draw_;
    platform::gfx::MeshData meshData_;
    platform::gfx::MeshHandle meshHandle_;
    std::vector<platform::Vector3> faceKeypoints_;
    std::optional<FaceDetect::Result> detectionResult_;
    const FaceMesh::Result* meshResult_ = nullptr;
    ml::ViewRect rtCorners_;
    long detections_ = 0;
    platform::ListenerId listener_{};
};

}  // namespace facehand
