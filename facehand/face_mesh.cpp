// Face mesh: the crop around a face, decoding through the inverse crop matrix and the face
// region derived from the landmarks.
#include "facehand/face_mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "facehand/errors.h"
#include "geometry/rect_transformation_calculator.h"
#include "platform/log.h"

namespace facehand {

namespace {

// Runs the face landmark model on the crop around one face and turns its raw outputs into points
// in viewport coordinates. The constructor settles which outputs to read and sizes the buffers
// once. Invoke then builds the crop matrix, runs the model and copies the outputs, and GetResult
// decodes them through the inverse of that same matrix. LandmarkToDetection turns the decoded
// points into the region for the next Invoke. Crop matrix, buffers and result are shared by all
// calls, so a result must be used before the next GetResult rewrites it.
int FindOutput(const platform::Interpreter& interpreter, const std::string& name) {
    for (int i = 0; i < interpreter.OutputCount(); ++i) {
        if (interpreter.GetOutputTensorInfo(i).name == name) return i;
    }
    return -1;
}

// Logs before throwing, so the reason is on record even if a caller swallows the exception.
[[noreturn]] void RefuseLayout(const std::string& message) {
    platform::LogError(message);
    throw std::invalid_argument(message);
}

}  // namespace

// The layout is chosen by output names, not by output count. Only when both iris outputs exist are
// mesh and score looked up by name; otherwise the defaults 0 and 1 stay.
FaceMesh::FaceMesh(const Options& options, const ml::ImageModelServices& services)
        : BaseImageModel(options.modelPath, platform::Accelerator::GPU, services) {
    const int iris[2] = {FindOutput(*interpreter, "output_right_iris"),
            FindOutput(*interpreter, "output_left_iris")};
    attention_ = iris[0] >= 0 && iris[1] >= 0;
    if (attention_) {
        meshOutput_ = FindOutput(*interpreter, "output_mesh_identity");
        scoreOutput_ = FindOutput(*interpreter, "conv_faceflag");
        irisOutputs_[0] = iris[0];
        irisOutputs_[1] = iris[1];
        if (meshOutput_ < 0 || scoreOutput_ < 0) {
            RefuseLayout(options.modelPath +
                    " has iris outputs but no \"output_mesh_identity\" or \"conv_faceflag\"");
        }
        // Each iris must hold ten floats, since Invoke reads exactly ten per side.
        for (int index : iris) {
            if (interpreter->GetOutputTensorInfo(index).ElementCount() != 5 * 2) {
                RefuseLayout("iris outputs of " + options.modelPath + " are not 5 × (x, y)");
            }
        }
        irisOutput_.assign(IRIS_POINT_COUNT * 2, 0.0f);
        result_.irises.assign(IRIS_POINT_COUNT, platform::Vector3(0.0f));
        std::string problem;
        // Failing to read the refinements is not fatal: the list stays empty and the refinement
        // loops in Invoke and GetResult then do nothing.
        refinements_ = ReadMeshRefinements(*interpreter,
                {"output_lips", "output_left_eye", "output_right_eye"}, KEYPOINT_COUNT, problem);
        if (refinements_.empty()) {
            platform::LogWarning(options.modelPath + ": the mesh is not refined (" + problem + ")");
        }
        // refinementOutputs_[r] belongs to refinements_[r], so the two lists must keep the same
        // order and length. ReadMeshRefinements has checked that there is one landmark per (x, y)
        // pair, so twice the landmark count is the size of the output.
        for (const MeshRefinement& refinement : refinements_) {
            refinementOutputs_.emplace_back(refinement.landmarks.size() * 2, 0.0f);
        }
    } else if (interpreter->OutputCount() < 2) {
        RefuseLayout(options.modelPath + " has fewer than two outputs");
    }
    const platform::TensorInfo mesh = interpreter->GetOutputTensorInfo(meshOutput_);
    const platform::TensorInfo score = interpreter->GetOutputTensorInfo(scoreOutput_);
    // GetResult indexes the buffers by fixed counts without further checks, so any other type or
    // size has to be refused here.
    if (mesh.type != platform::TensorElementType::FLOAT32 ||
            mesh.ElementCount() != KEYPOINT_COUNT * 3 ||
            score.type != platform::TensorElementType::FLOAT32 || score.ElementCount() != 1) {
        RefuseLayout("outputs of " + options.modelPath + " hold " +
                std::to_string(mesh.ElementCount()) + " and " +
                std::to_string(score.ElementCount()) + " values, expected 1404 floats (468 × " +
                "(x, y, z)) and 1");
    }
    output0_.assign(KEYPOINT_COUNT * 3, 0.0f);
    output1_.assign(1, 0.0f);
    result_.keypoints.assign(KEYPOINT_COUNT, platform::Vector3(0.0f));
}

void FaceMesh::Invoke(platform::gfx::TextureHandle) {
    throw NotImplementedError("Use Invoke(Texture inputTex, FaceDetect.Result palm)");
}

// Which eye is in which slot matters. Eyes at equal height give 0 when the right eye has the
// larger x, but a half turn when it has the smaller. With the right eye at (0.6, 0.7) and the left
// at (0.4, 0.5) the result is −45 degrees, in radians.
float FaceMesh::CalcFaceRotation(const FaceDetect::Result& detection) {
    const platform::Vector2 r = detection.rightEye();
    const platform::Vector2 l = detection.leftEye();
    return -std::atan2(r.y - l.y, r.x - l.x);
}

void FaceMesh::Invoke(platform::gfx::TextureHandle inputTex, const FaceDetect::Result& face) {
    if (!interpreter) throw std::logic_error("face mesh used after Dispose");
    const float rotation = CalcFaceRotation(face);
    geometry::RectTransformationCalculator::Options crop;
    crop.rect = {face.rect.x, face.rect.y, face.rect.width, face.rect.height};
    // 57.29578 is degrees per radian; CalcFaceRotation returns radians.
    crop.rotationDegree = rotation * 57.29578f;
    crop.shift = FaceShift;
    crop.scale = FaceScale;
    crop.mirrorHorizontal = resizeOptions.mirrorHorizontal;
    crop.mirrorVertical = resizeOptions.mirrorVertical;
    // Kept in a member because GetResult needs its inverse to map the points back. It must stay
    // the matrix of the run whose outputs are in the buffers.
    cropMatrix_ = geometry::RectTransformationCalculator::CalcLandmarkMatrix(crop);
    ToTensor(inputTex, cropMatrix_);
    interpreter->SetInputTensorData<float>(0, input0);
    interpreter->Invoke();
    interpreter->GetOutputTensorData<float>(meshOutput_, std::span<float>(output0_));
    interpreter->GetOutputTensorData<float>(scoreOutput_, std::span<float>(output1_));
    if (attention_) {
        for (int side = 0; side < 2; ++side) {
            // The right iris fills floats 0 to 9 and the left iris 10 to 19, the order in which
            // GetResult decodes them.
            interpreter->GetOutputTensorData<float>(irisOutputs_[side],
                    std::span<float>(irisOutput_).subspan(static_cast<std::size_t>(side) * 10, 10));
        }
    }
    for (std::size_t r = 0; r < refinements_.size(); ++r) {
        interpreter->GetOutputTensorData<float>(
                refinements_[r].output, std::span<float>(refinementOutputs_[r]));
    }
}

// Does not run the model. Every call decodes the buffers afresh into the same object, so it also
// undoes the y flip that LandmarkToDetection leaves in the keypoints.
FaceMesh::Result& FaceMesh::GetResult() {
    const platform::Matrix4x4 inverse = glm::inverse(cropMatrix_);
    constexpr float c = LANDMARK_SCALE;
    result_.score = output1_[0];
    for (std::size_t i = 0; i < KEYPOINT_COUNT; ++i) {
        const float* v = &output0_[i * 3];
        // Scales pixels to 0 ... 1 and turns y upwards before undoing the crop: pixel (96, 48)
        // becomes (0.5, 0.75).
        const platform::Vector4 p =
                inverse * platform::Vector4(v[0] * c, 1.0f - v[1] * c, v[2] * c, 1.0f);
        result_.keypoints[i] = platform::Vector3(p);
    }
    // Has to follow the loop above, which would otherwise overwrite the refined points with the
    // plain ones.
    for (std::size_t r = 0; refineLandmarks && r < refinements_.size(); ++r) {
        const std::vector<int>& landmarks = refinements_[r].landmarks;
        for (std::size_t j = 0; j < landmarks.size(); ++j) {
            const float* v = &refinementOutputs_[r][j * 2];
            // Refined outputs have no depth. The raw mesh z is taken rather than the decoded
            // keypoint's, which has already been through the inverse matrix.
            const float z = output0_[static_cast<std::size_t>(landmarks[j]) * 3 + 2];
            const platform::Vector4 p =
                    inverse * platform::Vector4(v[0] * c, 1.0f - v[1] * c, z * c, 1.0f);
            result_.keypoints[static_cast<std::size_t>(landmarks[j])] = platform::Vector3(p);
        }
    }
    // Without attention the iris list is empty and nothing is read from the equally empty buffer.
    for (std::size_t i = 0; i < result_.irises.size(); ++i) {
        const float* v = &irisOutput_[i * 2];
        const platform::Vector4 p =
                inverse * platform::Vector4(v[0] * c, 1.0f - v[1] * c, 0.0f, 1.0f);
        result_.irises[i] = platform::Vector3(p);
    }
    return result_;
}

FaceDetect::Result FaceMesh::LandmarkToDetection(Result& landmark) {
    if (landmark.keypoints.size() < static_cast<std::size_t>(KEYPOINT_COUNT)) {
        throw std::out_of_range("a face mesh result needs 468 keypoints");
    }
    // Starting from the opposite extremes lets the first keypoint set all four bounds.
    float minX = std::numeric_limits<float>::max(), minY = minX;
    float maxX = std::numeric_limits<float>::lowest(), maxY = maxX;
    for (platform::Vector3& k : landmark.keypoints) {
        // Flipped before the bounds are taken, so that the rectangle and the eye corners below
        // come out in image coordinates too. A second call on the same result would flip the
        // points back.
        k.y = 1.0f - k.y;
        minX = std::min(minX, k.x);
        maxX = std::max(maxX, k.x);
        minY = std::min(minY, k.y);
        maxY = std::max(maxY, k.y);
    }
    // For x from 0.2 to 0.6 and y from 0.3 to 0.8 the side is 0.4 and the centre (0.4, 0.55),
    // which gives the rectangle (0.2, 0.35, 0.4, 0.4). Invoke applies FaceScale to it later.
    const float side = std::min(maxX - minX, maxY - minY);
    const float cx = (minX + maxX) * 0.5f, cy = (minY + maxY) * 0.5f;
    FaceDetect::Result face;
    face.score = landmark.score;
    face.rect = {cx - side * 0.5f, cy - side * 0.5f, side, side};
    // The subject's right eye corner (33) in the right-eye slot, as the detector orders them,
    // so that the next crop turns the same way as one from a detection.
    face.keypoints = {{landmark.keypoints[33].x, landmark.keypoints[33].y},
            {landmark.keypoints[263].x, landmark.keypoints[263].y}};
    return face;
}

}  // namespace facehand
