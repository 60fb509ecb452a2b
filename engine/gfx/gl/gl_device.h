// The OpenGL implementation of the graphics device.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/status.h"
#include "engine/gfx/gl/gl_context.h"
#include "platform/frame_loop.h"
#include "platform/gfx/graphics_device.h"

namespace engine::gfx::gl {

/// The graphics device on OpenGL 4.3 core (shaders kept within GLSL ES 3.10 features).
///
/// Threading: main thread only — the thread that created it; every entry point asserts it.
/// Failures the caller must see are thrown as platform::gfx::GraphicsError (with the driver's
/// log text for shaders) or std::invalid_argument (bad handles and sizes).
///
///     auto device = engine::gfx::gl::GlDevice::Create({.shaderFolder = "assets/shaders"});
///     if (!device.ok()) { platform::LogError(device.status().message()); return 1; }
///     engine::gfx::GpuImageToTensorConverterFactory converters(**device);
class GlDevice final : public platform::gfx::GraphicsDevice {
public:
    struct Options {
        /// Where the "*.shader" and "*.comp" files are (a setting of the app).
        std::filesystem::path shaderFolder = "assets/shaders";
        /// false: headless on EGL, the screen is an off-screen target of this size.
        bool window = false;
        int width = 1280;
        int height = 720;
        std::string title = "Orbisnap";
    };

    /// Makes the context and the device. UNSUPPORTED when no context can be made (no EGL
    /// display, no window system), with the reason.
    static Expected<std::unique_ptr<GlDevice>> Create(const Options& options);
    ~GlDevice() override;

    /// Finishes pending readbacks at the frame loop's phases (until detached or destroyed).
    void AttachFrameLoop(platform::FrameLoop& loop);
    void DetachFrameLoop();

    std::string DeviceName() const override;
    bool RastersInSoftware() const override;
    int ScreenWidth() const override;
    int ScreenHeight() const override;

    platform::gfx::TextureHandle CreateTexture(const platform::gfx::TextureDesc& desc) override;
    void DestroyTexture(platform::gfx::TextureHandle texture) override;
    platform::gfx::TextureDesc GetTextureDesc(platform::gfx::TextureHandle texture) const override;
    void WritePixels(
            platform::gfx::TextureHandle texture, std::span<const std::byte> pixels) override;
    void WritePixels(platform::gfx::TextureHandle texture, platform::gfx::RectInt rect,
            std::span<const std::byte> pixels) override;
    std::vector<std::byte> ReadPixels(platform::gfx::TextureHandle texture) override;
    platform::gfx::TextureHandle GetTemporary(const platform::gfx::TextureDesc& desc) override;
    void ReleaseTemporary(platform::gfx::TextureHandle texture) override;

    void SetRenderTarget(platform::gfx::TextureHandle target) override;
    platform::gfx::TextureHandle ActiveRenderTarget() const override;
    void Clear(platform::Color color, bool clearColor = true, bool clearDepth = true) override;
    void Blit(platform::gfx::TextureHandle source, platform::gfx::TextureHandle destination,
            platform::gfx::MaterialHandle material = {}) override;
    void CopyActiveTargetRect(platform::gfx::RectInt rect, platform::gfx::TextureHandle destination,
            int dstX = 0, int dstY = 0) override;

    platform::gfx::ShaderHandle FindShader(std::string_view name) override;
    std::string ShaderName(platform::gfx::ShaderHandle shader) const override;
    platform::gfx::MaterialHandle CreateMaterial(platform::gfx::ShaderHandle shader) override;
    platform::gfx::MaterialHandle CopyMaterial(platform::gfx::MaterialHandle source) override;
    void DestroyMaterial(platform::gfx::MaterialHandle material) override;
    platform::gfx::ShaderHandle MaterialShader(
            platform::gfx::MaterialHandle material) const override;
    void SetMaterialTexture(platform::gfx::MaterialHandle material, std::string_view name,
            platform::gfx::TextureHandle texture) override;
    platform::gfx::TextureHandle GetMaterialTexture(
            platform::gfx::MaterialHandle material, std::string_view name) const override;
    void SetMaterialFloat(
            platform::gfx::MaterialHandle material, std::string_view name, float value) override;
    void SetMaterialVector(platform::gfx::MaterialHandle material, std::string_view name,
            platform::Vector4 value) override;
    void SetMaterialMatrix(platform::gfx::MaterialHandle material, std::string_view name,
            const platform::Matrix4x4& value) override;

