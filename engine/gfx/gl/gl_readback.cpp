// Fences and asynchronous readback of the OpenGL device.
#include "engine/gfx/gl/gl_device_state.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine::gfx::gl {

// Implements GPU fences and reads buffers and textures back without stalling the caller. Both
// readback calls copy into a staging buffer, put a fence behind the copy and queue an entry in the
// shared readbacks list. PollReadbacks later finds signaled fences, copies staging memory to the
// caller's span and settles the completion, so nothing finishes unless it is called repeatedly.
// Staging buffers come from a free list matched by exact byte size and go back to it after use, so
// a request for 100 bytes does not take a free buffer of 128.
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

platform::gfx::FenceHandle GlDevice::CreateFence() {
    state_->AssertMainThread();
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The flush sends the fence to the GPU. IsFencePassed waits with no flush flag, so an
    // unflushed fence could be polled forever without signaling.
    glFlush();
    CheckGl("create fence");
    const std::uint32_t id = state_->NewId();
    state_->fences.emplace(id, fence);
    return platform::gfx::FenceHandle(id);
}

// Polls with a zero timeout, so it does not block. A timeout status simply yields false, and the
// fence stays registered until DestroyFence.
bool GlDevice::IsFencePassed(platform::gfx::FenceHandle handle) {
    state_->AssertMainThread();
    auto it = state_->fences.find(handle.id);
    // Relies on BadHandle not returning, since the iterator is dereferenced next.
    if (it == state_->fences.end()) BadHandle("fence", handle.id);
    const GLenum status = glClientWaitSync(it->second, 0, 0);
    if (status == GL_WAIT_FAILED) CheckGl("query fence");
    return status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED;
}

void GlDevice::WaitFence(platform::gfx::FenceHandle handle) {
    state_->AssertMainThread();
    auto it = state_->fences.find(handle.id);
    if (it == state_->fences.end()) BadHandle("fence", handle.id);
    // Each round waits at most 1,000,000,000 ns, which is one second, and a timeout only starts
    // another round. There is no overall time limit.
    for (;;) {
        const GLenum status =
                glClientWaitSync(it->second, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000);
        if (status == GL_WAIT_FAILED) {
            CheckGl("wait for fence");
            // Covers a failed wait for which CheckGl returned normally; without it the failed
            // status would pass the test below and count as success.
            throw GraphicsError("failed to wait for fence");
        }
        if (status != GL_TIMEOUT_EXPIRED) return;
    }
}

void GlDevice::DestroyFence(platform::gfx::FenceHandle handle) {
    auto it = state_->fences.find(handle.id);
    // Unknown handles are ignored, so destroying a fence twice is harmless, unlike querying or
    // waiting on one.
    if (it == state_->fences.end()) return;
    glDeleteSync(it->second);
    state_->fences.erase(it);
}

// Only the span is stored, so the destination memory must stay alive until the completion settles.
// A destination shorter than the buffer receives its first bytes.
platform::Completion<void> GlDevice::ReadbackAsync(
        platform::gfx::GpuBufferHandle handle, std::span<std::byte> destination) {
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
    // Taken before the move below, which hands the entry and its completion to the queue.
    platform::Completion<void> completion = readback.completion;
    state_->readbacks.push_back(std::move(readback));
    return completion;
}

platform::Completion<void> GlDevice::ReadbackAsync(
        TextureHandle handle, std::span<std::byte> destination) {
    state_->AssertMainThread();
    State::Texture& texture = state_->GetTexture(handle);
    const size_t size = texture.desc.ByteSize();
    if (destination.empty() || destination.size() > size) {
        throw std::invalid_argument("readback destination of " +
                std::to_string(destination.size()) + " bytes for a texture of " +
                std::to_string(size));
    }
    // glGetTexImage reads only the single-sampled texture, so multisampled drawing has to be
    // resolved into it first.
    state_->Resolve(texture);
    State::Readback readback;
    readback.size = destination.size();
    // Kept apart from size because glGetTexImage writes the whole level even when the caller wants
    // only a prefix. PollReadbacks needs the real capacity to file the buffer correctly.
    readback.stagingSize = size;
    readback.staging = state_->Staging(size);
    readback.destination = destination;
    const GlFormat gl = ToGl(texture.desc.format);
    // Makes earlier shader image writes visible to the texture read that follows.
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_PIXEL_BUFFER_BARRIER_BIT);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, readback.staging);
    glBindTexture(GL_TEXTURE_2D, texture.texture);
    // With a pack buffer bound, the last argument is an offset into it, so nullptr means byte 0
    // and the call need not wait for the pixels.
    glGetTexImage(GL_TEXTURE_2D, 0, gl.format, gl.type, nullptr);
    // Left bound, it would turn the memory pointer that ReadPixels passes to glGetTexImage into a
    // buffer offset.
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
        // A failed wait also counts as done, so its entry leaves the queue instead of being polled
        // forever.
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
        // Filed under its true capacity: a 100-byte read of a 16384-byte texture goes back as
        // 16384. This happens before the completion is settled, so a resumed task can already
        // reuse the buffer.
        state_->freeStaging.emplace_back(
                readback.stagingSize ? readback.stagingSize : readback.size, readback.staging);
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            // The error goes to this readback's completion rather than being thrown, so the
            // remaining finished entries are still handled.
            readback.completion.SetException(std::make_exception_ptr(GraphicsError(
                    std::string("failed to finish readback: ") + GlErrorName(error))));
        } else {
            readback.completion.SetResult();
        }
    }
    // Counted after the completions ran, so readbacks started by resumed tasks are included.
    return static_cast<int>(readbacks.size());
}

}  // namespace engine::gfx::gl
