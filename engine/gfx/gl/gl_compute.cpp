// Compute on the OpenGL device: programs of kernels, parameters and dispatch.
#include "engine/gfx/gl/gl_device_state.h"

#include <stdexcept>
#include <string>

namespace engine::gfx::gl {

namespace {

// Accepts only ASCII letters, digits, '_', '-' and '.', up to 128 characters. The name becomes a
// file name, so path separators are out: "blur_3x3" passes, while "a/b", ".hidden" and "a..b" do
// not.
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

}  // namespace

// Compiles each kernel of the source file into a GL program of its own. A program is loaded once
// per name; later calls return the same handle and so share its parameters and bindings. Nothing
// is registered until every kernel has been built, so a name whose build failed can be tried
// again.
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
        throw GraphicsError(
                "compute program not found: \"" + std::string(name) + "\" (" + path.string() + ")");
    }
    auto source = ParseComputeSource(*text, path.string());
    if (!source.ok()) throw GraphicsError(source.status().message());
    State::Compute compute;
    compute.name = std::string(name);
    // Deletes the programs of the kernels finished so far. The one that fails has not been added
    // to the list yet.
    auto cleanup = [&] {
        for (State::Kernel& kernel : compute.kernels) glDeleteProgram(kernel.program);
    };
    for (const KernelSource& kernelSource : source->kernels) {
        const std::string origin = "kernel " + kernelSource.name + " of " + path.string();
        auto shader =
                CompileStage(GL_COMPUTE_SHADER, KernelProgramText(*source, kernelSource), origin);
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
        glGetProgramInterfaceiv(
                kernel.program, GL_SHADER_STORAGE_BLOCK, GL_ACTIVE_RESOURCES, &blocks);
        for (GLint i = 0; i < blocks; ++i) {
            char blockName[256];
            GLsizei length = 0;
            // `length` leaves out the terminating zero. Names longer than the array are cut off
            // and would not match the full name in SetBuffer.
            glGetProgramResourceName(kernel.program, GL_SHADER_STORAGE_BLOCK,
                    static_cast<GLuint>(i), sizeof(blockName), &length, blockName);
            // Makes each block's binding point equal to its index, overriding whatever the source
            // declares. Indices are unique within a program, so two blocks cannot collide, and
            // Dispatch can use the stored value directly.
            glShaderStorageBlockBinding(
                    kernel.program, static_cast<GLuint>(i), static_cast<GLuint>(i));
            kernel.blocks[std::string(blockName, static_cast<size_t>(length))] =
                    static_cast<GLuint>(i);
        }
        compute.kernels.push_back(std::move(kernel));
    }
    CheckGl("load compute program " + compute.name);
    const std::uint32_t id = state_->NewId();
    // Must come before the next line, which moves `compute` and its name away.
    state_->computeByName.emplace(compute.name, id);
    state_->computes.emplace(id, std::move(compute));
    return platform::gfx::ComputeProgramHandle(id);
}

int GlDevice::KernelCount(platform::gfx::ComputeProgramHandle program) const {
    return static_cast<int>(state_->GetCompute(program.id).kernels.size());
}

// The index is the kernel's position in the source's kernel list, as expected by SetBuffer,
// SetTexture and Dispatch. A missing name throws here; HasKernel tests for one without throwing.
int GlDevice::FindKernel(platform::gfx::ComputeProgramHandle program, std::string_view name) const {
    const State::Compute& compute = state_->GetCompute(program.id);
    for (size_t i = 0; i < compute.kernels.size(); ++i) {
        if (compute.kernels[i].name == name) return static_cast<int>(i);
    }
    throw GraphicsError(
            "kernel not found: \"" + std::string(name) + "\" in compute program " + compute.name);
}

bool GlDevice::HasKernel(platform::gfx::ComputeProgramHandle program, std::string_view name) const {
    for (const State::Kernel& kernel : state_->GetCompute(program.id).kernels) {
        if (kernel.name == name) return true;
    }
    return false;
}

glm::ivec3 GlDevice::KernelThreadGroupSize(
        platform::gfx::ComputeProgramHandle program, int kernel) const {
    return state_->GetKernel(program.id, kernel).group;
}

