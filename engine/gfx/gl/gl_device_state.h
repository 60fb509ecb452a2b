// Internal to the OpenGL device: the handle tables behind GlDevice and the GL helpers that its
// resource files share (formats, error checks, program compilation).
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <epoxy/gl.h>

#include "engine/core/status.h"
#include "engine/gfx/gl/gl_context.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/gfx/shader_source.h"
#include "platform/frame_loop.h"
#include "platform/gfx/graphics_types.h"
#include "platform/tasks.h"

namespace engine::gfx::gl {

using platform::Color;
using platform::Matrix4x4;
using platform::Vector4;
using platform::gfx::GraphicsError;
using platform::gfx::TextureDesc;
using platform::gfx::TextureFormat;
using platform::gfx::TextureHandle;

// Holds the state that the OpenGL device's methods work on: tables from integer ids to GL objects,
// plus the current target, lighting and fallback objects. Public handles carry just an id, and the
// Get methods turn it into a record or throw. Drawing goes to the target picked by ActiveTexture;
// MarkDrawn then flags multisampled targets, and Resolve brings their plain texture up to date
// before it is read. Code that changes the framebuffer binding has to finish with
// BindActiveTarget, as Resolve does.
constexpr int MAX_TEXTURE_SIDE = 16384;

// `internal` is how GL stores the texture, while `format` and `type` describe the pixels in client
// memory. R8, for example, maps to GL_R8, GL_RED and GL_UNSIGNED_BYTE.
struct GlFormat {
    GLenum internal;
    GLenum format;
    GLenum type;
};

GlFormat ToGl(TextureFormat format);
const char* GlErrorName(GLenum error);
/// Throws GraphicsError "failed to <what>: <GL errors>" when GL reports errors.
void CheckGl(std::string_view what);

bool IsSampler(GLenum type);
bool IsImage(GLenum type);

// GL silently ignores writes to location -1, so a default UniformInfo is harmless to set.
struct UniformInfo {
    GLint location = -1;
    GLenum type = 0;
};
using UniformMap = std::map<std::string, UniformInfo, std::less<>>;

/// Sets a non-texture uniform of the bound program from a parameter read as a vector `v`, a
/// matrix `m` and an integer `i` (integer uniforms take `i`, the others `v` or `m`); uniform
/// types without a parameter form are left alone.
void SetUniform(const UniformInfo& info, const Vector4& v, const Matrix4x4& m, GLint i);
/// The active uniforms of a linked program by name (arrays under their name without "[0]").
UniformMap ReadUniforms(GLuint program);
/// A compiled stage, or INVALID_ARGUMENT with the driver's log naming `origin`.
Expected<GLuint> CompileStage(GLenum stage, const std::string& text, const std::string& origin);
/// Links and then deletes the stages; INVALID_ARGUMENT with the driver's log on failure.
Expected<GLuint> LinkProgram(std::initializer_list<GLuint> shaders, const std::string& origin);
Expected<std::string> ReadFile(const std::filesystem::path& path);

// Being noreturn, it lets the Get methods dereference their iterator right after the check without
// another branch.
[[noreturn]] void BadHandle(const char* kind, std::uint32_t id);

// The records hold GL names as plain numbers and have no destructors that free them. Erasing an
// entry therefore releases nothing on the GPU; the GL objects must be deleted first, as
// DestroyMesh does.
struct GlDevice::State {
    // With more than one sample, drawing goes to msFbo and Resolve copies the colour into fbo.
    // Sampling reads `texture`, so it sees new drawing only after a resolve.
    struct Texture {
        TextureDesc desc;
        GLuint texture = 0;
        GLuint fbo = 0;
        GLuint depth = 0;
        GLuint msFbo = 0;
        GLuint msColor = 0;
        GLuint msDepth = 0;
        bool dirty = false;  // multisampled contents newer than the resolved texture
    };
    // The uniforms are cached by name so that draws need not query GL. RenderCamera sorts items by
    // the blend mode in `source`, and Draw puts its name into error messages.
    struct Shader {
        ShaderSource source;
        GLuint program = 0;
        UniformMap uniforms;
    };
    using MaterialParam = std::variant<float, Vector4, Matrix4x4, TextureHandle>;
    // `shader` is an id into the shader table. Parameters may have names the shader lacks:
    // BindMaterial walks the shader's uniforms, so extra entries are simply not used.
    struct Material {
        std::uint32_t shader = 0;
        std::map<std::string, MaterialParam, std::less<>> params;
    };
    struct Mesh {
        GLuint vao = 0;
        GLuint vbo = 0;
        GLuint ebo = 0;
        // Number of indices, not vertices; Draw issues no GL draw call when it is 0.
        GLsizei count = 0;
        bool skinned = false;  // has joint and weight attributes (locations 4 and 5)
        platform::gfx::MeshTopology topology = platform::gfx::MeshTopology::TRIANGLES;
    };
    using ComputeParam = std::variant<int, float, Vector4, Matrix4x4>;
    struct Kernel {
        std::string name;
        GLuint program = 0;
        // The single 1 fills all three components, giving 1 x 1 x 1.
        glm::ivec3 group{1};
        UniformMap uniforms;
        std::map<std::string, GLuint, std::less<>> blocks;
        std::map<std::string, std::uint32_t, std::less<>> buffers;
        std::map<std::string, std::uint32_t, std::less<>> textures;
    };
    // Kernels are addressed by their position in the vector, so reordering them changes which one
    // a caller's index means. Parameters are stored once for the whole program, not per kernel.
    struct Compute {
        std::string name;
        std::vector<Kernel> kernels;
        std::map<std::string, ComputeParam, std::less<>> params;
    };
    struct Buffer {
        GLuint buffer = 0;
        std::size_t size = 0;
    };
    struct Readback {
        GLuint staging = 0;
        std::size_t size = 0;         // bytes copied out
        std::size_t stagingSize = 0;  // bytes of the staging buffer (0 = size)
        GLsync fence = nullptr;
        // A span does not own its memory, so the destination has to stay alive until the bytes
        // have been written.
        std::span<std::byte> destination;
        platform::Completion<void> completion;
    };
    struct Temporary {
        TextureDesc desc;
        std::uint32_t texture = 0;
        bool inUse = false;
    };

