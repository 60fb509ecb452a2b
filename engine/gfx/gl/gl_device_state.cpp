// GL helpers shared by the resource files of the OpenGL device.
#include "engine/gfx/gl/gl_device_state.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <glm/gtc/type_ptr.hpp>

namespace engine::gfx::gl {

// Translates texture formats into GL enums, turns GL errors into exceptions, and builds and
// inspects shader programs. A program takes shape in a fixed order: CompileStage turns source text
// into a stage, LinkProgram consumes the stages, and ReadUniforms lists what the linked program
// exposes so that SetUniform can fill it. Failures to read, compile or link come back as Expected
// errors, while GL errors and unknown handles throw. The functions keep no state of their own, but
// those that call GL need a current context.
GlFormat ToGl(TextureFormat format) {
    switch (format) {
        case TextureFormat::RGBA8:
            return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
        case TextureFormat::RGB8:
            return {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE};
        case TextureFormat::R8:
            return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
        case TextureFormat::RGBA_FLOAT:
            return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
        case TextureFormat::R_FLOAT:
            return {GL_R32F, GL_RED, GL_FLOAT};
    }
    Unreachable();
}

const char* GlErrorName(GLenum error) {
    switch (error) {
        case GL_INVALID_ENUM:
            return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE:
            return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION:
            return "GL_INVALID_OPERATION";
        case GL_INVALID_FRAMEBUFFER_OPERATION:
            return "GL_INVALID_FRAMEBUFFER_OPERATION";
        case GL_OUT_OF_MEMORY:
            return "GL_OUT_OF_MEMORY";
        default:
            return "GL error";
    }
}

// GL holds an error until it is read, so the one found here may come from an earlier unchecked
// call and not from `what`. Reading on until GL_NO_ERROR keeps leftovers from being blamed on the
// next check.
void CheckGl(std::string_view what) {
    GLenum error = glGetError();
    if (error == GL_NO_ERROR) return;
    std::string message = "failed to " + std::string(what) + ": " + GlErrorName(error);
    while ((error = glGetError()) != GL_NO_ERROR) message += std::string(", ") + GlErrorName(error);
    throw GraphicsError(message);
}

// BindMaterial uses this to pick the uniforms that take a texture unit. Sampler types outside this
// list go to SetUniform, whose default branch ignores them.
bool IsSampler(GLenum type) {
    return type == GL_SAMPLER_2D || type == GL_INT_SAMPLER_2D || type == GL_UNSIGNED_INT_SAMPLER_2D;
}
bool IsImage(GLenum type) {
    return type == GL_IMAGE_2D || type == GL_INT_IMAGE_2D || type == GL_UNSIGNED_INT_IMAGE_2D;
}

void SetUniform(const UniformInfo& info, const Vector4& v, const Matrix4x4& m, GLint i) {
    switch (info.type) {
        case GL_INT:
        case GL_BOOL:
            glUniform1i(info.location, i);
            break;
        case GL_UNSIGNED_INT:
            // Negative values clamp to 0: -3 becomes 0, where a bare cast would wrap to
            // 4294967293.
            glUniform1ui(info.location, static_cast<GLuint>(std::max(i, 0)));
            break;
        case GL_FLOAT:
            glUniform1f(info.location, v.x);
            break;
        case GL_FLOAT_VEC2:
            glUniform2f(info.location, v.x, v.y);
            break;
        case GL_FLOAT_VEC3:
            glUniform3f(info.location, v.x, v.y, v.z);
            break;
        case GL_FLOAT_VEC4:
            glUniform4f(info.location, v.x, v.y, v.z, v.w);
            break;
        case GL_INT_VEC2:
            glUniform2i(info.location, static_cast<GLint>(v.x), static_cast<GLint>(v.y));
            break;
        case GL_INT_VEC4:
            glUniform4i(info.location, static_cast<GLint>(v.x), static_cast<GLint>(v.y),
                    static_cast<GLint>(v.z), static_cast<GLint>(v.w));
            break;
        case GL_FLOAT_MAT4:
            // GL_FALSE means no transpose, since glm already stores matrices column by column as
            // GL expects.
            glUniformMatrix4fv(info.location, 1, GL_FALSE, glm::value_ptr(m));
            break;
        default:
            break;
    }
}

UniformMap ReadUniforms(GLuint program) {
    UniformMap uniforms;
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[256];
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(
                program, static_cast<GLuint>(i), sizeof(name), &length, &size, &type, name);
        std::string key(name, static_cast<size_t>(length));
        // GL reports an array as "_JointMatrices[0]"; cutting the suffix gives the key
        // "_JointMatrices" that Draw looks up. An index in the middle of a name stays.
        if (key.size() > 3 && key.ends_with("[0]")) key.resize(key.size() - 3);
        const GLint location = glGetUniformLocation(program, name);
        // Members of uniform blocks are active but have no location (-1), so they are left out of
        // the map.
        if (location >= 0) uniforms[key] = {location, type};
    }
    return uniforms;
}

// On success the caller owns the shader and normally hands it to LinkProgram, which deletes it. On
// failure it is deleted here, after its log has been read.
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
    // At least one character is allocated even when the driver reports a log length of 0. The
    // reported length counts the terminator, which the loop below trims along with trailing
    // newlines.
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
    // The stages are deleted whether or not linking worked, so callers must not reuse them.
    // Detaching comes first because GL only marks an attached shader for deletion; a linked
    // program keeps its executable without them.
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

// Binary mode keeps the bytes as they are on disk, with no newline translation. An empty file
// gives an empty string, not an error.
Expected<std::string> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return NotFound("failed to read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Throws std::invalid_argument, not GraphicsError, so a wrong handle can be told apart from a GL
// failure. The text reads like "unknown mesh handle 7".
[[noreturn]] void BadHandle(const char* kind, std::uint32_t id) {
    throw std::invalid_argument(std::string("unknown ") + kind + " handle " + std::to_string(id));
}

}  // namespace engine::gfx::gl
