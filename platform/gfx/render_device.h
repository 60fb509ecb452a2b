// The drawing side of the graphics device: render targets, shaders and materials, meshes,
// drawing and camera rendering, and the screen.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/gfx/graphics_types.h"
#include "platform/gfx/texture_device.h"

namespace platform::gfx {

/// Draws into textures and the screen.
///
/// Threading: main thread only. Failures as TextureDevice; a shader that does not compile is
/// a GraphicsError with the driver's log text, a missing shader name a GraphicsError naming it.
///
/// Shaders are looked up by name among the shader files of the shader folder; at least
/// "Standard" (lit by `Lighting`), "Unlit/Texture", "Unlit/Color", "Internal/VertexColor" and
/// "Hidden/TextureResize" exist.
///
///     platform::gfx::RenderDevice& gpu = device;
///     auto target = gpu.CreateTexture(platform::gfx::TextureDesc::Target(256, 256));
///     auto material = gpu.CreateMaterial(gpu.FindShader("Unlit/Texture"));
///     gpu.SetMaterialTexture(material, "_MainTex", camera);
///     gpu.Blit(camera, target, material);
class RenderDevice : public virtual TextureDevice {
public:
    /// "renderer | version" of the driver.
    virtual std::string DeviceName() const = 0;
    /// True when pixels are drawn by the CPU (a software rasteriser), where every sample and
    /// every pass costs CPU time that the frame has to share.
    virtual bool RastersInSoftware() const = 0;
    /// Size of the screen (window or headless screen target) in pixels.
    virtual int ScreenWidth() const = 0;
    virtual int ScreenHeight() const = 0;

    // --- Render targets --------------------------------------------------------------------

    /// Makes `target` the target of drawing and clearing (invalid = the screen).
    virtual void SetRenderTarget(TextureHandle target) = 0;
    virtual TextureHandle ActiveRenderTarget() const = 0;
    /// Clears the whole active target.
    virtual void Clear(Color color, bool clearColor = true, bool clearDepth = true) = 0;
    /// Full-frame copy: draws `source` over all of `destination` (invalid = the screen), with
    /// `material` when given (its "_MainTex" is set to `source`), else a plain copy. Leaves the
    /// active target unchanged.
    virtual void Blit(
            TextureHandle source, TextureHandle destination, MaterialHandle material = {}) = 0;
    /// Copies a rectangle of the active target into `destination` at (dstX, dstY). After a
    /// frame is rendered, with the screen active, this grabs the rendered screen.
    virtual void CopyActiveTargetRect(
            RectInt rect, TextureHandle destination, int dstX = 0, int dstY = 0) = 0;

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
    virtual void SetMaterialTexture(
            MaterialHandle material, std::string_view name, TextureHandle texture) = 0;
    virtual TextureHandle GetMaterialTexture(
            MaterialHandle material, std::string_view name) const = 0;
    virtual void SetMaterialFloat(MaterialHandle material, std::string_view name, float value) = 0;
    virtual void SetMaterialVector(
            MaterialHandle material, std::string_view name, Vector4 value) = 0;
    virtual void SetMaterialMatrix(
            MaterialHandle material, std::string_view name, const Matrix4x4& value) = 0;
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
    /// Draws a skinned mesh posed by `joints` (see DrawItem); more than MAX_SKIN_JOINTS
    /// matrices is an std::invalid_argument. A mesh without joints and weights ignores them.
    virtual void DrawSkinnedMesh(MeshHandle mesh, MaterialHandle material, const Matrix4x4& world,
            const Matrix4x4& view, const Matrix4x4& projection,
            std::span<const Matrix4x4> joints) = 0;
    /// Renders the items on the camera's layers into its target (clearing as it says). Leaves
    /// the active target unchanged.
    virtual void RenderCamera(const Camera& camera, std::span<const DrawItem> items) = 0;

    /// Shows the screen (swaps the window; headless: nothing).
    virtual void Present() = 0;
};

}  // namespace platform::gfx
