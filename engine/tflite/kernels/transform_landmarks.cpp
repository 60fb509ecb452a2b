// "TransformLandmarks": applies a 4x4 affine matrix (row-major) to every landmark:
// (x, y, z, 1) -> M * (x, y, z, 1), with z = 0 for 2-D landmarks.

#include <cstdint>
#include <string>

#include "engine/tflite/kernel_api.h"

namespace engine::tflite {
namespace {

// Multiplies each 2- or 3-coordinate point by the upper rows of a matrix, treating the leading
// dimensions as one flat list of points. Prepare checks presence, types and shapes and gives the
// output the landmarks' shape. Eval uses the tensors without checking again, so it relies on
// Prepare having succeeded. The matrix's last row is not read, so there is no perspective
// division.
Status Prepare(KernelContext& context, const Node& node) {
    TFLITE_ENSURE(node, node.inputs.size() == 2 && node.outputs.size() == 1,
            "expects 2 inputs (landmarks, matrix) and 1 output");
    const Tensor* landmarks = context.Input(node, 0);
    const Tensor* matrix = context.Input(node, 1);
    const Tensor* output = context.Output(node, 0);
    TFLITE_ENSURE(node, landmarks != nullptr && matrix != nullptr && output != nullptr,
            "inputs and output are required");
    TFLITE_ENSURE(node,
            landmarks->type == ElementType::FLOAT32 && matrix->type == ElementType::FLOAT32 &&
                    output->type == ElementType::FLOAT32,
            "tensors must be float32");
    // The rank test comes first so that a scalar is rejected before its last dimension is asked
    // for.
    if (landmarks->Rank() < 1 || (landmarks->Dim(-1) != 2 && landmarks->Dim(-1) != 3)) {
        return NodeError(node, "prepare",
                "landmarks " + landmarks->shape.ToString() + " must end in 2 or 3 coordinates");
    }
    // This also admits shapes with leading ones, such as [1,4,4]; Eval needs only the 16 floats in
    // row order.
    if (matrix->NumElements() != 16 || matrix->Dim(-1) != 4) {
        return NodeError(node, "prepare", "matrix " + matrix->shape.ToString() + " must be 4x4");
    }
    return context.ResizeOutput(node.outputs[0], landmarks->shape);
}

Status Eval(KernelContext& context, const Node& node) {
    const Tensor* landmarks = context.Input(node, 0);
    const float* m = context.Input(node, 1)->Data<float>();
    float* out = context.Output(node, 0)->Data<float>();
    const float* in = landmarks->Data<float>();
    const int dims = landmarks->Dim(-1);
    const int64_t count = landmarks->NumElements() / dims;
    for (int64_t i = 0; i < count; ++i) {
        const float x = in[i * dims];
        const float y = in[i * dims + 1];
        const float z = dims == 3 ? in[i * dims + 2] : 0.0f;
        for (int r = 0; r < dims; ++r) {
            // The fourth entry is the translation: row (2, 0, 0, 5) with x = 3 gives 2 * 3 + 5 =
            // 11.
            const float* row = m + r * 4;
            out[i * dims + r] = row[0] * x + row[1] * y + row[2] * z + row[3];
        }
    }
    return Status::Ok();
}

}  // namespace

const KernelRegistration* Register_TransformLandmarks() {
    static const KernelRegistration registration{
            "TransformLandmarks", nullptr, nullptr, Prepare, Eval};
    return &registration;
}

}  // namespace engine::tflite
