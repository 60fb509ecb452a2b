// GPU buffers of the OpenGL device.
#include "engine/gfx/gl/gl_device_state.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace engine::gfx::gl {

// The handle carries the device's own id, a key into `state_->buffers`, not the GL buffer name.
platform::gfx::GpuBufferHandle GlDevice::CreateBuffer(std::size_t count, std::size_t stride) {
    state_->AssertMainThread();
    // Caps the size at 2^31 bytes. Dividing the limit avoids an overflow in count * stride, and
    // zero strides are rejected before the division. A stride of 16 allows up to 134217728
    // elements.
    if (count < 1 || stride < 1 || count > (std::size_t{1} << 31) / stride) {
        throw std::invalid_argument(
                "buffer of " + std::to_string(count) + " x " + std::to_string(stride) + " bytes");
    }
    State::Buffer buffer;
    buffer.size = count * stride;
    glGenBuffers(1, &buffer.buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.buffer);
    // Without initial data GL would leave the contents undefined. The zeros take as much main
    // memory as the buffer until the call returns.
    const std::vector<std::byte> zeros(buffer.size);
    glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(buffer.size), zeros.data(),
            GL_DYNAMIC_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    CheckGl("create buffer");
    const std::uint32_t id = state_->NewId();
    state_->buffers.emplace(id, buffer);
    return platform::gfx::GpuBufferHandle(id);
}

// An unknown or already destroyed handle is ignored. Kernels may still hold the id; Dispatch then
// finds no buffer and binds none.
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
    // Testing the offset first keeps the subtraction from wrapping. In a buffer of 64 bytes,
    // offset 48 leaves room for 16, and offset 64 allows only an empty write.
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

// Reads exactly `out.size()` bytes. The call waits for GPU work that writes the buffer, so reading
// straight after a dispatch can stall the main thread.
void GlDevice::GetBufferData(
        platform::gfx::GpuBufferHandle handle, std::span<std::byte> out, std::size_t offset) {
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

}  // namespace engine::gfx::gl
