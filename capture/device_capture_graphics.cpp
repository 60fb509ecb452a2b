// Capture graphics on the graphics device: the rendered screen, camera targets, UI textures.
#include "capture/device_capture_graphics.h"

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "platform/log.h"
#include "platform/scene/game_object.h"
#include "platform/scene/mesh_renderer.h"

namespace capture {
namespace {

// Reads pixels back from the screen or a texture, renders cameras into off-screen targets and
// uploads pictures as UI textures. ReadScreen and a record target's Read both end in
// ReadTextureRect, which checks the rectangle and then reads directly or by way of a temporary
// copy. Ownership is split: a record target destroys its own texture, while uploaded textures are
// tracked by id in textures_ until Release or the destructor frees them. Both kinds use the
// borrowed device in their destructors, so the device has to be alive until then.
constexpr int MAX_TARGET_SIDE = 8192;

std::string RectText(int x, int y, int width, int height) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(width) +
            " x " + std::to_string(height) + ")";
}

// Restores the active render target when it goes out of scope.
class KeepActiveTarget {
public:
    // The constructor notes the target that is active at that moment, so create the guard before
    // the first SetRenderTarget call it is meant to undo.
    explicit KeepActiveTarget(platform::gfx::RenderDevice& device)
            : device_(device), previous_(device.ActiveRenderTarget()) {}
    ~KeepActiveTarget() {
        // Destructors are noexcept by default, so an exception leaving this one would end the
        // program, even more so while another error is unwinding. A failed restore is therefore
        // logged and dropped.
        try {
            device_.SetRenderTarget(previous_);
        } catch (const std::exception& error) {
            platform::LogError(std::string("failed to restore the render target: ") + error.what());
        }
    }
    KeepActiveTarget(const KeepActiveTarget&) = delete;
    KeepActiveTarget& operator=(const KeepActiveTarget&) = delete;

private:
    platform::gfx::RenderDevice& device_;
    platform::gfx::TextureHandle previous_;
};

// Owns target_ and destroys it in the destructor. The width and height are those given at creation
// and are not queried again from the device.
class DeviceRecordTarget final : public RecordTarget {
public:
    DeviceRecordTarget(platform::gfx::RenderDevice& device, platform::SceneRenderer& renderer,
            platform::gfx::TextureHandle target, int width, int height)
            : device_(device),
              renderer_(renderer),
              target_(target),
              width_(width),
              height_(height) {}
    ~DeviceRecordTarget() override {
        try {
            device_.DestroyTexture(target_);
        } catch (const std::exception& error) {
            platform::LogError(std::string("failed to release the record target: ") + error.what());
        }
    }

    int width() const override { return width_; }
    int height() const override { return height_; }

    void Render(platform::GameObject* cameraObject) override {
        const platform::Camera* camera =
                cameraObject ? cameraObject->GetComponent<platform::Camera>() : nullptr;
        // The main camera stands in both for a null object and for an object without a Camera
        // component, so a wrongly wired object still renders something.
        if (!camera) camera = renderer_.MainCamera();
        if (!camera) {
            throw std::runtime_error("failed to render the record target: the scene has no camera");
        }
        renderer_.Render(*camera, target_);
    }

    RgbaImage Read(int x, int y, int width, int height) override {
        return ReadTextureRect(device_, target_, x, y, width, height);
    }

private:
    platform::gfx::RenderDevice& device_;
    platform::SceneRenderer& renderer_;
    platform::gfx::TextureHandle target_;
    int width_;
    int height_;
};

}  // namespace

RgbaImage ReadTextureRect(platform::gfx::RenderDevice& device, platform::gfx::TextureHandle texture,
        int x, int y, int width, int height) {
    // An invalid handle stands for the screen, so the screen size is the default and is replaced
    // when a real texture is given.
    int fullWidth = device.ScreenWidth(), fullHeight = device.ScreenHeight();
    if (texture.valid()) {
        const platform::gfx::TextureDesc desc = device.GetTextureDesc(texture);
        fullWidth = desc.width;
        fullHeight = desc.height;
    }
    // The far edges are compared by subtraction because x + width could overflow an int. For a
    // texture 720 wide and a width of 100, x may be at most 620. The checks for positive sizes
    // come first, so the subtraction starts from a known good width.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x > fullWidth - width ||
            y > fullHeight - height) {
        throw std::out_of_range("failed to read pixels: rectangle " +
                RectText(x, y, width, height) + " is outside " + std::to_string(fullWidth) + " x " +
                std::to_string(fullHeight));
    }
    RgbaImage image;
    image.width = width;
    image.height = height;
    std::vector<std::byte> pixels;
    // Whole RGBA8 textures are read without a copy. Parts, other formats and the screen go through
    // a temporary target of exactly the requested size.
    if (texture.valid() && x == 0 && y == 0 && width == fullWidth && height == fullHeight &&
            device.GetTextureDesc(texture).format == platform::gfx::TextureFormat::RGBA8) {
        pixels = device.ReadPixels(texture);
    } else {
        // Declared outside the try block, so the previous target is put back on success and on
        // failure alike, after the temporary has been released.
        KeepActiveTarget keep(device);
        const platform::gfx::TextureHandle copy =
                device.GetTemporary(platform::gfx::TextureDesc::Target(width, height));
        try {
            device.SetRenderTarget(texture);
            device.CopyActiveTargetRect({x, y, width, height}, copy);
            pixels = device.ReadPixels(copy);
        } catch (...) {
            // The temporary is returned by hand on both ways out; without this line a failed copy
            // or read would keep it taken.
            device.ReleaseTemporary(copy);
            throw;
        }
        device.ReleaseTemporary(copy);
    }
    image.rgba.resize(pixels.size());
    std::memcpy(image.rgba.data(), pixels.data(), pixels.size());
    return image;
}

