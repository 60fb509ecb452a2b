// OpenGL implementation of the graphics device. The only code (with gl_context.cpp) calling GL.
#include "engine/gfx/gl/gl_device.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <variant>

#include <epoxy/gl.h>
#include <glm/gtc/type_ptr.hpp>

#include "engine/gfx/shader_source.h"
#include "platform/log.h"

namespace engine::gfx::gl {

using platform::Color;
using platform::Matrix4x4;
using platform::Vector4;
using platform::gfx::GraphicsError;
using platform::gfx::TextureDesc;
using platform::gfx::TextureFormat;
using platform::gfx::TextureHandle;

namespace {

constexpr int MAX_TEXTURE_SIDE = 16384;

struct GlFormat {
    GLenum internal;
    GLenum format;
    GLenum type;
};

GlFormat ToGl(TextureFormat format) {
    switch (format) {
    case TextureFormat::RGBA8: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case TextureFormat::RGB8: return {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE};
    case TextureFormat::R8: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case TextureFormat::RGBA_FLOAT: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    case TextureFormat::R_FLOAT: return {GL_R32F, GL_RED, GL_FLOAT};
    }
    Unreachable();
}

const char* GlErrorName(GLenum error) {
    switch (error) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    default: return "GL error";
    }
}

void CheckGl(std::string_view what) {
    GLenum error = glGetError();
    if (error == GL_NO_ERROR) return;
    std::string message = "failed to " + std::string(what) + ": " + GlErrorName(error);
    while ((error = glGetError()) != GL_NO_ERROR) message += std::string(", ") + GlErrorName(error);
    throw GraphicsError(message);
}

bool IsSampler(GLenum type) {
    return type == GL_SAMPLER_2D || type == GL_INT_SAMPLER_2D || type == GL_UNSIGNED_INT_SAMPLER_2D;
}
bool IsImage(GLenum type) {
    return type == GL_IMAGE_2D || type == GL_INT_IMAGE_2D || type == GL_UNSIGNED_INT_IMAGE_2D;
}

struct UniformInfo {
    GLint location = -1;
    GLenum type = 0;
};
using UniformMap = std::map<std::string, UniformInfo, std::less<>>;

UniformMap ReadUniforms(GLuint program) {
    UniformMap uniforms;
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[256];
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), sizeof(name), &length, &size, &type,
                name);
        std::string key(name, static_cast<size_t>(length));
        if (key.size() > 3 && key.ends_with("[0]")) key.resize(key.size() - 3);
        const GLint location = glGetUniformLocation(program, name);
        if (location >= 0) uniforms[key] = {location, type};
    }
    return uniforms;
}

Expected<GLuint> CompileStage(GLenum stage, const std::string& text, const std::string& origin) {
    GLuint shader = glCreateShader(stage);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    glDeleteShader(shader);
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return InvalidArgument("failed to compile " + origin + ": " + log);
}

Expected<GLuint> LinkProgram(std::initializer_list<GLuint> shaders, const std::string& origin) {
    GLuint program = glCreateProgram();
    for (GLuint shader : shaders) glAttachShader(program, shader);
    glLinkProgram(program);
    for (GLuint shader : shaders) {
        glDetachShader(program, shader);
        glDeleteShader(shader);
    }
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return program;
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, log.data());
    glDeleteProgram(program);
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return InvalidArgument("failed to link " + origin + ": " + log);
}

constexpr const char* GRAPHICS_PRELUDE =
        "#version 430 core\n"
        "uniform mat4 _ObjectToWorld;\n"
        "uniform mat4 _MatrixV;\n"
        "uniform mat4 _MatrixP;\n"
        "uniform mat4 _MatrixVP;\n"
        "uniform mat4 _MatrixMVP;\n"
        "uniform vec4 _LightDirection;\n"
        "uniform vec4 _LightColor;\n"
        "uniform vec4 _AmbientColor;\n"
        "uniform vec4 _CameraPosition;\n";

constexpr const char* BLIT_VERTEX =
        "#version 430 core\n"
        "layout(location = 0) in vec3 a_position;\n"
        "layout(location = 2) in vec2 a_uv;\n"
        "out vec2 v_uv;\n"
        "void main() { v_uv = a_uv; gl_Position = vec4(a_position.xy, 0.0, 1.0); }\n";
constexpr const char* BLIT_FRAGMENT =
        "#version 430 core\n"
        "uniform sampler2D _MainTex;\n"
        "in vec2 v_uv;\n"
        "out vec4 fragColor;\n"
        "void main() { fragColor = texture(_MainTex, v_uv); }\n";

