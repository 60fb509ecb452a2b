// Textures of the OpenGL device: storage, render-target framebuffers, pixels, temporaries.
#include "engine/gfx/gl/gl_device_state.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace engine::gfx::gl {

// Creates, destroys, writes and reads textures, and lends render targets out as temporaries. Every
// texture lives in the textures map under an id, and a render target adds a framebuffer, with a
// second, multisampled one when samples exceed 1. Drawing goes to the multisampled storage and is
// resolved into the plain texture before a read. Temporaries are ordinary textures with an extra
// entry that marks them as in use. Code that binds framebuffers here calls BindActiveTarget
// afterwards, so the current target survives.
std::uint32_t GlDevice::State::CreateTexture(const TextureDesc& desc) {
    if (desc.width < 1 || desc.height < 1 || desc.width > MAX_TEXTURE_SIDE ||
            desc.height > MAX_TEXTURE_SIDE) {
        throw std::invalid_argument("texture size " + std::to_string(desc.width) + "x" +
                std::to_string(desc.height) + " is outside 1 ... 16384");
    }
    // Plain textures get no framebuffer, so options that only matter for drawing are refused
    // instead of being dropped silently.
    if (!desc.renderTarget && (desc.depth || desc.samples != 1 || desc.randomWrite)) {
        throw std::invalid_argument("depth, multisampling and random write need a render target");
    }
    if (desc.samples != 1 && desc.samples != 2 && desc.samples != 4 && desc.samples != 8) {
        throw std::invalid_argument("samples must be 1, 2, 4 or 8");
    }
    // GLSL has no image format for three 8-bit channels, and random write goes to the
    // single-sampled texture.
    if (desc.randomWrite && (desc.samples != 1 || desc.format == TextureFormat::RGB8)) {
        throw std::invalid_argument("random write needs a single-sampled, non-RGB8 target");
    }
    const GlFormat gl = ToGl(desc.format);
    Texture texture;
    texture.desc = desc;
    glGenTextures(1, &texture.texture);
    glBindTexture(GL_TEXTURE_2D, texture.texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, gl.internal, desc.width, desc.height);
    // glTexStorage2D leaves the contents undefined, so zeros are uploaded to give a new texture a
    // known start.
    const std::vector<std::byte> zeros(desc.ByteSize());
    glTexSubImage2D(
            GL_TEXTURE_2D, 0, 0, 0, desc.width, desc.height, gl.format, gl.type, zeros.data());
    const GLint filter = desc.filter == platform::gfx::FilterMode::POINT ? GL_NEAREST : GL_LINEAR;
    const GLint wrap = desc.wrap == platform::gfx::WrapMode::REPEAT ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    if (desc.renderTarget) {
        glGenFramebuffers(1, &texture.fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, texture.fbo);
        glFramebufferTexture2D(
                GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.texture, 0);
        // A multisampled target gets its depth on msFbo instead, because that is where drawing
        // happens and all attachments of a framebuffer need the same sample count.
        if (desc.depth && desc.samples == 1) {
            glGenRenderbuffers(1, &texture.depth);
            glBindRenderbuffer(GL_RENDERBUFFER, texture.depth);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, desc.width, desc.height);
            glFramebufferRenderbuffer(
                    GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, texture.depth);
        }
        GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        // The multisampled half is built only on a complete first framebuffer. Its own check then
        // replaces status, so the single test below covers both.
        if (desc.samples > 1 && status == GL_FRAMEBUFFER_COMPLETE) {
            glGenFramebuffers(1, &texture.msFbo);
            glBindFramebuffer(GL_FRAMEBUFFER, texture.msFbo);
            glGenRenderbuffers(1, &texture.msColor);
            glBindRenderbuffer(GL_RENDERBUFFER, texture.msColor);
            glRenderbufferStorageMultisample(
                    GL_RENDERBUFFER, desc.samples, gl.internal, desc.width, desc.height);
            glFramebufferRenderbuffer(
                    GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, texture.msColor);
            if (desc.depth) {
                glGenRenderbuffers(1, &texture.msDepth);
                glBindRenderbuffer(GL_RENDERBUFFER, texture.msDepth);
                glRenderbufferStorageMultisample(GL_RENDERBUFFER, desc.samples, GL_DEPTH24_STENCIL8,
                        desc.width, desc.height);
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT,
                        GL_RENDERBUFFER, texture.msDepth);
            }
            // Checks msFbo, which is the framebuffer bound at this point.
            status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        }
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            // The half-built texture is registered just so that DestroyTexture can release
            // whatever was created; names still zero are skipped there.
            const std::uint32_t id = NewId();
            textures.emplace(id, texture);
            DestroyTexture(id);
            // DestroyTexture rebinds only when the destroyed texture was the active target, so the
            // binding is restored here before throwing.
            BindActiveTarget();
            throw GraphicsError("failed to create render target " + std::to_string(desc.width) +
                    "x" + std::to_string(desc.height) + " " +
                    platform::gfx::TextureFormatName(desc.format) + ": framebuffer status 0x" +
                    std::to_string(status));
        }
        // The framebuffer binds above replaced the active target; without this the next draw would
        // land in the new texture.
        BindActiveTarget();
    }
    CheckGl("create texture");
    const std::uint32_t id = NewId();
    textures.emplace(id, texture);
    return id;
}

