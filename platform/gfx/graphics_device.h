// The graphics device: textures, render targets, shaders and materials, meshes, drawing,
// compute programs, GPU buffers, command buffers with fences and asynchronous readback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/command_buffer.h"
#include "platform/gfx/graphics_types.h"
#include "platform/tasks.h"

namespace platform::gfx {

/// The renderer and GPU compute device of the engine.
///
/// Threading: main thread only (the thread that owns the graphics context). Every method may
/// throw GraphicsError for a driver failure (a GL error, a shader that does not compile, with
/// the driver's log text) and std::invalid_argument for a bad argument: an unknown or destroyed
/// handle, a size or byte count that does not fit. A missing shader, program or kernel name is a
/// GraphicsError naming it.
///
/// Pixels are tightly packed, rows bottom to top: row 0 of a texture is its bottom row.
///
/// Shaders are looked up by name among the shader files of the shader folder; at least
/// "Standard" (lit by `Lighting`), "Unlit/Texture", "Unlit/Color", "Internal/VertexColor" and
/// "Hidden/TextureResize" exist. Compute programs are loaded by name ("TextureToTensor" loads
/// "TextureToTensor.comp"); their kernels are found by name or index.
///
/// Find it with `platform::Services::Get<platform::gfx::GraphicsDevice>()`.
///
///     auto& gpu = platform::Services::Get<platform::gfx::GraphicsDevice>();
///     auto target = gpu.CreateTexture(platform::gfx::TextureDesc::Target(256, 256));
///     auto material = gpu.CreateMaterial(gpu.FindShader("Unlit/Texture"));
///     gpu.SetMaterialTexture(material, "_MainTex", camera);
///     gpu.Blit(camera, target, material);
///     std::vector<std::byte> pixels = gpu.ReadPixels(target);
class GraphicsDevice {
public:
    virtual ~GraphicsDevice() = default;

    /// "renderer | version" of the driver.
    virtual std::string DeviceName() const = 0;
    /// Size of the screen (window or headless screen target) in pixels.
    virtual int ScreenWidth() const = 0;
    virtual int ScreenHeight() const = 0;

    // --- Textures and render targets -------------------------------------------------------

    /// A new texture, contents zero. Sizes must be 1 ... 16384; depth, samples and random write
    /// need `renderTarget` (random write also excludes multisampling and RGB8).
    virtual TextureHandle CreateTexture(const TextureDesc& desc) = 0;
    /// Releases a texture; destroying an invalid handle does nothing.
    virtual void DestroyTexture(TextureHandle texture) = 0;
    virtual TextureDesc GetTextureDesc(TextureHandle texture) const = 0;
    /// Replaces all pixels; `pixels` must hold exactly desc.ByteSize() bytes.
    virtual void WritePixels(TextureHandle texture, std::span<const std::byte> pixels) = 0;
    /// Replaces the pixels of a rectangle (tightly packed rows of the rectangle).
    virtual void WritePixels(TextureHandle texture, RectInt rect,
            std::span<const std::byte> pixels) = 0;
    /// All pixels (multisampled targets are resolved first).
    virtual std::vector<std::byte> ReadPixels(TextureHandle texture) = 0;
    /// A pooled render target of exactly this description, to give back with ReleaseTemporary
    /// (contents undefined). Temporaries not given back are released with the device.
    virtual TextureHandle GetTemporary(const TextureDesc& desc) = 0;
    virtual void ReleaseTemporary(TextureHandle texture) = 0;

    /// Makes `target` the target of drawing and clearing (invalid = the screen).
    virtual void SetRenderTarget(TextureHandle target) = 0;
    virtual TextureHandle ActiveRenderTarget() const = 0;
    /// Clears the whole active target.
    virtual void Clear(Color color, bool clearColor = true, bool clearDepth = true) = 0;
    /// Full-frame copy: draws `source` over all of `destination` (invalid = the screen), with
    /// `material` when given (its "_MainTex" is set to `source`), else a plain copy. Leaves the
    /// active target unchanged.
    virtual void Blit(TextureHandle source, TextureHandle destination,
            MaterialHandle material = {}) = 0;
    /// Copies a rectangle of the active target into `destination` at (dstX, dstY). After a
    /// frame is rendered, with the screen active, this grabs the rendered screen.
    virtual void CopyActiveTargetRect(RectInt rect, TextureHandle destination, int dstX = 0,
            int dstY = 0) = 0;

    // --- Shaders, materials, meshes, drawing -------------------------------------------------