    std::unique_ptr<GlContext> context;
    std::thread::id owner;
    std::filesystem::path shaderFolder;
    int width = 0;
    int height = 0;
    std::uint32_t nextId = 0;

    std::unordered_map<std::uint32_t, Texture> textures;
    std::unordered_map<std::uint32_t, Shader> shaders;
    // std::less<> allows lookups by string_view without building a temporary string.
    std::map<std::string, std::uint32_t, std::less<>> shaderByName;
    std::vector<ShaderFile> shaderFiles;
    std::unordered_map<std::uint32_t, Material> materials;
    std::unordered_map<std::uint32_t, Mesh> meshes;
    std::unordered_map<std::uint32_t, Compute> computes;
    std::map<std::string, std::uint32_t, std::less<>> computeByName;
    std::unordered_map<std::uint32_t, Buffer> buffers;
    std::unordered_map<std::uint32_t, GLsync> fences;
    std::vector<Readback> readbacks;
    std::vector<std::pair<std::size_t, GLuint>> freeStaging;
    std::vector<Temporary> temporaries;

    std::uint32_t screenTexture = TextureHandle::INVALID;  // headless screen
    std::uint32_t activeTarget = TextureHandle::INVALID;   // INVALID = screen
    // Mesh drawn by DrawBlit and by Blit with a material; DestroyMesh refuses to delete it.
    std::uint32_t quadMesh = 0;
    GLuint blitProgram = 0;
    GLint blitTextureLocation = -1;
    // Bound by BindMaterial when a sampler has no usable texture.
    GLuint whiteTexture = 0;
    // Read by Draw at each call, so a change affects later draws and not earlier ones.
    platform::gfx::Lighting lighting;

    platform::FrameLoop* loop = nullptr;
    std::vector<platform::PhaseCallbackId> loopCallbacks;

    // A GL context is current on one thread at a time, so GL calls from another thread would not
    // reach it.
    void AssertMainThread() const {
        ENGINE_ASSERT(std::this_thread::get_id() == owner,
                "the graphics device is used off the main thread");
    }
    // One counter serves every caller and numbers are not reused until it wraps, so a stale handle
    // fails its lookup instead of finding a newer object.
    std::uint32_t NewId() { return nextId++; }