Expected<std::string> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return NotFound("failed to read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IsSafeProgramName(std::string_view name) {
    if (name.empty() || name.size() > 128 || name[0] == '.') return false;
    for (char c : name) {
        if (!(c == '_' || c == '-' || c == '.' || (c >= 'a' && c <= 'z') ||
                    (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return name.find("..") == std::string_view::npos;
}

[[noreturn]] void BadHandle(const char* kind, std::uint32_t id) {
    throw std::invalid_argument(std::string("unknown ") + kind + " handle " + std::to_string(id));
}

}  // namespace

struct GlDevice::State {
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
    struct Shader {
        ShaderSource source;
        GLuint program = 0;
        UniformMap uniforms;
    };
    using MaterialParam = std::variant<float, Vector4, Matrix4x4, TextureHandle>;
    struct Material {
        std::uint32_t shader = 0;
        std::map<std::string, MaterialParam, std::less<>> params;
    };
    struct Mesh {
        GLuint vao = 0;
        GLuint vbo = 0;
        GLuint ebo = 0;
        GLsizei count = 0;
        platform::gfx::MeshTopology topology = platform::gfx::MeshTopology::TRIANGLES;
    };
    using ComputeParam = std::variant<int, float, Vector4, Matrix4x4>;
    struct Kernel {
        std::string name;
        GLuint program = 0;
        glm::ivec3 group{1};
        UniformMap uniforms;
        std::map<std::string, GLuint, std::less<>> blocks;
        std::map<std::string, std::uint32_t, std::less<>> buffers;
        std::map<std::string, std::uint32_t, std::less<>> textures;
    };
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
    std::uint32_t quadMesh = 0;
    GLuint blitProgram = 0;
    GLint blitTextureLocation = -1;
    GLuint whiteTexture = 0;
    platform::gfx::Lighting lighting;

    platform::FrameLoop* loop = nullptr;
    std::vector<platform::PhaseCallbackId> loopCallbacks;

    void AssertMainThread() const {
        ENGINE_ASSERT(std::this_thread::get_id() == owner,
                "the graphics device is used off the main thread");
    }
    std::uint32_t NewId() { return nextId++; }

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
        if (!texture.dirty) return;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, texture.msFbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, texture.fbo);
        glBlitFramebuffer(0, 0, texture.desc.width, texture.desc.height, 0, 0,
                texture.desc.width, texture.desc.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        texture.dirty = false;
        BindActiveTarget();
    }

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
    void BindActiveTarget() {
        glBindFramebuffer(GL_FRAMEBUFFER, DrawFbo(ActiveTexture()));
    }
    void MarkDrawn() {
        Texture* texture = ActiveTexture();
        if (texture && texture->desc.samples > 1) texture->dirty = true;
    }

    std::uint32_t CreateTexture(const TextureDesc& desc);
    void DestroyTexture(std::uint32_t id);
    std::uint32_t LoadShader(std::string_view name);
    void ApplyRenderState(const ShaderSource& source);
    void BindMaterial(Material& material, Shader& shader, int& unit);
    void Draw(std::uint32_t mesh, std::uint32_t material, const Matrix4x4& world,
            const Matrix4x4& view, const Matrix4x4& projection);
    void DrawBlit(std::uint32_t source);
    GLuint Staging(std::size_t size);
    void Release();
};

std::uint32_t GlDevice::State::CreateTexture(const TextureDesc& desc) {
    if (desc.width < 1 || desc.height < 1 || desc.width > MAX_TEXTURE_SIDE ||
            desc.height > MAX_TEXTURE_SIDE) {
        throw std::invalid_argument("texture size " + std::to_string(desc.width) + "x" +
                std::to_string(desc.height) + " is outside 1 ... 16384");
    }
    if (!desc.renderTarget && (desc.depth || desc.samples != 1 || desc.randomWrite)) {
        throw std::invalid_argument("depth, multisampling and random write need a render target");
    }
    if (desc.samples != 1 && desc.samples != 2 && desc.samples != 4 && desc.samples != 8) {
        throw std::invalid_argument("samples must be 1, 2, 4 or 8");
    }
    if (desc.randomWrite && (desc.samples != 1 || desc.format == TextureFormat::RGB8)) {
        throw std::invalid_argument("random write needs a single-sampled, non-RGB8 target");
    }
    const GlFormat gl = ToGl(desc.format);
    Texture texture;
    texture.desc = desc;
    glGenTextures(1, &texture.texture);
    glBindTexture(GL_TEXTURE_2D, texture.texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, gl.internal, desc.width, desc.height);
    const std::vector<std::byte> zeros(desc.ByteSize());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, desc.width, desc.height, gl.format, gl.type,
            zeros.data());
    const GLint filter = desc.filter == platform::gfx::FilterMode::POINT ? GL_NEAREST : GL_LINEAR;
    const GLint wrap = desc.wrap == platform::gfx::WrapMode::REPEAT ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    if (desc.renderTarget) {
        glGenFramebuffers(1, &texture.fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, texture.fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                texture.texture, 0);
        if (desc.depth && desc.samples == 1) {
            glGenRenderbuffers(1, &texture.depth);
            glBindRenderbuffer(GL_RENDERBUFFER, texture.depth);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, desc.width, desc.height);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT,
                    GL_RENDERBUFFER, texture.depth);
        }
        GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (desc.samples > 1 && status == GL_FRAMEBUFFER_COMPLETE) {
            glGenFramebuffers(1, &texture.msFbo);
            glBindFramebuffer(GL_FRAMEBUFFER, texture.msFbo);
            glGenRenderbuffers(1, &texture.msColor);
            glBindRenderbuffer(GL_RENDERBUFFER, texture.msColor);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, desc.samples, gl.internal,
                    desc.width, desc.height);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                    texture.msColor);
            if (desc.depth) {
                glGenRenderbuffers(1, &texture.msDepth);
                glBindRenderbuffer(GL_RENDERBUFFER, texture.msDepth);
                glRenderbufferStorageMultisample(GL_RENDERBUFFER, desc.samples,
                        GL_DEPTH24_STENCIL8, desc.width, desc.height);
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT,
                        GL_RENDERBUFFER, texture.msDepth);
            }
            status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        }
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            const std::uint32_t id = NewId();
            textures.emplace(id, texture);
            DestroyTexture(id);
            BindActiveTarget();
            throw GraphicsError("failed to create render target " + std::to_string(desc.width) +
                    "x" + std::to_string(desc.height) + " " +
                    platform::gfx::TextureFormatName(desc.format) + ": framebuffer status 0x" +
                    std::to_string(status));
        }
        BindActiveTarget();
    }
    CheckGl("create texture");
    const std::uint32_t id = NewId();
    textures.emplace(id, texture);
    return id;
}

void GlDevice::State::DestroyTexture(std::uint32_t id) {
    auto it = textures.find(id);
    if (it == textures.end()) return;
    Texture& texture = it->second;
    glDeleteTextures(1, &texture.texture);
    if (texture.fbo) glDeleteFramebuffers(1, &texture.fbo);
    if (texture.msFbo) glDeleteFramebuffers(1, &texture.msFbo);
    GLuint renderbuffers[3] = {texture.depth, texture.msColor, texture.msDepth};
    for (GLuint renderbuffer : renderbuffers) {
        if (renderbuffer) glDeleteRenderbuffers(1, &renderbuffer);
    }
    textures.erase(it);
    if (activeTarget == id) {
        activeTarget = TextureHandle::INVALID;
        BindActiveTarget();
    }
}

std::uint32_t GlDevice::State::LoadShader(std::string_view name) {
    if (auto it = shaderByName.find(name); it != shaderByName.end()) return it->second;
    auto findFile = [&]() -> const ShaderFile* {
        for (const ShaderFile& file : shaderFiles) {
            if (file.name == name) return &file;
        }
        return nullptr;
    };
    const ShaderFile* file = findFile();
    if (!file) {
        auto scanned = ScanShaderFolder(shaderFolder);
        if (!scanned.ok()) throw GraphicsError(scanned.status().message());
        shaderFiles = std::move(scanned).value();
        file = findFile();
    }
    if (!file) {
        throw GraphicsError("shader not found: \"" + std::string(name) + "\" (in " +
                shaderFolder.string() + ")");
    }
    auto text = ReadFile(file->path);
    if (!text.ok()) throw GraphicsError(text.status().message());
    auto source = ParseShaderSource(*text, file->path.string());
    if (!source.ok()) throw GraphicsError(source.status().message());
    const std::string origin = "shader \"" + source->name + "\" (" + file->path.string() + ")";
    auto vertex = CompileStage(GL_VERTEX_SHADER, GRAPHICS_PRELUDE + source->vertex,
            "vertex stage of " + origin);
    if (!vertex.ok()) throw GraphicsError(vertex.status().message());
    auto fragment = CompileStage(GL_FRAGMENT_SHADER, GRAPHICS_PRELUDE + source->fragment,
            "fragment stage of " + origin);
    if (!fragment.ok()) {
        glDeleteShader(*vertex);
        throw GraphicsError(fragment.status().message());
    }
    auto program = LinkProgram({*vertex, *fragment}, origin);
    if (!program.ok()) throw GraphicsError(program.status().message());
    Shader shader;
    shader.source = std::move(source).value();
    shader.program = *program;
    shader.uniforms = ReadUniforms(shader.program);
    CheckGl("load " + origin);
    const std::uint32_t id = NewId();
    shaderByName.emplace(std::string(name), id);
    shaders.emplace(id, std::move(shader));
    return id;
}

void GlDevice::State::ApplyRenderState(const ShaderSource& source) {
    switch (source.blend) {
    case BlendMode::OFF: glDisable(GL_BLEND); break;
    case BlendMode::ALPHA:
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case BlendMode::ADDITIVE:
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        break;
    }
    if (source.depth) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
    } else {
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
    }
    if (source.cull) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
    } else {
        glDisable(GL_CULL_FACE);
    }
}