// Like the other setters for values, this only stores the parameter; Dispatch uploads it.
// Parameters belong to the whole program, so all its kernels see them, and setting a name again
// replaces both value and type. A name that no kernel uses has no effect.
void GlDevice::SetInt(
        platform::gfx::ComputeProgramHandle program, std::string_view name, int value) {
    state_->GetCompute(program.id).params[std::string(name)] = value;
}
void GlDevice::SetFloat(
        platform::gfx::ComputeProgramHandle program, std::string_view name, float value) {
    state_->GetCompute(program.id).params[std::string(name)] = value;
}
void GlDevice::SetVector(
        platform::gfx::ComputeProgramHandle program, std::string_view name, Vector4 value) {
    state_->GetCompute(program.id).params[std::string(name)] = value;
}
void GlDevice::SetMatrix(platform::gfx::ComputeProgramHandle program, std::string_view name,
        const Matrix4x4& value) {
    state_->GetCompute(program.id).params[std::string(name)] = value;
}

// Bindings belong to a single kernel, unlike parameters, and last across dispatches until
// replaced. The id is stored rather than the GL name, so Dispatch can tell when the buffer has
// been destroyed since.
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

// Uploads the stored parameters and bindings anew on each call, then runs the kernel. Group counts
// are checked before any GL state is touched.
void GlDevice::Dispatch(platform::gfx::ComputeProgramHandle program, int kernelIndex, int groupsX,
        int groupsY, int groupsZ) {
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
    // Samplers and images have separate units in GL, hence two counters. Uniforms visited as
    // sampler, image, sampler get texture unit 0, image unit 0 and texture unit 1.
    GLint samplerUnit = 0, imageUnit = 0;
    for (const auto& [name, info] : kernel.uniforms) {
        if (IsSampler(info.type) || IsImage(info.type)) {
            auto bound = kernel.textures.find(name);
            // Yields end() both when nothing was set under this name and when the texture has been
            // destroyed since.
            auto texture = bound == kernel.textures.end() ? state_->textures.end()
                                                          : state_->textures.find(bound->second);
            if (texture == state_->textures.end()) {
                // Drivers may report images of other kernels of the file as active.
                if (IsImage(info.type)) continue;
                // An unset sampler reads the white texture instead of whatever an earlier call
                // left on the unit.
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
                // Binds mip level 0 only, for both reading and writing.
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
        // Uniform values are kept by the GL program, so one that was never set keeps its initial
        // value.
        if (param == compute.params.end()) continue;
        Vector4 v(0.0f);
        Matrix4x4 m(1.0f);
        // The parameter holds one type, so just one of these tests matches; the rest keep the zero
        // vector or the identity matrix. An int also goes into `v.x`, so it can feed a float
        // uniform.
        if (const int* i = std::get_if<int>(&param->second)) v.x = static_cast<float>(*i);
        if (const float* f = std::get_if<float>(&param->second)) v.x = *f;
        if (const Vector4* vector = std::get_if<Vector4>(&param->second)) v = *vector;
        if (const Matrix4x4* matrix = std::get_if<Matrix4x4>(&param->second)) m = *matrix;
        // Passed separately because a float cannot hold every int: 16777217 would turn into
        // 16777216. A float parameter is cut towards zero for an int uniform, so 2.7 becomes 2.
        const int* exact = std::get_if<int>(&param->second);
        SetUniform(info, v, m, exact ? *exact : static_cast<GLint>(v.x));
    }
    for (const auto& [name, index] : kernel.blocks) {
        // Looks the buffer up by id at each dispatch, so one destroyed since SetBuffer counts as
        // unset.
        auto bound = kernel.buffers.find(name);
        auto buffer = bound == kernel.buffers.end() ? state_->buffers.end()
                                                    : state_->buffers.find(bound->second);
        // Blocks of the file's other kernels may be reported active too; unset ones get none.
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, index,
                buffer == state_->buffers.end() ? 0 : buffer->second.buffer);
    }
    glDispatchCompute(static_cast<GLuint>(groupsX), static_cast<GLuint>(groupsY),
            static_cast<GLuint>(groupsZ));
    // Shader writes to buffers and images are not ordered with later commands by themselves.
    // Without the barrier, the next dispatch, a draw or GetBufferData could see the old contents.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    CheckGl("dispatch " + origin);
}

}  // namespace engine::gfx::gl