// Unknown ids are ignored. This does not touch the temporaries list, which the public
// DestroyTexture cleans first.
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
    // Runs after the erase, when the texture reference is no longer valid, and therefore compares
    // ids. Clearing activeTarget first keeps BindActiveTarget from looking up the erased entry.
    if (activeTarget == id) {
        activeTarget = TextureHandle::INVALID;
        BindActiveTarget();
    }
}

TextureHandle GlDevice::CreateTexture(const TextureDesc& desc) {
    state_->AssertMainThread();
    return TextureHandle(state_->CreateTexture(desc));
}

void GlDevice::DestroyTexture(TextureHandle texture) {
    state_->AssertMainThread();
    // The screen texture belongs to the device, so a request to destroy it is silently ignored, as
    // is an invalid handle.
    if (!texture.valid() || texture.id == state_->screenTexture) return;
    // The pool entry has to go too, or GetTemporary could later hand out the id of a deleted
    // texture.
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

// Covers the whole texture, so the data must be exactly as long as the full picture; the rectangle
// overload does the checks.
void GlDevice::WritePixels(TextureHandle texture, std::span<const std::byte> pixels) {
    const TextureDesc desc = GetTextureDesc(texture);
    WritePixels(texture, {0, 0, desc.width, desc.height}, pixels);
}

void GlDevice::WritePixels(
        TextureHandle handle, platform::gfx::RectInt rect, std::span<const std::byte> pixels) {
    state_->AssertMainThread();
    State::Texture& texture = state_->GetTexture(handle);
    const TextureDesc& desc = texture.desc;
    // The rectangle must be non-empty and fully inside: in a texture 64 wide, x = 60 allows a
    // width of 4, while 5 would end at 65 and throw.
    if (rect.x < 0 || rect.y < 0 || rect.width < 1 || rect.height < 1 ||
            rect.x + rect.width > desc.width || rect.y + rect.height > desc.height) {
        throw std::invalid_argument("pixel rectangle outside the texture");
    }
    const size_t expected = static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height) *
            platform::gfx::BytesPerPixel(desc.format);
    // The length must match exactly, with tightly packed rows: a 4x2 rectangle at 4 bytes per
    // pixel takes 32 bytes, no more and no less.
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
        // The blit changed both the read and the draw framebuffer, so the active target is bound
        // again.
        state_->BindActiveTarget();
    }
    CheckGl("write texture pixels");
}

// The synchronous counterpart of ReadbackAsync: glGetTexImage writes straight to memory and so
// waits until the GPU has finished the work that produces the picture.
std::vector<std::byte> GlDevice::ReadPixels(TextureHandle handle) {
    state_->AssertMainThread();
    State::Texture& texture = state_->GetTexture(handle);
    state_->Resolve(texture);
    const GlFormat gl = ToGl(texture.desc.format);
    std::vector<std::byte> pixels(texture.desc.ByteSize());
    // Without the barrier, image writes made by compute shaders might be missing from the pixels
    // read.
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
    glBindTexture(GL_TEXTURE_2D, texture.texture);
    glGetTexImage(GL_TEXTURE_2D, 0, gl.format, gl.type, pixels.data());
    CheckGl("read texture pixels");
    return pixels;
}

// Hands out a free temporary with an equal description or creates one. A reused texture still
// holds its last user's picture, while a new one is zeroed, so callers cannot count on either.
TextureHandle GlDevice::GetTemporary(const TextureDesc& desc) {
    state_->AssertMainThread();
    TextureDesc wanted = desc;
    // Set before the search, so requests differing only in this flag share textures, and the
    // stored description is the adjusted one.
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

// Only marks the texture as free; it stays allocated for the next GetTemporary. Releasing it
// twice, or passing a texture that is not a temporary, throws.
void GlDevice::ReleaseTemporary(TextureHandle texture) {
    state_->AssertMainThread();
    for (State::Temporary& temporary : state_->temporaries) {
        if (temporary.texture == texture.id && temporary.inUse) {
            temporary.inUse = false;
            return;
        }
    }
    throw std::invalid_argument(
            "texture " + std::to_string(texture.id) + " is not a temporary in use");
}

// For a multisampled target this is the single-sampled texture, not the renderbuffer that is drawn
// to.
unsigned GlDevice::GlTextureName(TextureHandle texture) const {
    return state_->GetTexture(texture).texture;
}

}  // namespace engine::gfx::gl
