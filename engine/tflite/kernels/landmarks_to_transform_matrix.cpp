// "Landmarks2TransformMatrix": the 4x4 affine matrix that maps a rotated, scaled crop around a
// subset of landmarks back to the landmarks' coordinate space. Used with TransformTensorBilinear
// (to cut the crop out of a feature map) and TransformLandmarks (to map crop results back).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <flatbuffers/flexbuffers.h>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/op_data.h"

namespace engine::tflite {
namespace {

// Computes, from the landmarks given at run time, a matrix that takes crop pixels to landmark
// coordinates. Prepare checks the tensors, parses the FlexBuffer options into OpData and fixes the
// output at 1x4x4, so the result's size never depends on the landmark count. Eval takes the angle
// from two landmarks, boxes the subset in a frame turned by that angle, scales the box and writes
// the transform. It repeats none of Prepare's index or size checks, so Prepare must have succeeded
// first.
struct OpData {
    std::vector<int32_t> subset;
    int leftRotationIndex = 0;
    int rightRotationIndex = 0;
    float targetRotation = 0.0f;  // rad
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    int outputWidth = 0;
    int outputHeight = 0;
    int landmarkCount = 0;
    int landmarkDims = 0;
};

// FlexBuffers stores a list either with one shared element type or with a type per element, and
// each form needs its own accessor. A value of another kind gives an empty vector, which Prepare
// then rejects for the subset.
std::vector<int32_t> ReadIntVector(const flexbuffers::Reference& ref) {
    std::vector<int32_t> values;
    if (ref.IsTypedVector()) {
        const flexbuffers::TypedVector v = ref.AsTypedVector();
        for (size_t i = 0; i < v.size(); ++i) values.push_back(v[i].AsInt32());
    } else if (ref.IsVector()) {
        const flexbuffers::Vector v = ref.AsVector();
        for (size_t i = 0; i < v.size(); ++i) values.push_back(v[i].AsInt32());
    }
    return values;
}

Status Prepare(KernelContext& context, const Node& node) {
    auto& d = misc::GetOpData<OpData>(node);
    // Clears whatever an earlier Prepare left, so a repeated call starts from the defaults.
    d = OpData{};
    TFLITE_ENSURE(node, node.inputs.size() == 1 && node.outputs.size() == 1,
            "expects 1 input (landmarks) and 1 output");
    const Tensor* landmarks = context.Input(node, 0);
    const Tensor* output = context.Output(node, 0);
    TFLITE_ENSURE(node, landmarks != nullptr && output != nullptr, "input and output are required");
    TFLITE_ENSURE(node,
            landmarks->type == ElementType::FLOAT32 && output->type == ElementType::FLOAT32,
            "landmarks and matrix must be float32");
    if (landmarks->Rank() != 3 || landmarks->Dim(0) != 1 || landmarks->Dim(2) < 2) {
        return NodeError(node, "prepare",
                "landmarks " + landmarks->shape.ToString() + " must be [1,N,2] or [1,N,3]");
    }
    d.landmarkCount = landmarks->Dim(1);
    // Kept as the distance between consecutive landmarks in the flat data; Eval uses only the
    // first two values of each.
    d.landmarkDims = landmarks->Dim(2);

    const std::span<const uint8_t> bytes = node.customOptions;
    std::vector<uint8_t> reuse;
    // Verification has to come before GetRoot, which reads the buffer without bounds checks of its
    // own.
    if (bytes.empty() || !flexbuffers::VerifyBuffer(bytes.data(), bytes.size(), &reuse) ||
            !flexbuffers::GetRoot(bytes.data(), bytes.size()).IsMap()) {
        return NodeError(node, "prepare", "custom options are not a FlexBuffer map");
    }
    const flexbuffers::Map map = flexbuffers::GetRoot(bytes.data(), bytes.size()).AsMap();
    d.subset = ReadIntVector(map["subset_idxs"]);
    d.leftRotationIndex = map["left_rotation_idx"].AsInt32();
    d.rightRotationIndex = map["right_rotation_idx"].AsInt32();
    d.targetRotation = map["target_rotation_radians"].AsFloat();
    d.scaleX = map["scale_x"].AsFloat();
    d.scaleY = map["scale_y"].AsFloat();
    // A key absent from the map reads as 0, so a missing width or height fails the positive check
    // below, which also protects Eval's divisions.
    d.outputWidth = map["output_width"].AsInt32();
    d.outputHeight = map["output_height"].AsInt32();
    TFLITE_ENSURE(node, !d.subset.empty(), "subset_idxs must name at least one landmark");
    auto inRange = [&](int i) { return i >= 0 && i < d.landmarkCount; };
    // Eval indexes the landmark data directly with these values, so this is the only bounds check.
    // Repeated subset entries are harmless because they leave the bounding box unchanged.
    TFLITE_ENSURE(node,
            std::all_of(d.subset.begin(), d.subset.end(), inRange) &&
                    inRange(d.leftRotationIndex) && inRange(d.rightRotationIndex),
            "landmark indices must be below the landmark count");
    TFLITE_ENSURE(node, d.outputWidth > 0 && d.outputHeight > 0,
            "output_width and output_height must be positive");
    TFLITE_ENSURE(node,
            std::isfinite(d.scaleX) && std::isfinite(d.scaleY) && std::isfinite(d.targetRotation),
            "scales and rotation must be finite");
    return context.ResizeOutput(node.outputs[0], Shape{1, 4, 4});
}

Status Eval(KernelContext& context, const Node& node) {
    const auto& d = *static_cast<const OpData*>(node.userData);
    const float* lm = context.Input(node, 0)->Data<float>();
    float* m = context.Output(node, 0)->Data<float>();
    // The index is widened before multiplying. With 3 values per landmark, landmark 2 has x at
    // element 6 and y at element 7.
    auto x = [&](int i) {
        return static_cast<double>(lm[static_cast<int64_t>(i) * d.landmarkDims]);
    };
    auto y = [&](int i) {
        return static_cast<double>(lm[static_cast<int64_t>(i) * d.landmarkDims + 1]);
    };

    // Rotation of the crop (y points down): the line from the left to the right landmark is
    // turned to target_rotation_radians.
    const double dx = x(d.rightRotationIndex) - x(d.leftRotationIndex);
    const double dy = y(d.rightRotationIndex) - y(d.leftRotationIndex);
    // Negating dy gives the angle in a y-up sense. With target 0, left (0,0) and right (0,10),
    // atan2(-10, 0) is -π/2 and the rotation π/2. Coinciding landmarks give angle 0, leaving the
    // target itself.
    double rotation = d.targetRotation - std::atan2(-dy, dx);
    // Wraps the angle into [-π, π): 3π/2 has floor(1.25) = 1 turn removed and becomes -π/2.
    rotation -= 2 * std::numbers::pi *
            std::floor((rotation + std::numbers::pi) / (2 * std::numbers::pi));
    const double c = std::cos(rotation), s = std::sin(rotation);

    // Bounding box of the subset in the crop's own (rotated) frame.
    double minU = std::numeric_limits<double>::infinity(), maxU = -minU;
    double minV = minU, maxV = -minU;
    for (int32_t i : d.subset) {
        // Applies the inverse rotation, taking landmarks into the crop's frame. For a rotation of
        // π/2, (0,10) becomes u = 10, v = 0.
        const double u = c * x(i) + s * y(i);
        const double v = -s * x(i) + c * y(i);
        minU = std::min(minU, u);
        maxU = std::max(maxU, u);
        minV = std::min(minV, v);
        maxV = std::max(maxV, v);
    }
    const double centerU = (minU + maxU) / 2, centerV = (minV + maxV) / 2;
    // The box centre is turned back by the forward rotation, since it was measured in the rotated
    // frame.
    const double centerX = c * centerU - s * centerV;
    const double centerY = s * centerU + c * centerV;
    const double width = (maxU - minU) * d.scaleX;
    const double height = (maxV - minV) * d.scaleY;
    // Also catches a NaN rotation: no comparison then succeeds, the bounds keep their opposite
    // infinities, and their sum is NaN.
    if (!std::isfinite(centerX) || !std::isfinite(centerY) || !std::isfinite(width) ||
            !std::isfinite(height)) {
        return NodeError(node, "evaluate", "landmarks are not finite");
    }

    // Crop coordinates (0..output_width, 0..output_height) -> landmark space:
    // p = center + R(rotation) * ((u - W/2) * width / W, (v - H/2) * height / H).
    const double sx = width / d.outputWidth, sy = height / d.outputHeight;
    const double a = c * sx, b = -s * sy, e = s * sx, f = c * sy;
    // Chosen so that the middle of the crop lands on the box centre. Unrotated, with centerX 100,
    // width 128 and output width 64, sx is 2 and tx is 100 - 64 = 36, so u = 0 maps to 36 and u =
    // 64 to 164.
    const double tx = centerX - (a * d.outputWidth / 2 + b * d.outputHeight / 2);
    const double ty = centerY - (e * d.outputWidth / 2 + f * d.outputHeight / 2);
    // Row by row, with the translation in the last column; z passes through unchanged.
    const double matrix[16] = {a, b, 0, tx, e, f, 0, ty, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(matrix[i]);
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(Landmarks2TransformMatrix, "Landmarks2TransformMatrix")

}  // namespace engine::tflite