    /// The shader of that name, compiled on first use.
    virtual ShaderHandle FindShader(std::string_view name) = 0;
    virtual std::string ShaderName(ShaderHandle shader) const = 0;
    /// A material with the shader's defaults; "_Color" starts white, "_MainTex_ST" (1, 1, 0, 0).
    virtual MaterialHandle CreateMaterial(ShaderHandle shader) = 0;
    /// A material with a copy of `source`'s shader and parameters.
    virtual MaterialHandle CopyMaterial(MaterialHandle source) = 0;
    virtual void DestroyMaterial(MaterialHandle material) = 0;
    virtual ShaderHandle MaterialShader(MaterialHandle material) const = 0;
    /// Named parameters. A name the shader does not use is kept and ignored when drawing.
    virtual void SetMaterialTexture(MaterialHandle material, std::string_view name,
            TextureHandle texture) = 0;
    virtual TextureHandle GetMaterialTexture(MaterialHandle material,
            std::string_view name) const = 0;
    virtual void SetMaterialFloat(MaterialHandle material, std::string_view name,
            float value) = 0;
    virtual void SetMaterialVector(MaterialHandle material, std::string_view name,
            Vector4 value) = 0;
    virtual void SetMaterialMatrix(MaterialHandle material, std::string_view name,
            const Matrix4x4& value) = 0;
    void SetMaterialColor(MaterialHandle material, std::string_view name, Color value) {
        SetMaterialVector(material, name, value);
    }

    /// A mesh from its data (indices must be within the positions; uvs, normals and colors
    /// empty or one per vertex).
    virtual MeshHandle CreateMesh(const MeshData& data) = 0;
    virtual void UpdateMesh(MeshHandle mesh, const MeshData& data) = 0;
    virtual void DestroyMesh(MeshHandle mesh) = 0;

    virtual void SetLighting(const Lighting& lighting) = 0;
    /// Draws a mesh with a material into the active target now.
    virtual void DrawMesh(MeshHandle mesh, MaterialHandle material, const Matrix4x4& world,
            const Matrix4x4& view, const Matrix4x4& projection) = 0;
    /// Renders the items on the camera's layers into its target (clearing as it says). Leaves
    /// the active target unchanged.
    virtual void RenderCamera(const Camera& camera, std::span<const DrawItem> items) = 0;

    // --- Compute -----------------------------------------------------------------------------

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
    virtual void SetVector(ComputeProgramHandle program, std::string_view name,
            Vector4 value) = 0;
    virtual void SetMatrix(ComputeProgramHandle program, std::string_view name,
            const Matrix4x4& value) = 0;
    /// Per-kernel bindings: a storage buffer block, or a texture (sampled, or as an image when
    /// the kernel declares an image of that name).
    virtual void SetBuffer(ComputeProgramHandle program, int kernel, std::string_view name,
            GpuBufferHandle buffer) = 0;
    virtual void SetTexture(ComputeProgramHandle program, int kernel, std::string_view name,
            TextureHandle texture) = 0;
    /// Runs a kernel over x × y × z groups (each >= 1).
    virtual void Dispatch(ComputeProgramHandle program, int kernel, int groupsX, int groupsY,
            int groupsZ) = 0;

    /// A GPU buffer of `count` elements of `stride` bytes (both >= 1), contents zero.
    virtual GpuBufferHandle CreateBuffer(std::size_t count, std::size_t stride) = 0;
    virtual void DestroyBuffer(GpuBufferHandle buffer) = 0;
    virtual std::size_t BufferSize(GpuBufferHandle buffer) const = 0;
    /// Writes bytes at a byte offset; the range must lie inside the buffer.
    virtual void SetBufferData(GpuBufferHandle buffer, std::span<const std::byte> bytes,
            std::size_t offset = 0) = 0;
    /// Reads bytes from a byte offset (waits for the GPU).
    virtual void GetBufferData(GpuBufferHandle buffer, std::span<std::byte> out,
            std::size_t offset = 0) = 0;

    // --- Command buffers, fences, asynchronous readback --------------------------------------

    /// Executes the recorded commands in order.
    virtual void Execute(const CommandBuffer& commands) = 0;
    /// A fence after all GPU work issued so far.
    virtual FenceHandle CreateFence() = 0;
    /// True once the GPU passed the fence (does not wait).
    virtual bool IsFencePassed(FenceHandle fence) = 0;
    /// Waits until the GPU passed the fence.
    virtual void WaitFence(FenceHandle fence) = 0;
    virtual void DestroyFence(FenceHandle fence) = 0;

    /// Reads a buffer (or a texture's pixels) back without stalling: the data is copied on the
    /// GPU now and lands in `destination` once the GPU is done; the completion is then set (or
    /// fails with GraphicsError). `destination` must stay valid and untouched until completion;
    /// it receives the first destination.size() bytes, which must be 1 ... the buffer's (the
    /// texture's) byte size. Pending readbacks are finished
    /// by PollReadbacks(), which the device runs at every frame phase when a frame loop drives
    /// it; destroying the device cancels those still pending.
    virtual Completion<void> ReadbackAsync(GpuBufferHandle buffer,
            std::span<std::byte> destination) = 0;
    virtual Completion<void> ReadbackAsync(TextureHandle texture,
            std::span<std::byte> destination) = 0;
    /// Completes the readbacks whose GPU work is done; returns how many are still pending.
    virtual int PollReadbacks() = 0;

    /// Shows the screen (swaps the window; headless: nothing).
    virtual void Present() = 0;
};

}  // namespace platform::gfx
