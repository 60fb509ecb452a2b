// The person mask of the pose landmark model: crop-space segmentation values turned into a
// mask texture of the camera picture's size by two compute kernels.
#pragma once

#include "ml/resize_options.h"
#include "platform/gfx/compute_device.h"
#include "platform/gfx/unique_handles.h"
#include "platform/inference.h"
#include "platform/scene/math.h"

namespace pose {

/// Builds the person mask from the landmark model's segmentation output ([1, h, w, c] floats,
/// one logit per crop pixel, row 0 = the crop's top).
///
/// Kernel "LabelToTex" writes sigmoid(value) into the crop-sized label texture, smoothed by an
/// edge-preserving (bilateral) filter: spatial sigma "_SigmaTexel" (normalised texels), colour
/// sigma "_SigmaColor", "_Radius" taps of "_Step" texels each way. Kernel
/// "TransformToCameraMask" writes, per mask pixel, the label value at the crop point
/// "_CropMatrix" × (normalised picture point), and 0 outside the crop. Mask texels hold the
/// mask value in all four channels.
///
/// Threading: main thread (it issues GPU work). Owns its buffer and textures; `Dispose` (or
/// destruction) releases them. The program and the device must outlive it. Construction
/// throws std::invalid_argument for a tensor that is not [1, h, w, c] and GraphicsError when
/// the program lacks a kernel.
///
///     pose::PoseSegmentation mask(interpreter->GetOutputTensorInfo(2),
///             device.LoadComputeProgram("PoseSegmentation"));
///     platform::gfx::TextureHandle m = mask.GetTexture(camera, options, crop, values, 1.0f);
class PoseSegmentation {
public:
    /// `device` must outlive the segmentation.
    PoseSegmentation(platform::gfx::ComputeDevice& device, const platform::TensorInfo& info,
            platform::gfx::ComputeProgramHandle compute);
    ~PoseSegmentation() { Dispose(); }
    PoseSegmentation(const PoseSegmentation&) = delete;
    PoseSegmentation& operator=(const PoseSegmentation&) = delete;

    /// Uploads `data` (width × height × channels values), runs both kernels and returns the
    /// mask texture (the same texture every call until the picture's size changes). An unknown
    /// aspect mode throws std::invalid_argument "Unknown aspect mode" and dispatches nothing.
    platform::gfx::TextureHandle GetTexture(platform::gfx::TextureHandle inputTex,
            const ml::ResizeOptions& resizeOptions, const platform::Matrix4x4& cropMatrix,
            std::span<const float> data, float sigmaColor);

    /// The matrix from normalised picture coordinates (y up) into viewport coordinates of the
    /// model input region: Translate(ox, oy) × Scale(sx, sy) of GetTextureST.
    static platform::Matrix4x4 GetTextureMatrix(
            const platform::gfx::TextureDesc& texture, const ml::ResizeOptions& options);
    /// (sx, sy, ox, oy) carrying a picture of aspect `srcAspect` into a model input of aspect
    /// `dstAspect` (the inverse of the image-model base's texture rectangle).
    static platform::Vector4 GetTextureST(float srcAspect, float dstAspect, ml::AspectMode mode);

    void Dispose() noexcept;

    int width() const { return width_; }
    int height() const { return height_; }
    platform::gfx::TextureHandle labelTex() const { return labelTex_.get(); }
    platform::gfx::TextureHandle maskTex() const { return maskTex_.get(); }

private:
    platform::gfx::ComputeDevice* device_;
    platform::gfx::ComputeProgramHandle compute_;
    platform::gfx::UniqueGpuBuffer labelBuffer_;
    platform::gfx::UniqueTexture labelTex_;
    platform::gfx::UniqueTexture maskTex_;
    int kernelLabelToTex_ = 0;
    int kernelTransformToCameraMask_ = 0;
    int width_ = 0;
    int height_ = 0;
    int channels_ = 0;
};

}  // namespace pose