DeviceCaptureGraphics::DeviceCaptureGraphics(platform::gfx::RenderDevice& device,
        platform::SceneRenderer& renderer, SoftwareMultisampling software)
        : device_(device), renderer_(renderer), software_(software) {}

DeviceCaptureGraphics::~DeviceCaptureGraphics() {
    // Frees what was uploaded and not yet released. The try block sits inside the loop so that one
    // failure does not leave the remaining textures behind.
    for (std::uint32_t id : textures_) {
        try {
            device_.DestroyTexture(platform::gfx::TextureHandle(id));
        } catch (const std::exception& error) {
            platform::LogError(std::string("failed to release a capture texture: ") + error.what());
        }
    }
}

RgbaImage DeviceCaptureGraphics::ReadScreen(int x, int y, int width, int height) {
    return ReadTextureRect(device_, {}, x, y, width, height);
}

std::unique_ptr<RecordTarget> DeviceCaptureGraphics::CreateRecordTarget(
        int width, int height, int depthBits, int antiAliasing) {
    if (width <= 0 || height <= 0 || width > MAX_TARGET_SIDE || height > MAX_TARGET_SIDE) {
        throw std::invalid_argument("failed to create render target of " + std::to_string(width) +
                " x " + std::to_string(height));
    }
    // The depth value acts as a yes or no: 16 and 24 both ask for a depth buffer, 0 or less for
    // none.
    platform::gfx::TextureDesc desc = platform::gfx::TextureDesc::Target(
            width, height, platform::gfx::TextureFormat::RGBA8, depthBits > 0);
    // Requests between two steps fall to the lower one: 6 gives 4 samples, 16 gives 8, and 0 or a
    // negative number gives 1.
    desc.samples = antiAliasing >= 8 ? 8 : antiAliasing >= 4 ? 4 : antiAliasing >= 2 ? 2 : 1;
    // A software rasteriser pays for every sample on the CPU the recording shares (2 samples
    // halve the recording's frame rate on two cores; a 720 px video hides the difference).
    if (software_ == SoftwareMultisampling::OFF && device_.RastersInSoftware()) desc.samples = 1;
    const platform::gfx::TextureHandle target = device_.CreateTexture(desc);
    return std::make_unique<DeviceRecordTarget>(device_, renderer_, target, width, height);
}

platform::ui::TextureHandle DeviceCaptureGraphics::Upload(const RgbaImage& image) {
    // The byte count must be exact, 24 bytes for a 2 x 3 picture. Casting the width first makes
    // the whole product use std::size_t rather than int.
    if (image.empty() ||
            image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        throw std::invalid_argument("failed to upload picture of " + std::to_string(image.width) +
                " x " + std::to_string(image.height) + " with " +
                std::to_string(image.rgba.size()) + " bytes");
    }
    const platform::gfx::TextureHandle texture =
            device_.CreateTexture(platform::gfx::TextureDesc::Texture(image.width, image.height));
    try {
        device_.WritePixels(texture, std::as_bytes(std::span(image.rgba)));
    } catch (...) {
        // The texture is not yet in textures_ here, so neither Release nor the destructor would
        // free it after a failed write.
        device_.DestroyTexture(texture);
        throw;
    }
    textures_.insert(texture.id);
    return texture;
}

void DeviceCaptureGraphics::Release(platform::ui::TextureHandle texture) {
    // Erasing the id doubles as the ownership test: a second Release, or a handle that Upload did
    // not make, finds no entry and does nothing.
    if (!texture.valid() || textures_.erase(texture.id) == 0) return;
    device_.DestroyTexture(texture);
}

}  // namespace capture