void GlDevice::State::BindMaterial(Material& material, Shader& shader, int& unit) {
    for (const auto& [name, info] : shader.uniforms) {
        if (name.starts_with("_Matrix") || name == "_ObjectToWorld" || name == "_LightDirection" ||
                name == "_LightColor" || name == "_AmbientColor" || name == "_CameraPosition") {
            continue;
        }
        auto it = material.params.find(name);
        if (IsSampler(info.type)) {
            GLuint texture = whiteTexture;
            if (it != material.params.end()) {
                if (const auto* handle = std::get_if<TextureHandle>(&it->second)) {
                    auto found = textures.find(handle->id);
                    if (found != textures.end()) {
                        Resolve(found->second);
                        texture = found->second.texture;
                    }
                }
            }
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glBindTexture(GL_TEXTURE_2D, texture);
            glUniform1i(info.location, unit);
            ++unit;
            continue;
        }
        Vector4 v(0.0f);
        Matrix4x4 m(1.0f);
        if (it != material.params.end()) {
            if (const float* f = std::get_if<float>(&it->second)) v = Vector4(*f, 0, 0, 0);
            if (const Vector4* vector = std::get_if<Vector4>(&it->second)) v = *vector;
            if (const Matrix4x4* matrix = std::get_if<Matrix4x4>(&it->second)) m = *matrix;
        }
        switch (info.type) {
        case GL_FLOAT: glUniform1f(info.location, v.x); break;
        case GL_FLOAT_VEC2: glUniform2f(info.location, v.x, v.y); break;
        case GL_FLOAT_VEC3: glUniform3f(info.location, v.x, v.y, v.z); break;
        case GL_FLOAT_VEC4: glUniform4f(info.location, v.x, v.y, v.z, v.w); break;
        case GL_INT:
        case GL_BOOL: glUniform1i(info.location, static_cast<GLint>(v.x)); break;
        case GL_FLOAT_MAT4: glUniformMatrix4fv(info.location, 1, GL_FALSE, glm::value_ptr(m)); break;
        default: break;
        }
    }
}

void GlDevice::State::Draw(std::uint32_t meshId, std::uint32_t materialId, const Matrix4x4& world,
        const Matrix4x4& view, const Matrix4x4& projection) {
    Mesh& mesh = GetMesh(meshId);
    Material& material = GetMaterial(materialId);
    Shader& shader = GetShader(material.shader);
    BindActiveTarget();
    glUseProgram(shader.program);
    ApplyRenderState(shader.source);
    auto setMatrix = [&](const char* name, const Matrix4x4& value) {
        auto it = shader.uniforms.find(name);
        if (it != shader.uniforms.end()) {
            glUniformMatrix4fv(it->second.location, 1, GL_FALSE, glm::value_ptr(value));
        }
    };
    auto setVector = [&](const char* name, const Vector4& value) {
        auto it = shader.uniforms.find(name);
        if (it != shader.uniforms.end()) glUniform4fv(it->second.location, 1, glm::value_ptr(value));
    };
    setMatrix("_ObjectToWorld", world);
    setMatrix("_MatrixV", view);
    setMatrix("_MatrixP", projection);
    setMatrix("_MatrixVP", projection * view);
    setMatrix("_MatrixMVP", projection * view * world);
    setVector("_LightDirection", Vector4(glm::normalize(lighting.direction), 0.0f));
    setVector("_LightColor", lighting.color);
    setVector("_AmbientColor", lighting.ambient);
    setVector("_CameraPosition", glm::inverse(view)[3]);
    int unit = 0;
    BindMaterial(material, shader, unit);
    glBindVertexArray(mesh.vao);
    const GLenum mode = mesh.topology == platform::gfx::MeshTopology::LINES ? GL_LINES
            : mesh.topology == platform::gfx::MeshTopology::POINTS           ? GL_POINTS
                                                                             : GL_TRIANGLES;
    if (mesh.count > 0) glDrawElements(mode, mesh.count, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    MarkDrawn();
    CheckGl("draw with shader \"" + shader.source.name + "\"");
}

void GlDevice::State::DrawBlit(std::uint32_t source) {
    Texture& texture = GetTexture(source);
    Resolve(texture);
    BindActiveTarget();
    glUseProgram(blitProgram);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture.texture);
    glUniform1i(blitTextureLocation, 0);
    Mesh& quad = GetMesh(quadMesh);
    glBindVertexArray(quad.vao);
    glDrawElements(GL_TRIANGLES, quad.count, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    MarkDrawn();
    CheckGl("blit");
}

GLuint GlDevice::State::Staging(std::size_t size) {
    for (auto it = freeStaging.begin(); it != freeStaging.end(); ++it) {
        if (it->first == size) {
            const GLuint buffer = it->second;
            freeStaging.erase(it);
            return buffer;
        }
    }
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
    glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_STREAM_READ);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    return buffer;
}

void GlDevice::State::Release() {
    for (Readback& readback : readbacks) {
        glDeleteSync(readback.fence);
        glDeleteBuffers(1, &readback.staging);
        readback.completion.SetCancelled();
    }
    readbacks.clear();
    for (auto& [size, buffer] : freeStaging) glDeleteBuffers(1, &buffer);
    freeStaging.clear();
    std::vector<std::uint32_t> ids;
    for (auto& [id, texture] : textures) ids.push_back(id);
    for (std::uint32_t id : ids) DestroyTexture(id);
    for (auto& [id, shader] : shaders) glDeleteProgram(shader.program);
    for (auto& [id, mesh] : meshes) {
        glDeleteVertexArrays(1, &mesh.vao);
        glDeleteBuffers(1, &mesh.vbo);
        glDeleteBuffers(1, &mesh.ebo);
    }
    for (auto& [id, compute] : computes) {
        for (Kernel& kernel : compute.kernels) glDeleteProgram(kernel.program);
    }
    for (auto& [id, buffer] : buffers) glDeleteBuffers(1, &buffer.buffer);
    for (auto& [id, fence] : fences) glDeleteSync(fence);
    if (blitProgram) glDeleteProgram(blitProgram);
    if (whiteTexture) glDeleteTextures(1, &whiteTexture);
}

// --- Creation --------------------------------------------------------------------------------

GlDevice::GlDevice(std::unique_ptr<State> state) : state_(std::move(state)) {}

GlDevice::~GlDevice() {
    DetachFrameLoop();
    state_->context->MakeCurrent();
    state_->Release();
}

Expected<std::unique_ptr<GlDevice>> GlDevice::Create(const Options& options) {
    if (options.width < 1 || options.height < 1 || options.width > MAX_TEXTURE_SIDE ||
            options.height > MAX_TEXTURE_SIDE) {
        return InvalidArgument("failed to create the graphics device: screen size " +
                std::to_string(options.width) + "x" + std::to_string(options.height));
    }
    auto context = options.window
            ? CreateWindowContext(options.title, options.width, options.height)
            : CreateHeadlessContext();
    if (!context.ok()) return context.status();
    int version = epoxy_gl_version();
    if (version < 43) {
        return Unsupported("failed to create the graphics device: OpenGL " +
                std::to_string(version / 10) + "." + std::to_string(version % 10) +
                " is older than 4.3");
    }
    auto state = std::make_unique<State>();
    state->context = std::move(context).value();
    state->owner = std::this_thread::get_id();
    state->shaderFolder = options.shaderFolder;
    state->width = options.width;
    state->height = options.height;
    std::unique_ptr<GlDevice> device(new GlDevice(std::move(state)));
    State& s = *device->state_;
    try {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (!s.context->HasWindow()) {
            s.screenTexture = s.CreateTexture(
                    TextureDesc::Target(options.width, options.height, TextureFormat::RGBA8, true));
        }
        glGenTextures(1, &s.whiteTexture);
        glBindTexture(GL_TEXTURE_2D, s.whiteTexture);
        const std::uint8_t white[4] = {255, 255, 255, 255};
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, white);
        platform::gfx::MeshData quad;
        quad.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        quad.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        quad.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
        quad.indices = {0, 1, 2, 0, 2, 3};
        s.quadMesh = device->CreateMesh(quad).id;
        auto vertex = CompileStage(GL_VERTEX_SHADER, BLIT_VERTEX, "blit vertex stage");
        if (!vertex.ok()) return vertex.status();
        auto fragment = CompileStage(GL_FRAGMENT_SHADER, BLIT_FRAGMENT, "blit fragment stage");
        if (!fragment.ok()) return fragment.status();
        auto program = LinkProgram({*vertex, *fragment}, "blit program");
        if (!program.ok()) return program.status();
        s.blitProgram = *program;
        s.blitTextureLocation = glGetUniformLocation(s.blitProgram, "_MainTex");
        s.BindActiveTarget();
        glViewport(0, 0, s.TargetWidth(), s.TargetHeight());
        CheckGl("set up the graphics device");
    } catch (const std::exception& error) {
        return Internal(std::string("failed to create the graphics device: ") + error.what());
    }
    platform::LogInfo("graphics device: " + device->DeviceName());
    return device;
}