    // The reference survives insertions into the unordered_map, even a rehash, but dangles once
    // this entry is erased. The other table lookups below behave the same way.
    Texture& GetTexture(std::uint32_t id) {
        AssertMainThread();
        auto it = textures.find(id);
        if (it == textures.end()) BadHandle("texture", id);
        return it->second;
    }
    Texture& GetTexture(TextureHandle handle) { return GetTexture(handle.id); }
    Material& GetMaterial(std::uint32_t id) {
        AssertMainThread();
        auto it = materials.find(id);
        if (it == materials.end()) BadHandle("material", id);
        return it->second;
    }
    Shader& GetShader(std::uint32_t id) {
        AssertMainThread();
        auto it = shaders.find(id);
        if (it == shaders.end()) BadHandle("shader", id);
        return it->second;
    }
    Mesh& GetMesh(std::uint32_t id) {
        AssertMainThread();
        auto it = meshes.find(id);
        if (it == meshes.end()) BadHandle("mesh", id);
        return it->second;
    }
    Compute& GetCompute(std::uint32_t id) {
        AssertMainThread();
        auto it = computes.find(id);
        if (it == computes.end()) BadHandle("compute program", id);
        return it->second;
    }
    Kernel& GetKernel(std::uint32_t program, int kernel) {
        Compute& compute = GetCompute(program);
        // With two kernels, indices 0 and 1 pass. Negative values must be rejected before the cast
        // to size_t, which would turn them into huge numbers.
        if (kernel < 0 || kernel >= static_cast<int>(compute.kernels.size())) {
            throw std::invalid_argument("kernel index " + std::to_string(kernel) +
                    " out of range for program " + compute.name);
        }
        return compute.kernels[static_cast<size_t>(kernel)];
    }
    Buffer& GetBuffer(std::uint32_t id) {
        AssertMainThread();
        auto it = buffers.find(id);
        if (it == buffers.end()) BadHandle("buffer", id);
        return it->second;
    }

    // The resolved texture holds the latest picture of a multisampled target.
    void Resolve(Texture& texture) {
        // Single-sample textures are not flagged by MarkDrawn, so they leave here without touching
        // any binding.
        if (!texture.dirty) return;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, texture.msFbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, texture.fbo);
        glBlitFramebuffer(0, 0, texture.desc.width, texture.desc.height, 0, 0, texture.desc.width,
                texture.desc.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        texture.dirty = false;
        // Both framebuffer bindings were changed above. Restoring them lets BindMaterial resolve a
        // texture in the middle of a draw without redirecting that draw.
        BindActiveTarget();
    }

    // An explicit target wins, then the headless screen texture. Null means the window's own
    // framebuffer, for which the size comes from the context and the framebuffer name is 0.
    Texture* ActiveTexture() {
        if (activeTarget != TextureHandle::INVALID) return &GetTexture(activeTarget);
        if (screenTexture != TextureHandle::INVALID) return &GetTexture(screenTexture);
        return nullptr;
    }
    int TargetWidth() {
        Texture* texture = ActiveTexture();
        return texture ? texture->desc.width : context->Width();
    }
    int TargetHeight() {
        Texture* texture = ActiveTexture();
        return texture ? texture->desc.height : context->Height();
    }
    GLuint DrawFbo(Texture* texture) {
        if (!texture) return 0;
        return texture->desc.samples > 1 ? texture->msFbo : texture->fbo;
    }
    void BindActiveTarget() { glBindFramebuffer(GL_FRAMEBUFFER, DrawFbo(ActiveTexture())); }
    // Must follow anything that writes to the active target. Without the flag, Resolve would
    // return early and readers would get the older picture.
    void MarkDrawn() {
        Texture* texture = ActiveTexture();
        if (texture && texture->desc.samples > 1) texture->dirty = true;
    }

    std::uint32_t CreateTexture(const TextureDesc& desc);
    void DestroyTexture(std::uint32_t id);
    std::uint32_t LoadShader(std::string_view name);
    void ApplyRenderState(const ShaderSource& source);
    // `unit` goes in as the next free texture unit and comes out advanced by one for each sampler
    // bound.
    void BindMaterial(Material& material, Shader& shader, int& unit);
    void Draw(std::uint32_t mesh, std::uint32_t material, const Matrix4x4& world,
            const Matrix4x4& view, const Matrix4x4& projection,
            std::span<const Matrix4x4> joints = {});
    void DrawBlit(std::uint32_t source);
    GLuint Staging(std::size_t size);
    void Release();
};

}  // namespace engine::gfx::gl