    platform::gfx::MeshHandle CreateMesh(const platform::gfx::MeshData& data) override;
    void UpdateMesh(platform::gfx::MeshHandle mesh, const platform::gfx::MeshData& data) override;
    void DestroyMesh(platform::gfx::MeshHandle mesh) override;

    void SetLighting(const platform::gfx::Lighting& lighting) override;
    void DrawMesh(platform::gfx::MeshHandle mesh, platform::gfx::MaterialHandle material,
            const platform::Matrix4x4& world, const platform::Matrix4x4& view,
            const platform::Matrix4x4& projection) override;
    void DrawSkinnedMesh(platform::gfx::MeshHandle mesh, platform::gfx::MaterialHandle material,
            const platform::Matrix4x4& world, const platform::Matrix4x4& view,
            const platform::Matrix4x4& projection,
            std::span<const platform::Matrix4x4> joints) override;
    void RenderCamera(const platform::gfx::Camera& camera,
            std::span<const platform::gfx::DrawItem> items) override;

    platform::gfx::ComputeProgramHandle LoadComputeProgram(std::string_view name) override;
    int KernelCount(platform::gfx::ComputeProgramHandle program) const override;
    int FindKernel(
            platform::gfx::ComputeProgramHandle program, std::string_view name) const override;
    bool HasKernel(
            platform::gfx::ComputeProgramHandle program, std::string_view name) const override;
    glm::ivec3 KernelThreadGroupSize(
            platform::gfx::ComputeProgramHandle program, int kernel) const override;
    void SetInt(
            platform::gfx::ComputeProgramHandle program, std::string_view name, int value) override;
    void SetFloat(platform::gfx::ComputeProgramHandle program, std::string_view name,
            float value) override;
    void SetVector(platform::gfx::ComputeProgramHandle program, std::string_view name,
            platform::Vector4 value) override;
    void SetMatrix(platform::gfx::ComputeProgramHandle program, std::string_view name,
            const platform::Matrix4x4& value) override;
    void SetBuffer(platform::gfx::ComputeProgramHandle program, int kernel, std::string_view name,
            platform::gfx::GpuBufferHandle buffer) override;
    void SetTexture(platform::gfx::ComputeProgramHandle program, int kernel, std::string_view name,
            platform::gfx::TextureHandle texture) override;
    void Dispatch(platform::gfx::ComputeProgramHandle program, int kernel, int groupsX, int groupsY,
            int groupsZ) override;

    platform::gfx::GpuBufferHandle CreateBuffer(std::size_t count, std::size_t stride) override;
    void DestroyBuffer(platform::gfx::GpuBufferHandle buffer) override;
    std::size_t BufferSize(platform::gfx::GpuBufferHandle buffer) const override;
    void SetBufferData(platform::gfx::GpuBufferHandle buffer, std::span<const std::byte> bytes,
            std::size_t offset = 0) override;
    void GetBufferData(platform::gfx::GpuBufferHandle buffer, std::span<std::byte> out,
            std::size_t offset = 0) override;

    void Execute(const platform::gfx::CommandBuffer& commands) override;
    platform::gfx::FenceHandle CreateFence() override;
    bool IsFencePassed(platform::gfx::FenceHandle fence) override;
    void WaitFence(platform::gfx::FenceHandle fence) override;
    void DestroyFence(platform::gfx::FenceHandle fence) override;

    platform::Completion<void> ReadbackAsync(
            platform::gfx::GpuBufferHandle buffer, std::span<std::byte> destination) override;
    platform::Completion<void> ReadbackAsync(
            platform::gfx::TextureHandle texture, std::span<std::byte> destination) override;
    int PollReadbacks() override;

    void Present() override;

    /// Makes this device's context current on the calling (main) thread again, after another
    /// context was used there (tools and tests that hold several devices).
    void MakeCurrent();

    /// Waits until the GPU finished all work issued so far.
    void Finish();

    /// The GL name of a texture, for code that shares it with other GL users (video, UI).
    unsigned GlTextureName(platform::gfx::TextureHandle texture) const;

    struct State;

private:
    explicit GlDevice(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace engine::gfx::gl