void GlDevice::AttachFrameLoop(platform::FrameLoop& loop) {
    DetachFrameLoop();
    state_->loop = &loop;
    for (platform::FramePhase phase : {platform::FramePhase::UPDATE,
                 platform::FramePhase::LATE_UPDATE, platform::FramePhase::RENDER,
                 platform::FramePhase::END_OF_FRAME, platform::FramePhase::AFTER_RENDER}) {
        state_->loopCallbacks.push_back(loop.AddPhaseCallback(phase, [this] {
            if (!state_->readbacks.empty()) PollReadbacks();
        }));
    }
}

void GlDevice::DetachFrameLoop() {
    if (!state_->loop) return;
    for (platform::PhaseCallbackId id : state_->loopCallbacks) state_->loop->RemovePhaseCallback(id);
    state_->loopCallbacks.clear();
    state_->loop = nullptr;
}

std::string GlDevice::DeviceName() const {
    state_->AssertMainThread();
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return std::string(renderer ? renderer : "?") + " | " + (version ? version : "?");
}

int GlDevice::ScreenWidth() const {
    return state_->context->HasWindow() ? state_->context->Width() : state_->width;
}
int GlDevice::ScreenHeight() const {
    return state_->context->HasWindow() ? state_->context->Height() : state_->height;
}

// --- Textures ----------------------------------------------------------------------------------

TextureHandle GlDevice::CreateTexture(const TextureDesc& desc) {
    state_->AssertMainThread();
    return TextureHandle(state_->CreateTexture(desc));
}

void GlDevice::DestroyTexture(TextureHandle texture) {
    state_->AssertMainThread();
    if (!texture.valid() || texture.id == state_->screenTexture) return;
    for (auto it = state_->temporaries.begin(); it != state_->temporaries.end(); ++it) {
        if (it->texture == texture.id) {
            state_->temporaries.erase(it);
            break;
        }
    }
    state_->DestroyTexture(texture.id);
}

TextureDesc GlDevice::GetTextureDesc(TextureHandle texture) const {
    return state_->GetTexture(texture).desc;
}

void GlDevice::WritePixels(TextureHandle texture, std::span<const std::byte> pixels) {
    const TextureDesc desc = GetTextureDesc(texture);
    WritePixels(texture, {0, 0, desc.width, desc.height}, pixels);
}

void GlDevice::WritePixels(TextureHandle handle, platform::gfx::RectInt rect,
        std::span<const std::byte> pixels) {
    state_->AssertMainThread();
    State::Texture& texture = state_->GetTexture(handle);
    const TextureDesc& desc = texture.desc;
    if (rect.x < 0 || rect.y < 0 || rect.width < 1 || rect.height < 1 ||
            rect.x + rect.width > desc.width || rect.y + rect.height > desc.height) {
        throw std::invalid_argument("pixel rectangle outside the texture");
    }
    const size_t expected = static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height) *
                            platform::gfx::BytesPerPixel(desc.format);
    if (pixels.size() != expected) {
        throw std::invalid_argument("pixel data of " + std::to_string(pixels.size()) +
                " bytes for a rectangle of " + std::to_string(expected));
    }
    const GlFormat gl = ToGl(desc.format);
    glBindTexture(GL_TEXTURE_2D, texture.texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, rect.x, rect.y, rect.width, rect.height, gl.format, gl.type,
            pixels.data());
    if (desc.samples > 1) {
        // Keep the multisampled picture in step with the written one.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, texture.fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, texture.msFbo);
        glBlitFramebuffer(0, 0, desc.width, desc.height, 0, 0, desc.width, desc.height,
                GL_COLOR_BUFFER_BIT, GL_NEAREST);
        texture.dirty = false;
        state_->BindActiveTarget();
    }
    CheckGl("write texture pixels");
}

std::vector<std::byte> GlDevice::ReadPixels(TextureHandle handle) {
    state_->AssertMainThread();
    State::Texture& texture = state_->GetTexture(handle);
    state_->Resolve(texture);
    const GlFormat gl = ToGl(texture.desc.format);
    std::vector<std::byte> pixels(texture.desc.ByteSize());
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
    glBindTexture(GL_TEXTURE_2D, texture.texture);
    glGetTexImage(GL_TEXTURE_2D, 0, gl.format, gl.type, pixels.data());
    CheckGl("read texture pixels");
    return pixels;
}

TextureHandle GlDevice::GetTemporary(const TextureDesc& desc) {
    state_->AssertMainThread();
    TextureDesc wanted = desc;
    wanted.renderTarget = true;
    for (State::Temporary& temporary : state_->temporaries) {
        if (!temporary.inUse && temporary.desc == wanted) {
            temporary.inUse = true;
            return TextureHandle(temporary.texture);
        }
    }
    const std::uint32_t id = state_->CreateTexture(wanted);
    state_->temporaries.push_back({wanted, id, true});
    return TextureHandle(id);
}

void GlDevice::ReleaseTemporary(TextureHandle texture) {
    state_->AssertMainThread();
    for (State::Temporary& temporary : state_->temporaries) {
        if (temporary.texture == texture.id && temporary.inUse) {
            temporary.inUse = false;
            return;
        }
    }
    throw std::invalid_argument("texture " + std::to_string(texture.id) +
            " is not a temporary in use");
}

void GlDevice::SetRenderTarget(TextureHandle target) {
    state_->AssertMainThread();
    if (target.valid() && !state_->GetTexture(target).desc.renderTarget) {
        throw std::invalid_argument("texture " + std::to_string(target.id) +
                " is not a render target");
    }
    state_->activeTarget = target.valid() ? target.id : TextureHandle::INVALID;
    state_->BindActiveTarget();
    glViewport(0, 0, state_->TargetWidth(), state_->TargetHeight());
}

TextureHandle GlDevice::ActiveRenderTarget() const {
    return state_->activeTarget == TextureHandle::INVALID ? TextureHandle()
                                                          : TextureHandle(state_->activeTarget);
}

