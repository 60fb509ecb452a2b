// The compute side of the graphics device: compute programs and their kernels, parameters,
// dispatch, and GPU buffers.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/gfx/graphics_types.h"
#include "platform/gfx/texture_device.h"

namespace platform::gfx {

/// Runs compute kernels over textures and GPU buffers.
///
/// Threading: main thread only. Failures as TextureDevice; a program that does not compile is
/// a GraphicsError with the driver's log text, a missing program or kernel name a
/// GraphicsError naming it.
///
/// Compute programs are loaded by name ("TextureToTensor" loads "TextureToTensor.comp" of the
/// shader folder); their kernels are found by name or index.
///
///     platform::gfx::ComputeDevice& gpu = device;
///     auto program = gpu.LoadComputeProgram("PoseSegmentation");
///     int kernel = gpu.FindKernel(program, "LabelToTex");
///     gpu.SetBuffer(program, kernel, "_LabelBuffer", labels);
///     gpu.SetTexture(program, kernel, "_OutputTexture", mask);
///     gpu.Dispatch(program, kernel, 32, 32, 1);
class ComputeDevice : public virtual TextureDevice {
public:
    /// The compute program of that name, compiled on first use (one per name).
    virtual ComputeProgramHandle LoadComputeProgram(std::string_view name) = 0;
    virtual int KernelCount(ComputeProgramHandle program) const = 0;
    /// Index of a kernel; an unknown name is a GraphicsError.
    virtual int FindKernel(ComputeProgramHandle program, std::string_view name) const = 0;
    virtual bool HasKernel(ComputeProgramHandle program, std::string_view name) const = 0;
    /// Threads per group (x, y, z) of a kernel.
    virtual glm::ivec3 KernelThreadGroupSize(ComputeProgramHandle program, int kernel) const = 0;
    /// Program-wide parameters, used by every kernel that declares them.
    virtual void SetInt(ComputeProgramHandle program, std::string_view name, int value) = 0;
    virtual void SetFloat(ComputeProgramHandle program, std::string_view name, float value) = 0;
    virtual void SetVector(ComputeProgramHandle program, std::string_view name, Vector4 value) = 0;
    virtual void SetMatrix(
            ComputeProgramHandle program, std::string_view name, const Matrix4x4& value) = 0;
    /// Per-kernel bindings: a storage buffer block, or a texture (sampled, or as an image when
    /// the kernel declares an image of that name).
    virtual void SetBuffer(ComputeProgramHandle program, int kernel, std::string_view name,
            GpuBufferHandle buffer) = 0;
    virtual void SetTexture(ComputeProgramHandle program, int kernel, std::string_view name,
            TextureHandle texture) = 0;
    /// Runs a kernel over x × y × z groups (each >= 1).
    virtual void Dispatch(
            ComputeProgramHandle program, int kernel, int groupsX, int groupsY, int groupsZ) = 0;

    /// A GPU buffer of `count` elements of `stride` bytes (both >= 1), contents zero.
    virtual GpuBufferHandle CreateBuffer(std::size_t count, std::size_t stride) = 0;
    virtual void DestroyBuffer(GpuBufferHandle buffer) = 0;
    virtual std::size_t BufferSize(GpuBufferHandle buffer) const = 0;
    /// Writes bytes at a byte offset; the range must lie inside the buffer.
    virtual void SetBufferData(
            GpuBufferHandle buffer, std::span<const std::byte> bytes, std::size_t offset = 0) = 0;
    /// Reads bytes from a byte offset (waits for the GPU).
    virtual void GetBufferData(
            GpuBufferHandle buffer, std::span<std::byte> out, std::size_t offset = 0) = 0;
};

}  // namespace platform::gfx
