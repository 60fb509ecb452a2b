// Move-only owners of graphics handles that release them through the device when they die.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "platform/gfx/graphics_device.h"
#include "platform/log.h"

namespace platform::gfx {

/// Owns one handle and destroys it with `Release` (a device member such as DestroyTexture).
/// The device must outlive the owner. Main thread, like the device.
///
///     platform::gfx::UniqueTexture mask(device, device.CreateTexture(desc));
///     device.SetTexture(program, kernel, "_OutputTexture", mask.get());
template <typename HandleType, void (GraphicsDevice::*Release)(HandleType)>
class UniqueHandle {
public:
    UniqueHandle() = default;
    UniqueHandle(GraphicsDevice& device, HandleType handle)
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
    GraphicsDevice* device_ = nullptr;
    HandleType handle_;
};

using UniqueTexture = UniqueHandle<TextureHandle, &GraphicsDevice::DestroyTexture>;
using UniqueMaterial = UniqueHandle<MaterialHandle, &GraphicsDevice::DestroyMaterial>;
using UniqueMesh = UniqueHandle<MeshHandle, &GraphicsDevice::DestroyMesh>;
using UniqueGpuBuffer = UniqueHandle<GpuBufferHandle, &GraphicsDevice::DestroyBuffer>;
using UniqueFence = UniqueHandle<FenceHandle, &GraphicsDevice::DestroyFence>;

}  // namespace platform::gfx