void GlDevice::Clear(Color color, bool clearColor, bool clearDepth) {
    state_->AssertMainThread();
    state_->BindActiveTarget();
    GLbitfield mask = 0;
    if (clearColor) {
        glClearColor(color.r, color.g, color.b, color.a);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (clearDepth) {
        glDepthMask(GL_TRUE);
        glClearDepth(1.0);
        mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    }
    glDisable(GL_SCISSOR_TEST);
    glClear(mask);
    state_->MarkDrawn();
    CheckGl("clear the render target");
}

void GlDevice::Blit(TextureHandle source, TextureHandle destination,
        platform::gfx::MaterialHandle material) {
    state_->AssertMainThread();
    state_->GetTexture(source);
    const std::uint32_t previous = state_->activeTarget;
    SetRenderTarget(destination);
    try {
        if (material.valid()) {
            SetMaterialTexture(material, "_MainTex", source);
            const Matrix4x4 identity(1.0f);
            state_->Draw(state_->quadMesh, material.id, identity, identity, identity);
        } else {
            state_->DrawBlit(source.id);
        }
    } catch (...) {
        SetRenderTarget(previous == TextureHandle::INVALID ? TextureHandle()
                                                           : TextureHandle(previous));
        throw;
    }
    SetRenderTarget(previous == TextureHandle::INVALID ? TextureHandle() : TextureHandle(previous));
}

void GlDevice::CopyActiveTargetRect(platform::gfx::RectInt rect, TextureHandle destination,
        int dstX, int dstY) {
    state_->AssertMainThread();
    State::Texture& target = state_->GetTexture(destination);
    const int width = state_->TargetWidth(), height = state_->TargetHeight();
    if (rect.x < 0 || rect.y < 0 || rect.width < 1 || rect.height < 1 ||
            rect.x + rect.width > width || rect.y + rect.height > height) {
        throw std::invalid_argument("rectangle outside the active render target");
    }
    if (dstX < 0 || dstY < 0 || dstX + rect.width > target.desc.width ||
            dstY + rect.height > target.desc.height) {
        throw std::invalid_argument("rectangle does not fit the destination texture");
    }
    GLuint readFbo = 0;
    if (State::Texture* active = state_->ActiveTexture()) {
        state_->Resolve(*active);
        readFbo = active->fbo;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
    glBindTexture(GL_TEXTURE_2D, target.texture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, dstX, dstY, rect.x, rect.y, rect.width, rect.height);
    state_->BindActiveTarget();
    CheckGl("copy a rectangle of the render target");
}

// --- Shaders, materials, meshes ------------------------------------------------------------------

platform::gfx::ShaderHandle GlDevice::FindShader(std::string_view name) {
    state_->AssertMainThread();
    return platform::gfx::ShaderHandle(state_->LoadShader(name));
}

std::string GlDevice::ShaderName(platform::gfx::ShaderHandle shader) const {
    return state_->GetShader(shader.id).source.name;
}

platform::gfx::MaterialHandle GlDevice::CreateMaterial(platform::gfx::ShaderHandle shader) {
    state_->AssertMainThread();
    state_->GetShader(shader.id);
    State::Material material;
    material.shader = shader.id;
    material.params["_Color"] = Vector4(1.0f);
    material.params["_MainTex_ST"] = Vector4(1.0f, 1.0f, 0.0f, 0.0f);
    const std::uint32_t id = state_->NewId();
    state_->materials.emplace(id, std::move(material));
    return platform::gfx::MaterialHandle(id);
}

platform::gfx::MaterialHandle GlDevice::CopyMaterial(platform::gfx::MaterialHandle source) {
    State::Material copy = state_->GetMaterial(source.id);
    const std::uint32_t id = state_->NewId();
    state_->materials.emplace(id, std::move(copy));
    return platform::gfx::MaterialHandle(id);
}

void GlDevice::DestroyMaterial(platform::gfx::MaterialHandle material) {
    state_->materials.erase(material.id);
}

platform::gfx::ShaderHandle GlDevice::MaterialShader(platform::gfx::MaterialHandle material) const {
    return platform::gfx::ShaderHandle(state_->GetMaterial(material.id).shader);
}

void GlDevice::SetMaterialTexture(platform::gfx::MaterialHandle material, std::string_view name,
        TextureHandle texture) {
    state_->GetMaterial(material.id).params[std::string(name)] = texture;
}

TextureHandle GlDevice::GetMaterialTexture(platform::gfx::MaterialHandle material,
        std::string_view name) const {
    const State::Material& m = state_->GetMaterial(material.id);
    auto it = m.params.find(name);
    if (it == m.params.end()) return {};
    const TextureHandle* texture = std::get_if<TextureHandle>(&it->second);
    return texture ? *texture : TextureHandle();
}

void GlDevice::SetMaterialFloat(platform::gfx::MaterialHandle material, std::string_view name,
        float value) {
    state_->GetMaterial(material.id).params[std::string(name)] = value;
}

void GlDevice::SetMaterialVector(platform::gfx::MaterialHandle material, std::string_view name,
        Vector4 value) {
    state_->GetMaterial(material.id).params[std::string(name)] = value;
}

void GlDevice::SetMaterialMatrix(platform::gfx::MaterialHandle material, std::string_view name,
        const Matrix4x4& value) {
    state_->GetMaterial(material.id).params[std::string(name)] = value;
}

namespace {

void UploadMesh(GlDevice::State& state, GLuint vao, GLuint vbo, GLuint ebo,
        const platform::gfx::MeshData& data) {
    (void)state;
    const size_t n = data.positions.size();
    auto check = [&](size_t size, const char* what) {
        if (size != 0 && size != n) {
            throw std::invalid_argument(std::string("mesh has ") + std::to_string(size) + " " +
                    what + " for " + std::to_string(n) + " vertices");
        }
    };
    check(data.normals.size(), "normals");
    check(data.uvs.size(), "uvs");
    check(data.colors.size(), "colors");
    for (std::uint32_t index : data.indices) {
        if (index >= n) throw std::invalid_argument("mesh index " + std::to_string(index) +
                " out of range for " + std::to_string(n) + " vertices");
    }
    constexpr size_t STRIDE = 12;  // position 3, normal 3, uv 2, color 4
    std::vector<float> vertices(n * STRIDE);
    for (size_t i = 0; i < n; ++i) {
        float* v = vertices.data() + i * STRIDE;
        const platform::Vector3 p = data.positions[i];
        const platform::Vector3 normal =
                data.normals.empty() ? platform::Vector3(0, 0, 1) : data.normals[i];
        const platform::Vector2 uv = data.uvs.empty() ? platform::Vector2(0) : data.uvs[i];
        const Color color = data.colors.empty() ? Color(1.0f) : data.colors[i];
        const float values[STRIDE] = {p.x, p.y, p.z, normal.x, normal.y, normal.z, uv.x, uv.y,
                color.r, color.g, color.b, color.a};
        std::memcpy(v, values, sizeof(values));
    }
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)),
            vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
            static_cast<GLsizeiptr>(data.indices.size() * sizeof(std::uint32_t)),
            data.indices.data(), GL_STATIC_DRAW);
    const GLsizei stride = STRIDE * sizeof(float);
    const GLint sizes[4] = {3, 3, 2, 4};
    size_t offset = 0;
    for (GLuint attribute = 0; attribute < 4; ++attribute) {
        glEnableVertexAttribArray(attribute);
        glVertexAttribPointer(attribute, sizes[attribute], GL_FLOAT, GL_FALSE, stride,
                reinterpret_cast<const void*>(offset * sizeof(float)));
        offset += static_cast<size_t>(sizes[attribute]);
    }
    glBindVertexArray(0);
}

}  // namespace

platform::gfx::MeshHandle GlDevice::CreateMesh(const platform::gfx::MeshData& data) {
    state_->AssertMainThread();
    State::Mesh mesh;
    glGenVertexArrays(1, &mesh.vao);
    glGenBuffers(1, &mesh.vbo);
    glGenBuffers(1, &mesh.ebo);
    try {
        UploadMesh(*state_, mesh.vao, mesh.vbo, mesh.ebo, data);
    } catch (...) {
        glDeleteVertexArrays(1, &mesh.vao);
        glDeleteBuffers(1, &mesh.vbo);
        glDeleteBuffers(1, &mesh.ebo);
        throw;
    }
    mesh.count = static_cast<GLsizei>(data.indices.size());
    mesh.topology = data.topology;
    CheckGl("create mesh");
    const std::uint32_t id = state_->NewId();
    state_->meshes.emplace(id, mesh);
    return platform::gfx::MeshHandle(id);
}

