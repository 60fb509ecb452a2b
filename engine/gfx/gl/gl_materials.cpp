// Materials of the OpenGL device: named parameters and their binding when drawing.
#include "engine/gfx/gl/gl_device_state.h"

#include <string>

namespace engine::gfx::gl {

// Stores named parameters per material and turns them into uniforms at draw time. The setters only
// change the params map; GL sees the values when Draw calls BindMaterial with the shader's program
// already in use. BindMaterial walks the shader's uniforms rather than the parameters, skips the
// built-in ones that Draw has filled, and gives unset ones a default. That default matters because
// a program shared by several materials keeps its uniform values from the previous draw.
void GlDevice::State::BindMaterial(Material& material, Shader& shader, int& unit) {
    for (const auto& [name, info] : shader.uniforms) {
        if (name.starts_with("_Matrix") || name == "_ObjectToWorld" || name == "_LightDirection" ||
                name == "_LightColor" || name == "_AmbientColor" || name == "_CameraPosition" ||
                name == "_JointMatrices" || name == "_JointCount") {
            continue;
        }
        auto it = material.params.find(name);
        if (IsSampler(info.type)) {
            GLuint texture = whiteTexture;
            if (it != material.params.end()) {
                if (const auto* handle = std::get_if<TextureHandle>(&it->second)) {
                    // Searched directly instead of through GetTexture, so a material that still
                    // names a destroyed texture draws with the white one instead of throwing.
                    auto found = textures.find(handle->id);
                    if (found != textures.end()) {
                        // Brings a multisampled render target up to date before it is sampled.
                        // Resolve may rebind framebuffers, but it ends on the active target, so
                        // the draw in progress is unaffected.
                        Resolve(found->second);
                        texture = found->second.texture;
                    }
                }
            }
            // The sampler uniform receives the unit number, and each sampler takes the next one:
            // the first gets 0, the second 1.
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glBindTexture(GL_TEXTURE_2D, texture);
            glUniform1i(info.location, unit);
            ++unit;
            continue;
        }
        // Values for a parameter that is missing or of another kind: zeros for scalars and
        // vectors, identity for matrices.
        Vector4 v(0.0f);
        Matrix4x4 m(1.0f);
        if (it != material.params.end()) {
            // A float fills x alone, so 0.5 set on a vec4 uniform arrives as (0.5, 0, 0, 0).
            if (const float* f = std::get_if<float>(&it->second)) v = Vector4(*f, 0, 0, 0);
            if (const Vector4* vector = std::get_if<Vector4>(&it->second)) v = *vector;
            if (const Matrix4x4* matrix = std::get_if<Matrix4x4>(&it->second)) m = *matrix;
        }
        // Integer uniforms take x cut toward zero: a parameter of 2.7 arrives as 2.
        SetUniform(info, v, m, static_cast<GLint>(v.x));
    }
}

platform::gfx::MaterialHandle GlDevice::CreateMaterial(platform::gfx::ShaderHandle shader) {
    state_->AssertMainThread();
    // Called for its check alone: an unknown shader throws here rather than at the first draw.
    state_->GetShader(shader.id);
    State::Material material;
    material.shader = shader.id;
    // Without these two entries, uniforms of the same names would receive zeros from BindMaterial.
    material.params["_Color"] = Vector4(1.0f);
    material.params["_MainTex_ST"] = Vector4(1.0f, 1.0f, 0.0f, 0.0f);
    const std::uint32_t id = state_->NewId();
    state_->materials.emplace(id, std::move(material));
    return platform::gfx::MaterialHandle(id);
}

// The parameters are copied, so later changes to one material do not reach the other. Textures are
// held as handles, so both materials refer to the same ones.
platform::gfx::MaterialHandle GlDevice::CopyMaterial(platform::gfx::MaterialHandle source) {
    State::Material copy = state_->GetMaterial(source.id);
    const std::uint32_t id = state_->NewId();
    state_->materials.emplace(id, std::move(copy));
    return platform::gfx::MaterialHandle(id);
}

// An unknown id is ignored, and textures named by the parameters are not destroyed.
void GlDevice::DestroyMaterial(platform::gfx::MaterialHandle material) {
    state_->materials.erase(material.id);
}

platform::gfx::ShaderHandle GlDevice::MaterialShader(platform::gfx::MaterialHandle material) const {
    return platform::gfx::ShaderHandle(state_->GetMaterial(material.id).shader);
}

// Creates the entry or replaces it, even if the name held a float, vector or matrix before. The
// name is not checked against the shader.
void GlDevice::SetMaterialTexture(
        platform::gfx::MaterialHandle material, std::string_view name, TextureHandle texture) {
    state_->GetMaterial(material.id).params[std::string(name)] = texture;
}

TextureHandle GlDevice::GetMaterialTexture(
        platform::gfx::MaterialHandle material, std::string_view name) const {
    const State::Material& m = state_->GetMaterial(material.id);
    auto it = m.params.find(name);
    if (it == m.params.end()) return {};
    // A parameter of another kind yields a default handle, the same as a missing one.
    const TextureHandle* texture = std::get_if<TextureHandle>(&it->second);
    return texture ? *texture : TextureHandle();
}

void GlDevice::SetMaterialFloat(
        platform::gfx::MaterialHandle material, std::string_view name, float value) {
    state_->GetMaterial(material.id).params[std::string(name)] = value;
}

void GlDevice::SetMaterialVector(
        platform::gfx::MaterialHandle material, std::string_view name, Vector4 value) {
    state_->GetMaterial(material.id).params[std::string(name)] = value;
}

void GlDevice::SetMaterialMatrix(
        platform::gfx::MaterialHandle material, std::string_view name, const Matrix4x4& value) {
    state_->GetMaterial(material.id).params[std::string(name)] = value;
}

}  // namespace engine::gfx::gl
