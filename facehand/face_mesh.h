// The face mesh: 468 landmarks of one face from a rotated, enlarged square crop around a face
// detection, mapped back into viewport coordinates of the model input region.
#pragma once

#include <string>
#include <vector>

#include "facehand/face_detect.h"
#include "facehand/face_mesh_refinement.h"
#include "ml/base_image_model.h"
#include "platform/scene/math.h"

namespace facehand {

/// Runs the face landmark model (192 × 192) on one face.
///
/// Output 0 holds 468 × (x, y, z) in model-input pixels (y down), output 1 the face-presence
/// value. A model with attention (refined lips, eyes and irises; seven outputs, among them
/// "output_left_iris" and "output_right_iris") is recognised by its outputs: its mesh and
/// face flag are read by name, and the ten iris points are decoded as well. Its lip and eye
/// outputs refine the mesh: which landmark each of their points replaces (x and y; z stays the
/// mesh's) is read from the model's own operators (see ReadMeshRefinements); a model whose
/// tables cannot be read keeps the plain mesh and says so once at warning level.
///
/// Threading: main thread; the buffers, the crop matrix and the one result are shared
/// between calls. Construction failures throw (a model of another layout: std::invalid_argument,
/// also logged at error level).
///
///     facehand::FaceMesh mesh({}, services);
///     mesh.Invoke(cameraTexture, faces.front());
///     facehand::FaceMesh::Result& landmarks = mesh.GetResult();
///     if (landmarks.score >= 0.5f) facehand::FaceMeshBuilder::UpdateMesh(meshData,
///             landmarks.keypoints);
class FaceMesh : public ml::BaseImageModel<float> {
public:
    static constexpr int KEYPOINT_COUNT = 468;
    /// Points of both irises (five each) of a model with attention.
    static constexpr int IRIS_POINT_COUNT = 10;
    /// Landmark scale: 1 / 192 whatever input size the model reports.
    static constexpr float LANDMARK_SCALE = 0.0052083335f;

    struct Options {
        std::string modelPath = "face_landmark.tflite";
    };

    struct Result {
        /// The face-presence output as the model gives it.
        float score = 0.0f;
        /// x, y in viewport coordinates (y up), z the model's depth through the same transform.
        std::vector<platform::Vector3> keypoints;
        /// Right iris (five points), then left iris; empty unless the model has attention.
        std::vector<platform::Vector3> irises;
    };

    FaceMesh(const Options& options, const ml::ImageModelServices& services);

    /// Always throws NotImplementedError: a face region is needed.
    void Invoke(platform::gfx::TextureHandle inputTex) override;
    /// Crops the region of `face` (rotated by its eyes, `FaceScale`, `FaceShift`), converts it
    /// and runs the model. std::out_of_range for a face with fewer than two keypoints.
    void Invoke(platform::gfx::TextureHandle inputTex, const FaceDetect::Result& face);

    /// Decodes the outputs of the last run into the one result and returns it.
    Result& GetResult();

    /// A face region from `landmark` for the next frame. Flips y of its keypoints in place (so
    /// they are in image coordinates afterwards), takes the square of the smaller extent of
    /// their box about its centre, and the two outer eye corners (33, the subject's right, then
    /// 263) as right and left eye.
    static FaceDetect::Result LandmarkToDetection(Result& landmark);

    /// −atan2(R.y − L.y, R.x − L.x) of the right and left eye, radians.
    static float CalcFaceRotation(const FaceDetect::Result& detection);

    bool hasAttention() const { return attention_; }
    /// The lip and eye refinements read from the model (empty without attention).
    const std::vector<MeshRefinement>& refinements() const { return refinements_; }
    const platform::Matrix4x4& CropMatrix() const { return cropMatrix_; }
    /// Raw outputs of the last run: [468][3] landmarks and the presence value.
    std::vector<float>& output0() { return output0_; }
    std::vector<float>& output1() { return output1_; }

    platform::Vector2 FaceShift{0.0f, 0.0f};
    platform::Vector2 FaceScale{1.6f, 1.6f};
    /// Apply the refinements in GetResult (on by default; off shows the plain mesh).
    bool refineLandmarks = true;

private:
    int meshOutput_ = 0;
    int scoreOutput_ = 1;
    bool attention_ = false;
    int irisOutputs_[2] = {-1, -1};
    std::vector<float> output0_;
    std::vector<float> output1_;
    std::vector<float> irisOutput_;
    std::vector<MeshRefinement> refinements_;
    // Points of each refinement's output, (x, y) in model-input pixels.
    std::vector<std::vector<float>> refinementOutputs_;
    Result result_;
    platform::Matrix4x4 cropMatrix_{1.0f};
};

}  // namespace facehand
