// The readback side of the graphics device: fences and reading buffers and textures back
// without stalling.
#pragma once

#include <cstddef>
#include <span>

#include "platform/gfx/graphics_types.h"
#include "platform/tasks.h"

namespace platform::gfx {

/// Tells when GPU work is done and brings its results back to the processor.
///
/// Threading: main thread only. Failures: GraphicsError (driver), std::invalid_argument (an
/// unknown handle, a destination that does not fit).
///
///     platform::gfx::ReadbackDevice& gpu = device;
///     co_await gpu.ReadbackAsync(buffer, std::as_writable_bytes(std::span(tensor)));
class ReadbackDevice {
public:
    virtual ~ReadbackDevice() = default;

    /// A fence after all GPU work issued so far.
    virtual FenceHandle CreateFence() = 0;
    /// True once the GPU passed the fence (does not wait).
    virtual bool IsFencePassed(FenceHandle fence) = 0;
    /// Waits until the GPU passed the fence.
    virtual void WaitFence(FenceHandle fence) = 0;
    virtual void DestroyFence(FenceHandle fence) = 0;

    /// Reads a buffer (or a texture's pixels) back without stalling: the data is copied on the
    /// GPU now and lands in `destination` once the GPU is done; the completion is then set (or
    /// fails with GraphicsError). `destination` must stay valid and untouched until completion;
    /// it receives the first destination.size() bytes, which must be 1 ... the buffer's (the
    /// texture's) byte size. Pending readbacks are finished by PollReadbacks(), which the
    /// device runs at every frame phase when a frame loop drives it; destroying the device
    /// cancels those still pending.
    virtual Completion<void> ReadbackAsync(
            GpuBufferHandle buffer, std::span<std::byte> destination) = 0;
    virtual Completion<void> ReadbackAsync(
            TextureHandle texture, std::span<std::byte> destination) = 0;
    /// Completes the readbacks whose GPU work is done; returns how many are still pending.
    virtual int PollReadbacks() = 0;
};

}  // namespace platform::gfx
