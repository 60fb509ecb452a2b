// Move-only owners of graphics handles that release them through the device when they die.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "platform/gfx/compute_device.h"
#include "platform/gfx/readback_device.h"
#include "platform/gfx/render_device.h"
#include "platform/gfx/texture_device.h"
#include "platform/log.h"

namespace platform::gfx {

/// Owns one handle and destroys it with `Release`, a member of the device side that made it
/// (TextureDevice::DestroyTexture, ...). The device must outlive the owner. Main thread, like
/// the device.
///
///     platform::gfx::UniqueTexture mask(device, device.CreateTexture(desc));
///     device.SetTexture(program, kernel, "_OutputTexture", mask.get());
template <typename Device, typename HandleType, void (Device::*Release)(HandleType)>
class UniqueHandle {
public:
    UniqueHandle() = default;
    UniqueHandle(Device& device, HandleType handle)
            : device_(&device), handle_(std::move(handle)) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept
            : device_(std::exchange(other.device_, nullptr)), handle_(std::move(other.handle_)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            device_ = std::exchange(other.device_, nullptr);
            handle_ = std::move(other.handle_);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HandleType get() const { return handle_; }
    bool valid() const { return handle_.valid(); }
    explicit operator bool() const { return valid(); }

    /// Gives up ownership without releasing.
    HandleType release() {
        device_ = nullptr;
        return std::exchange(handle_, HandleType());
    }

    /// Releases the handle now (errors are logged, never thrown).
    void reset() noexcept {
        if (device_ && handle_.valid()) {
            try {
                (device_->*Release)(handle_);
            } catch (const std::exception& error) {
                LogError(std::string("failed to release a graphics resource: ") + error.what());
            }
        }
        handle_ = HandleType();
        device_ = nullptr;
    }

private:
    Device* device_ = nullptr;
    HandleType handle_;
};

using UniqueTexture = UniqueHandle<TextureDevice, TextureHandle, &TextureDevice::DestroyTexture>;
using UniqueMaterial = UniqueHandle<RenderDevice, MaterialHandle, &RenderDevice::DestroyMaterial>;
using UniqueMesh = UniqueHandle<RenderDevice, MeshHandle, &RenderDevice::DestroyMesh>;
using UniqueGpuBuffer = UniqueHandle<ComputeDevice, GpuBufferHandle, &ComputeDevice::DestroyBuffer>;
using UniqueFence = UniqueHandle<ReadbackDevice, FenceHandle, &ReadbackDevice::DestroyFence>;

}  // namespace platform::gfx
