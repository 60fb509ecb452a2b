// Drawing on the OpenGL device: render targets, clears, blits, meshes and cameras.
#include "engine/gfx/gl/gl_device_state.h"

#include <stdexcept>
#include <string>

#include <glm/gtc/type_ptr.hpp>

namespace engine::gfx::gl {

// Draws meshes into the active render target, and switches, clears, blits and copies such targets.
// Both mesh calls, RenderCamera and a Blit with a material end in State::Draw, which binds the
// target and program, applies render state, fills the built-in uniforms, lets BindMaterial fill
// the rest, and marks the target as drawn. Blit and RenderCamera switch the active target for
// their own work and put the previous one back, also when an exception passes through. GL state
// such as the viewport and depth mask carries over between calls, so each step sets what it relies
// on.
void GlDevice::State::Draw(std::uint32_t meshId, std::uint32_t materialId, const Matrix4x4& world,
        const Matrix4x4& view, const Matrix4x4& projection, std::span<const Matrix4x4> joints) {
    // Checked before any lookup or GL call, so a rejected draw leaves GL state untouched.
    if (joints.size() > platform::gfx::MAX_SKIN_JOINTS) {
        throw std::invalid_argument(std::to_string(joints.size()) + " joint matrices, at most " +
                std::to_string(platform::gfx::MAX_SKIN_JOINTS) + " are drawn");
    }
    Mesh& mesh = GetMesh(meshId);
    Material& material = GetMaterial(materialId);
    Shader& shader = GetShader(material.shader);
    BindActiveTarget();
    // glUniform calls write to the program in use, so this has to come before the setters below
    // and BindMaterial.
    glUseProgram(shader.program);
    ApplyRenderState(shader.source);
    auto setMatrix = [&](const char* name, const Matrix4x4& value) {
        auto it = shader.uniforms.find(name);
        // GL drops uniforms that a shader does not use, so a missing name is normal and is
        // skipped.
        if (it != shader.uniforms.end()) {
            glUniformMatrix4fv(it->second.location, 1, GL_FALSE, glm::value_ptr(value));
        }
    };
    auto setVector = [&](const char* name, const Vector4& value) {
        auto it = shader.uniforms.find(name);
        if (it != shader.uniforms.end())
            glUniform4fv(it->second.location, 1, glm::value_ptr(value));
    };
    setMatrix("_ObjectToWorld", world);
    setMatrix("_MatrixV", view);
    setMatrix("_MatrixP", projection);
    setMatrix("_MatrixVP", projection * view);
    // Matrices apply from right to left to column vectors: world first, then view, then
    // projection.
    setMatrix("_MatrixMVP", projection * view * world);
    // w is 0 because this is a direction, which translation must not move.
    setVector("_LightDirection", Vector4(glm::normalize(lighting.direction), 0.0f));
    setVector("_LightColor", lighting.color);
    setVector("_AmbientColor", lighting.ambient);
    // The view matrix takes world space to camera space, so the last column of its inverse is the
    // camera's place in the world. A view that only translates by (0, 0, -5) gives (0, 0, 5, 1).
    setVector("_CameraPosition", glm::inverse(view)[3]);
    // Skinning only for meshes with joint attributes: a plain mesh reads GL's default
    // attribute values there, which would pick joint 0.
    const GLint jointCount = mesh.skinned ? static_cast<GLint>(joints.size()) : 0;
    // Written even when it is 0, because a program keeps its uniform values between draws.
    // Otherwise a plain mesh would inherit the count of the skinned mesh drawn before it.
    if (auto it = shader.uniforms.find("_JointCount"); it != shader.uniforms.end()) {
        glUniform1i(it->second.location, jointCount);
    }
    // The count check also protects joints[0], which must not be read from an empty span.
    if (auto it = shader.uniforms.find("_JointMatrices");
            it != shader.uniforms.end() && jointCount > 0) {
        glUniformMatrix4fv(it->second.location, jointCount, GL_FALSE, glm::value_ptr(joints[0]));
    }
    int unit = 0;
    BindMaterial(material, shader, unit);
    glBindVertexArray(mesh.vao);
    const GLenum mode = mesh.topology == platform::gfx::MeshTopology::LINES ? GL_LINES
            : mesh.topology == platform::gfx::MeshTopology::POINTS          ? GL_POINTS
                                                                            : GL_TRIANGLES;
    // The null pointer is byte offset 0 in the index buffer that the vertex array remembers.
    // Indices are 32 bits wide, matching UploadMesh.
    if (mesh.count > 0) glDrawElements(mode, mesh.count, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    MarkDrawn();
    CheckGl("draw with shader \"" + shader.source.name + "\"");
}

// Resolves the source first so that a multisampled texture shows its latest contents. Blending,
// depth and culling are set by hand because the blit program has no ShaderSource to give
// ApplyRenderState.
void GlDevice::State::DrawBlit(std::uint32_t source) {
    Texture& texture = GetTexture(source);
    Resolve(texture);
    BindActiveTarget();
    glUseProgram(blitProgram);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    // This stays off after the blit. glClear obeys the mask, which is why Clear and RenderCamera
    // turn depth writes back on before clearing.
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture.texture);
    // The value is the unit number 0, matching GL_TEXTURE0 above, and not the texture's GL name.
    glUniform1i(blitTextureLocation, 0);
    Mesh& quad = GetMesh(quadMesh);
    glBindVertexArray(quad.vao);
    glDrawElements(GL_TRIANGLES, quad.count, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    MarkDrawn();
    CheckGl("blit");
}

// An invalid handle selects the screen. The checks run before activeTarget changes, so a bad
// handle throws and leaves the old target active.
void GlDevice::SetRenderTarget(TextureHandle target) {
    state_->AssertMainThread();
    if (target.valid() && !state_->GetTexture(target).desc.renderTarget) {
        throw std::invalid_argument(
                "texture " + std::to_string(target.id) + " is not a render target");
    }
    state_->activeTarget = target.valid() ? target.id : TextureHandle::INVALID;
    state_->BindActiveTarget();
    // Resets the viewport to the whole target, so a smaller one has to be set after this call, as
    // RenderCamera does.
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
        // glClear writes only the channels that the colour mask allows, so all four are enabled
        // first.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (clearDepth) {
        glDepthMask(GL_TRUE);
        glClearDepth(1.0);
        mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    }
    // An enabled scissor test would limit the clear to its rectangle.
    glDisable(GL_SCISSOR_TEST);
    glClear(mask);
    state_->MarkDrawn();
    CheckGl("clear the render target");
}

void GlDevice::Blit(
        TextureHandle source, TextureHandle destination, platform::gfx::MaterialHandle material) {
    state_->AssertMainThread();
    // Looked up only to throw on an unknown source before the target is switched.
    state_->GetTexture(source);
    const std::uint32_t previous = state_->activeTarget;
    SetRenderTarget(destination);
    try {
        if (material.valid()) {
            // This stays in the material after the blit and replaces any _MainTex set earlier.
            SetMaterialTexture(material, "_MainTex", source);
            const Matrix4x4 identity(1.0f);
            // The quad is drawn with identity matrices, so its positions reach the shader without
            // any camera transform.
            state_->Draw(state_->quadMesh, material.id, identity, identity, identity);
        } else {
            state_->DrawBlit(source.id);
        }
    } catch (...) {
        // Restores the target before rethrowing, so a failed blit does not send later drawing to
        // the destination.
        SetRenderTarget(
                previous == TextureHandle::INVALID ? TextureHandle() : TextureHandle(previous));
        throw;
    }
    SetRenderTarget(previous == TextureHandle::INVALID ? TextureHandle() : TextureHandle(previous));
}

void GlDevice::CopyActiveTargetRect(
        platform::gfx::RectInt rect, TextureHandle destination, int dstX, int dstY) {
    state_->AssertMainThread();
    State::Texture& target = state_->GetTexture(destination);
    const int width = state_->TargetWidth(), height = state_->TargetHeight();
    if (rect.x < 0 || rect.y < 0 || rect.width < 1 || rect.height < 1 ||
            rect.x + rect.width > width || rect.y + rect.height > height) {
        throw std::invalid_argument("rectangle outside the active render target");
    }
    // In a destination 64 wide, a rectangle 16 wide fits at dstX 48 (48 + 16 = 64) but throws at
    // 49.
    if (dstX < 0 || dstY < 0 || dstX + rect.width > target.desc.width ||
            dstY + rect.height > target.desc.height) {
        throw std::invalid_argument("rectangle does not fit the destination texture");
    }
    GLuint readFbo = 0;
    // glCopyTexSubImage2D cannot read a multisampled framebuffer, so the target is resolved and
    // its plain framebuffer is read. With no active texture, readFbo stays 0, the window's
    // framebuffer.
    if (State::Texture* active = state_->ActiveTexture()) {
        state_->Resolve(*active);
        readFbo = active->fbo;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
    glBindTexture(GL_TEXTURE_2D, target.texture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, dstX, dstY, rect.x, rect.y, rect.width, rect.height);
    // Undoes the read binding made above, so reading and drawing both refer to the active target
    // again.
    state_->BindActiveTarget();
    CheckGl("copy a rectangle of the render target");
}

void GlDevice::SetLighting(const platform::gfx::Lighting& lighting) {
    state_->lighting = lighting;
}

// Passes no joints, so even a mesh with joint attributes is drawn with a _JointCount of 0.
void GlDevice::DrawMesh(platform::gfx::MeshHandle mesh, platform::gfx::MaterialHandle material,
        const Matrix4x4& world, const Matrix4x4& view, const Matrix4x4& projection) {
    state_->AssertMainThread();
    state_->Draw(mesh.id, material.id, world, view, projection);
}

void GlDevice::DrawSkinnedMesh(platform::gfx::MeshHandle mesh,
        platform::gfx::MaterialHandle material, const Matrix4x4& world, const Matrix4x4& view,
        const Matrix4x4& projection, std::span<const Matrix4x4> joints) {
    state_->AssertMainThread();
    state_->Draw(mesh.id, material.id, world, view, projection, joints);
}

void GlDevice::RenderCamera(
        const platform::gfx::Camera& camera, std::span<const platform::gfx::DrawItem> items) {
    state_->AssertMainThread();
    const std::uint32_t previous = state_->activeTarget;
    auto restore = [&] {
        SetRenderTarget(
                previous == TextureHandle::INVALID ? TextureHandle() : TextureHandle(previous));
    };
    SetRenderTarget(camera.target);
    try {
        const int width = state_->TargetWidth(), height = state_->TargetHeight();
        // The camera viewport is given as fractions of the target, and the casts drop the
        // remainder: 0.5 of a width of 801 is 400.5, which becomes 400.
        const GLint x = static_cast<GLint>(camera.viewport.x * static_cast<float>(width));
        const GLint y = static_cast<GLint>(camera.viewport.y * static_cast<float>(height));
        const GLsizei w = static_cast<GLsizei>(camera.viewport.width * static_cast<float>(width));
        const GLsizei h = static_cast<GLsizei>(camera.viewport.height * static_cast<float>(height));
        glViewport(x, y, w, h);
        if (camera.clear != platform::gfx::CameraClear::NOTHING) {
            // glClear ignores the viewport, so the scissor rectangle keeps the clear inside this
            // camera's part of the target.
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
                // The range check comes first because shifting a 32-bit value by 32 or more, or by
                // a negative amount, is undefined. Layer 3 tests bit value 8 of the mask.
                if (item.layer < 0 || item.layer > 31 ||
                        !(camera.cullingMask & (1u << static_cast<unsigned>(item.layer)))) {
                    continue;
                }
                const State::Material& material = state_->GetMaterial(item.material.id);
                const bool blended =
                        state_->GetShader(material.shader).source.blend != BlendMode::OFF;
                // Pass 0 keeps items whose shader has blending off and pass 1 keeps the others, so
                // blended surfaces mix with the opaque picture already drawn. Within a pass the
                // order of `items` holds.
                if (blended != (pass == 1)) continue;
                std::span<const Matrix4x4> joints;
                // Items without joints pass an empty span, which Draw treats as no skinning.
                if (item.joints) joints = *item.joints;
                state_->Draw(item.mesh.id, item.material.id, item.world, camera.view,
                        camera.projection, joints);
            }
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

}  // namespace engine::gfx::gl