void GlDevice::UpdateMesh(platform::gfx::MeshHandle handle, const platform::gfx::MeshData& data) {
    state_->AssertMainThread();
    State::Mesh& mesh = state_->GetMesh(handle.id);
    UploadMesh(*state_, mesh.vao, mesh.vbo, mesh.ebo, data);
    mesh.count = static_cast<GLsizei>(data.indices.size());
    mesh.topology = data.topology;
    CheckGl("update mesh");
}

void GlDevice::DestroyMesh(platform::gfx::MeshHandle handle) {
    state_->AssertMainThread();
    auto it = state_->meshes.find(handle.id);
    if (it == state_->meshes.end() || handle.id == state_->quadMesh) return;
    glDeleteVertexArrays(1, &it->second.vao);
    glDeleteBuffers(1, &it->second.vbo);
    glDeleteBuffers(1, &it->second.ebo);
    state_->meshes.erase(it);
}

void GlDevice::SetLighting(const platform::gfx::Lighting& lighting) { state_->lighting = lighting; }

void GlDevice::DrawMesh(platform::gfx::MeshHandle mesh, platform::gfx::MaterialHandle material,
        const Matrix4x4& world, const Matrix4x4& view, const Matrix4x4& projection) {
    state_->AssertMainThread();
    state_->Draw(mesh.id, material.id, world, view, projection);
}

