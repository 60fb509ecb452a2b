// Shaders of the OpenGL device: lookup in the shader folder, compilation, render state.
#include "engine/gfx/gl/gl_device_state.h"

#include <string>

namespace engine::gfx::gl {

// Loads shaders by name, compiles them into GL programs and sets the fixed render state they ask
// for. LoadShader caches ids in shaderByName and keeps the parsed source and uniforms beside the
// program, and ApplyRenderState takes its settings from such a source. The text below goes ahead
// of both stages, so shader files use these uniforms without declaring them and carry no #version
// of their own.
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

// Entries are stored only after every step succeeded, so a name that failed is read and compiled
// again on the next call.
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
        // The folder is scanned only when the name is not in the known list, which also picks up
        // shader files added since the last scan.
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
    // The parsed stage begins with its own #line directive, so the prelude does not shift the line
    // numbers in compiler messages.
    auto vertex = CompileStage(
            GL_VERTEX_SHADER, GRAPHICS_PRELUDE + source->vertex, "vertex stage of " + origin);
    if (!vertex.ok()) throw GraphicsError(vertex.status().message());
    auto fragment = CompileStage(
            GL_FRAGMENT_SHADER, GRAPHICS_PRELUDE + source->fragment, "fragment stage of " + origin);
    if (!fragment.ok()) {
        // The vertex stage has already compiled and no program owns it yet, so it is released
        // here.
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

// GL state persists between draws, so each branch sets what it needs instead of relying on what
// the previous shader left.
void GlDevice::State::ApplyRenderState(const ShaderSource& source) {
    switch (source.blend) {
        case BlendMode::OFF:
            glDisable(GL_BLEND);
            break;
        case BlendMode::ALPHA:
            glEnable(GL_BLEND);
            // Alpha gets its own source factor of one so coverage adds up: 0.5 drawn over 0.5
            // gives 0.5 + 0.5 * 0.5 = 0.75, where GL_SRC_ALPHA would give 0.5.
            glBlendFuncSeparate(
                    GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            break;
        case BlendMode::ADDITIVE:
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE);
            break;
    }
    if (source.depth) {
        glEnable(GL_DEPTH_TEST);
        // Equal depth passes, so the same geometry can be drawn again over itself.
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
    } else {
        glDisable(GL_DEPTH_TEST);
        // The mask also governs glClear: while it is off, clearing depth has no effect.
        glDepthMask(GL_FALSE);
    }
    if (source.cull) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
    } else {
        glDisable(GL_CULL_FACE);
    }
}

platform::gfx::ShaderHandle GlDevice::FindShader(std::string_view name) {
    state_->AssertMainThread();
    return platform::gfx::ShaderHandle(state_->LoadShader(name));
}

std::string GlDevice::ShaderName(platform::gfx::ShaderHandle shader) const {
    return state_->GetShader(shader.id).source.name;
}

}  // namespace engine::gfx::gl