void GlDevice::RenderCamera(const platform::gfx::Camera& camera,
        std::span<const platform::gfx::DrawItem> items) {
    state_->AssertMainThread();
    const std::uint32_t previous = state_->activeTarget;
    auto restore = [&] {
        SetRenderTarget(previous == TextureHandle::INVALID ? TextureHandle()
                                                           : TextureHandle(previous));
    };
    SetRenderTarget(camera.target);
    try {
        const int width = state_->TargetWidth(), height = state_->TargetHeight();
        const GLint x = static_cast<GLint>(camera.viewport.x * static_cast<float>(width));
        const GLint y = static_cast<GLint>(camera.viewport.y * static_cast<float>(height));
        const GLsizei w = static_cast<GLsizei>(camera.viewport.width * static_cast<float>(width));
        const GLsizei h = static_cast<GLsizei>(camera.viewport.height * static_cast<float>(height));
        glViewport(x, y, w, h);
        if (camera.clear != platform::gfx::CameraClear::NOTHING) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(x, y, w, h);
            GLbitfield mask = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
            glDepthMask(GL_TRUE);
            if (camera.clear == platform::gfx::CameraClear::COLOR_AND_DEPTH) {
                const Color c = camera.clearColor;
                glClearColor(c.r, c.g, c.b, c.a);
                mask |= GL_COLOR_BUFFER_BIT;
            }
            glClear(mask);
            glDisable(GL_SCISSOR_TEST);
            state_->MarkDrawn();
        }
        // Opaque shaders first, then blended ones in the order given.
        for (int pass = 0; pass < 2; ++pass) {
            for (const platform::gfx::DrawItem& item : items) {
                if (item.layer < 0 || item.layer > 31 ||
                        !(camera.cullingMask & (1u << static_cast<unsigned>(item.layer)))) {
                    continue;
                }
                const State::Material& material = state_->GetMaterial(item.material.id);
                const bool blended = state_->GetShader(material.shader).source.blend !=
                                     BlendMode::OFF;
                if (blended != (pass == 1)) continue;
                state_->Draw(item.mesh.id, item.material.id, item.world, camera.view,
                        camera.projection);
            }
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// --- Compute -------------------------------------------------------------------------------------

platform::gfx::ComputeProgramHandle GlDevice::LoadComputeProgram(std::string_view name) {
    state_->AssertMainThread();
    if (auto it = state_->computeByName.find(name); it != state_->computeByName.end()) {
        return platform::gfx::ComputeProgramHandle(it->second);
    }
    if (!IsSafeProgramName(name)) {
        throw GraphicsError("compute program name \"" + std::string(name) + "\" is not valid");
    }
    const std::filesystem::path path = state_->shaderFolder / (std::string(name) + ".comp");
    auto text = ReadFile(path);
    if (!text.ok()) {
        throw GraphicsError("compute program not found: \"" + std::string(name) + "\" (" +
                path.string() + ")");
    }
    auto source = ParseComputeSource(*text, path.string());
    if (!source.ok()) throw GraphicsError(source.status().message());
    State::Compute compute;
    compute.name = std::string(name);
    auto cleanup = [&] {
        for (State::Kernel& kernel : compute.kernels) glDeleteProgram(kernel.program);
    };
    for (const KernelSource& kernelSource : source->kernels) {
        const std::string origin = "kernel " + kernelSource.name + " of " + path.string();
        auto shader = CompileStage(GL_COMPUTE_SHADER, KernelProgramText(*source, kernelSource),
                origin);
        if (!shader.ok()) {
            cleanup();
            throw GraphicsError(shader.status().message());
        }
        auto program = LinkProgram({*shader}, origin);
        if (!program.ok()) {
            cleanup();
            throw GraphicsError(program.status().message());
        }
        State::Kernel kernel;
        kernel.name = kernelSource.name;
        kernel.program = *program;
        kernel.group = {kernelSource.groupX, kernelSource.groupY, kernelSource.groupZ};
        kernel.uniforms = ReadUniforms(kernel.program);
        GLint blocks = 0;
        glGetProgramInterfaceiv(kernel.program, GL_SHADER_STORAGE_BLOCK, GL_ACTIVE_RESOURCES,
                &blocks);
        for (GLint i = 0; i < blocks; ++i) {
            char blockName[256];
            GLsizei length = 0;
            glGetProgramResourceName(kernel.program, GL_SHADER_STORAGE_BLOCK,
                    static_cast<GLuint>(i), sizeof(blockName), &length, blockName);
            glShaderStorageBlockBinding(kernel.program, static_cast<GLuint>(i),
                    static_cast<GLuint>(i));
            kernel.blocks[std::string(blockName, static_cast<size_t>(length))] =
                    static_cast<GLuint>(i);
        }
        compute.kernels.push_back(std::move(kernel));
    }
    CheckGl("load compute program " + compute.name);
    const std::uint32_t id = state_->NewId();
    state_->computeByName.emplace(compute.name, id);
    state_->computes.emplace(id, std::move(compute));
    return platform::gfx::ComputeProgramHandle(id);
}

int GlDevice::KernelCount(platform::gfx::ComputeProgramHandle program) const {
    return static_cast<int>(state_->GetCompute(program.id).kernels.size());
}

int GlDevice::FindKernel(platform::gfx::ComputeProgramHandle program,
        std::string_view name) const {
    const State::Compute& compute = state_->GetCompute(program.id);
    for (size_t i = 0; i < compute.kernels.size(); ++i) {
        if (compute.kernels[i].name == name) return static_cast<int>(i);
    }
    throw GraphicsError("kernel not found: \"" + std::string(name) + "\" in compute program " +
            compute.name);
}

bool GlDevice::HasKernel(platform::gfx::ComputeProgramHandle program,
        std::string_view name) const {
    for (const State::Kernel& kernel : state_->GetCompute(program.id).kernels) {
        if (kernel.name == name) return true;
    }
    return false;
}

glm::ivec3 GlDevice::KernelThreadGroupSize(platform::gfx::ComputeProgramHandle program,
        int kernel) const {
    return state_->GetKernel(program.id, kernel).group;
}

void GlDevice::SetInt(platform::gfx::ComputeProgramHandle program, std::string_view name,
        int value) {
    state_->GetCompute(program.id).params[std::string(name)] = value;
}
void GlDevice::SetFloat(platform::gfx::ComputeProgramHandle program, std::string_view name,
        float value) {
    state_->GetCompute(program.id).params[std::string(name)] = value;
}
void GlDevice::SetVector(platform::gfx::ComputeProgramHandle program, std::string_view name,
        Vector4 value) {
    state_->GetCompute(program.id).params[std::string(name)] = value;
}
void GlDevice::SetMatrix(platform::gfx::ComputeProgramHandle program, std::string_view name,
        const Matrix4x4& value) {
    state_->GetCompute(program.id).params[std::string(name)] = value;
}

void GlDevice::SetBuffer(platform::gfx::ComputeProgramHandle program, int kernel,
        std::string_view name, platform::gfx::GpuBufferHandle buffer) {
    state_->GetBuffer(buffer.id);
    state_->GetKernel(program.id, kernel).buffers[std::string(name)] = buffer.id;
}

void GlDevice::SetTexture(platform::gfx::ComputeProgramHandle program, int kernel,
        std::string_view name, TextureHandle texture) {
    state_->GetTexture(texture);
    state_->GetKernel(program.id, kernel).textures[std::string(name)] = texture.id;
}

void GlDevice::Dispatch(platform::gfx::ComputeProgramHandle program, int kernelIndex,
        int groupsX, int groupsY, int groupsZ) {
    state_->AssertMainThread();
    State::Compute& compute = state_->GetCompute(program.id);
    State::Kernel& kernel = state_->GetKernel(program.id, kernelIndex);
    const std::string origin = "kernel " + kernel.name + " of " + compute.name;
    for (int groups : {groupsX, groupsY, groupsZ}) {
        if (groups < 1 || groups > 65535) {
            throw std::invalid_argument("failed to dispatch " + origin + ": group count " +
                    std::to_string(groups) + " outside 1 ... 65535");
        }
    }
    glUseProgram(kernel.program);
    GLint samplerUnit = 0, imageUnit = 0;
    for (const auto& [name, info] : kernel.uniforms) {
        if (IsSampler(info.type) || IsImage(info.type)) {
            auto bound = kernel.textures.find(name);
            auto texture = bound == kernel.textures.end() ? state_->textures.end()
                                                          : state_->textures.find(bound->second);
            if (texture == state_->textures.end()) {
                // Drivers may report images of other kernels of the file as active.
                if (IsImage(info.type)) continue;
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(samplerUnit));
                glBindTexture(GL_TEXTURE_2D, state_->whiteTexture);
                glUniform1i(info.location, samplerUnit++);
                continue;
            }
            State::Texture& t = texture->second;
            state_->Resolve(t);
            if (IsImage(info.type)) {
                if (!t.desc.randomWrite) {
                    throw GraphicsError("failed to dispatch " + origin + ": texture for image " +
                            name + " was not made with random write");
                }
                glBindImageTexture(static_cast<GLuint>(imageUnit), t.texture, 0, GL_FALSE, 0,
                        GL_READ_WRITE, ToGl(t.desc.format).internal);
                glUniform1i(info.location, imageUnit++);
            } else {
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(samplerUnit));
                glBindTexture(GL_TEXTURE_2D, t.texture);
                glUniform1i(info.location, samplerUnit++);
            }
            continue;
        }
        auto param = compute.params.find(name);
        if (param == compute.params.end()) continue;
        Vector4 v(0.0f);
        Matrix4x4 m(1.0f);
        if (const int* i = std::get_if<int>(&param->second)) v.x = static_cast<float>(*i);
        if (const float* f = std::get_if<float>(&param->second)) v.x = *f;
        if (const Vector4* vector = std::get_if<Vector4>(&param->second)) v = *vector;
        if (const Matrix4x4* matrix = std::get_if<Matrix4x4>(&param->second)) m = *matrix;
        const int* exact = std::get_if<int>(&param->second);
        const GLint iv = exact ? *exact : static_cast<GLint>(v.x);
        switch (info.type) {
        case GL_INT:
        case GL_BOOL: glUniform1i(info.location, iv); break;
        case GL_UNSIGNED_INT: glUniform1ui(info.location, static_cast<GLuint>(std::max(iv, 0))); break;
        case GL_FLOAT: glUniform1f(info.location, exact ? static_cast<float>(*exact) : v.x); break;
        case GL_FLOAT_VEC2: glUniform2f(info.location, v.x, v.y); break;
        case GL_FLOAT_VEC3: glUniform3f(info.location, v.x, v.y, v.z); break;
        case GL_FLOAT_VEC4: glUniform4f(info.location, v.x, v.y, v.z, v.w); break;
        case GL_INT_VEC2:
            glUniform2i(info.location, static_cast<GLint>(v.x), static_cast<GLint>(v.y));
            break;
        case GL_INT_VEC4:
            glUniform4i(info.location, static_cast<GLint>(v.x), static_cast<GLint>(v.y),
                    static_cast<GLint>(v.z), static_cast<GLint>(v.w));
            break;
        case GL_FLOAT_MAT4: glUniformMatrix4fv(info.location, 1, GL_FALSE, glm::value_ptr(m)); break;
        default: break;
        }
    }
    for (const auto& [name, index] : kernel.blocks) {
        auto bound = kernel.buffers.find(name);
        auto buffer = bound == kernel.buffers.end() ? state_->buffers.end()
                                                    : state_->buffers.find(bound->second);
        // Blocks of the file's other kernels may be reported active too; unset ones get none.
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, index,
                buffer == state_->buffers.end() ? 0 : buffer->second.buffer);
    }
    glDispatchCompute(static_cast<GLuint>(groupsX), static_cast<GLuint>(groupsY),
            static_cast<GLuint>(groupsZ));
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    CheckGl("dispatch " + origin);
}

// --- Buffers ---------------------------------------------------------------------------------------

platform::gfx::GpuBufferHandle GlDevice::CreateBuffer(std::size_t count, std::size_t stride) {
    state_->AssertMainThread();
    if (count < 1 || stride < 1 || count > (std::size_t{1} << 31) / stride) {
        throw std::invalid_argument("buffer of " + std::to_string(count) + " x " +
                std::to_string(stride) + " bytes");
    }
    State::Buffer buffer;
    buffer.size = count * stride;
    glGenBuffers(1, &buffer.buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.buffer);
    const std::vector<std::byte> zeros(buffer.size);
    glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(buffer.size), zeros.data(),
            GL_DYNAMIC_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    CheckGl("create buffer");
    const std::uint32_t id = state_->NewId();
    state_->buffers.emplace(id, buffer);
    return platform::gfx::GpuBufferHandle(id);
}

void GlDevice::DestroyBuffer(platform::gfx::GpuBufferHandle handle) {
    state_->AssertMainThread();
    auto it = state_->buffers.find(handle.id);
    if (it == state_->buffers.end()) return;
    glDeleteBuffers(1, &it->second.buffer);
    state_->buffers.erase(it);
}

std::size_t GlDevice::BufferSize(platform::gfx::GpuBufferHandle buffer) const {
    return state_->GetBuffer(buffer.id).size;
}

void GlDevice::SetBufferData(platform::gfx::GpuBufferHandle handle,
        std::span<const std::byte> bytes, std::size_t offset) {
    state_->AssertMainThread();
    State::Buffer& buffer = state_->GetBuffer(handle.id);
    if (offset > buffer.size || bytes.size() > buffer.size - offset) {
        throw std::invalid_argument("write of " + std::to_string(bytes.size()) + " bytes at " +
                std::to_string(offset) + " outside a buffer of " + std::to_string(buffer.size));
    }
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.buffer);
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, static_cast<GLintptr>(offset),
            static_cast<GLsizeiptr>(bytes.size()), bytes.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    CheckGl("write buffer");
}

void GlDevice::GetBufferData(platform::gfx::GpuBufferHandle handle, std::span<std::byte> out,
        std::size_t offset) {
    state_->AssertMainThread();
    State::Buffer& buffer = state_->GetBuffer(handle.id);
    if (offset > buffer.size || out.size() > buffer.size - offset) {
        throw std::invalid_argument("read of " + std::to_string(out.size()) + " bytes at " +
                std::to_string(offset) + " outside a buffer of " + std::to_string(buffer.size));
    }
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.buffer);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, static_cast<GLintptr>(offset),
            static_cast<GLsizeiptr>(out.size()), out.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    CheckGl("read buffer");
}

// --- Command buffers, fences, readback ------------------------------------------------------------

void GlDevice::Execute(const platform::gfx::CommandBuffer& commands) {
    state_->AssertMainThread();
    using CB = platform::gfx::CommandBuffer;
    for (const CB::Command& command : commands.commands()) {
        std::visit([this](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, CB::SetTarget>) {
                SetRenderTarget(c.target);
            } else if constexpr (std::is_same_v<T, CB::ClearTarget>) {
                Clear(c.color, c.clearColor, c.clearDepth);
            } else if constexpr (std::is_same_v<T, CB::BlitTexture>) {
                Blit(c.source, c.destination, c.material);
            } else if constexpr (std::is_same_v<T, CB::Draw>) {
                DrawMesh(c.mesh, c.material, c.world, c.view, c.projection);
            } else if constexpr (std::is_same_v<T, CB::Dispatch>) {
                Dispatch(c.program, c.kernel, c.x, c.y, c.z);
            } else {
                SetBufferData(c.buffer, c.bytes, c.offset);
            }
        }, command);
    }
}

platform::gfx::FenceHandle GlDevice::CreateFence() {
    state_->AssertMainThread();
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    CheckGl("create fence");
    const std::uint32_t id = state_->NewId();
    state_->fences.emplace(id, fence);
    return platform::gfx::FenceHandle(id);
}

bool GlDevice::IsFencePassed(platform::gfx::FenceHandle handle) {
    state_->AssertMainThread();
    auto it = state_->fences.find(handle.id);
    if (it == state_->fences.end()) BadHandle("fence", handle.id);
    const GLenum status = glClientWaitSync(it->second, 0, 0);
    if (status == GL_WAIT_FAILED) CheckGl("query fence");
    return status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED;
}

void GlDevice::WaitFence(platform::gfx::FenceHandle handle) {
    state_->AssertMainThread();
    auto it = state_->fences.find(handle.id);
    if (it == state_->fences.end()) BadHandle("fence", handle.id);
    for (;;) {
        const GLenum status = glClientWaitSync(it->second, GL_SYNC_FLUSH_COMMANDS_BIT,
                1'000'000'000);
        if (status == GL_WAIT_FAILED) {
            CheckGl("wait for fence");
            throw GraphicsError("failed to wait for fence");
        }
        if (status != GL_TIMEOUT_EXPIRED) return;
    }
}

void GlDevice::DestroyFence(platform::gfx::FenceHandle handle) {
    auto it = state_->fences.find(handle.id);
    if (it == state_->fences.end()) return;
    glDeleteSync(it->second);
    state_->fences.erase(it);
}

platform::Completion<void> GlDevice::ReadbackAsync(platform::gfx::GpuBufferHandle handle,
        std::span<std::byte> destination) {
    state_->AssertMainThread();
    State::Buffer& buffer = state_->GetBuffer(handle.id);
    if (destination.empty() || destination.size() > buffer.size) {
        throw std::invalid_argument("readback destination of " +
                std::to_string(destination.size()) + " bytes for a buffer of " +
                std::to_string(buffer.size));
    }
    State::Readback readback;
    readback.size = destination.size();
    readback.staging = state_->Staging(readback.size);
    readback.destination = destination;
    glBindBuffer(GL_COPY_READ_BUFFER, buffer.buffer);
    glBindBuffer(GL_COPY_WRITE_BUFFER, readback.staging);
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0,
            static_cast<GLsizeiptr>(readback.size));
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    readback.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    CheckGl("start buffer readback");
    platform::Completion<void> completion = readback.completion;
    state_->readbacks.push_back(std::move(readback));
    return completion;
}

platform::Completion<void> GlDevice::ReadbackAsync(TextureHandle handle,
        std::span<std::byte> destination) {
    state_->AssertMainThread();
    State::Texture& texture = state_->GetTexture(handle);
    const size_t size = texture.desc.ByteSize();
    if (destination.empty() || destination.size() > size) {
        throw std::invalid_argument("readback destination of " +
                std::to_string(destination.size()) + " bytes for a texture of " +
                std::to_string(size));
    }
    state_->Resolve(texture);
    State::Readback readback;
    readback.size = destination.size();
    readback.stagingSize = size;
    readback.staging = state_->Staging(size);
    readback.destination = destination;
    const GlFormat gl = ToGl(texture.desc.format);
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_PIXEL_BUFFER_BARRIER_BIT);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, readback.staging);
    glBindTexture(GL_TEXTURE_2D, texture.texture);
    glGetTexImage(GL_TEXTURE_2D, 0, gl.format, gl.type, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    readback.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    CheckGl("start texture readback");
    platform::Completion<void> completion = readback.completion;
    state_->readbacks.push_back(std::move(readback));
    return completion;
}

int GlDevice::PollReadbacks() {
    state_->AssertMainThread();
    auto& readbacks = state_->readbacks;
    // Completions may resume tasks that start new readbacks; finish the done ones first.
    std::vector<State::Readback> done;
    for (auto it = readbacks.begin(); it != readbacks.end();) {
        const GLenum status = glClientWaitSync(it->fence, 0, 0);
        if (status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED ||
                status == GL_WAIT_FAILED) {
            done.push_back(std::move(*it));
            it = readbacks.erase(it);
        } else {
            ++it;
        }
    }
    for (State::Readback& readback : done) {
        glDeleteSync(readback.fence);
        glBindBuffer(GL_COPY_READ_BUFFER, readback.staging);
        glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(readback.size),
                readback.destination.data());
        glBindBuffer(GL_COPY_READ_BUFFER, 0);
        state_->freeStaging.emplace_back(
                readback.stagingSize ? readback.stagingSize : readback.size, readback.staging);
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            readback.completion.SetException(std::make_exception_ptr(
                    GraphicsError(std::string("failed to finish readback: ") +
                            GlErrorName(error))));
        } else {
            readback.completion.SetResult();
        }
    }
    return static_cast<int>(readbacks.size());
}

void GlDevice::Present() {
    state_->AssertMainThread();
    if (state_->context->HasWindow()) state_->context->SwapBuffers();
}

void GlDevice::MakeCurrent() {
    state_->AssertMainThread();
    state_->context->MakeCurrent();
}

void GlDevice::Finish() {
    state_->AssertMainThread();
    glFinish();
}

unsigned GlDevice::GlTextureName(TextureHandle texture) const {
    return state_->GetTexture(texture).texture;
}

}  // namespace engine::gfx::gl
