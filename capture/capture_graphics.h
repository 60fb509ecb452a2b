// What capture needs from the graphics device and the picture codecs.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "capture/rgba_image.h"
#include "platform/ui/ui_types.h"

namespace platform {
class GameObject;
}

namespace capture {

/// An off-screen render target that a camera renders into (the record window's target).
class RecordTarget {
public:
    virtual ~RecordTarget() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    /// Renders `camera` (a camera object of the scene; null = the scene's main camera) into the
    /// target, resolving multisampling. Throws std::runtime_error when rendering fails.
    virtual void Render(platform::GameObject* camera) = 0;
    /// The rectangle (x, y from the bottom-left, in px) of what was last rendered. Throws
    /// std::out_of_range for a rectangle outside the target.
    virtual RgbaImage Read(int x, int y, int width, int height) = 0;
};

/// The graphics side of capture. The composition root makes one implementation and hands it
/// to the capture screens (the GL device on the desktop). Main thread only.
class CaptureGraphics {
public:
    virtual ~CaptureGraphics() = default;

    /// The rectangle (x, y from the bottom-left, in px) of the rendered screen; call it at the
    /// end of the frame, when rendering is complete. Throws std::out_of_range for a rectangle
    /// outside the screen.
    virtual RgbaImage ReadScreen(int x, int y, int width, int height) = 0;

    /// A render target of `width` × `height` px with a depth buffer of `depthBits` and
    /// `antiAliasing` samples. Throws std::invalid_argument for an unusable size.
    virtual std::unique_ptr<RecordTarget> CreateRecordTarget(
            int width, int height, int depthBits, int antiAliasing) = 0;

    /// A texture showing `image` for the UI (an image's sprite). Release it when done.
    virtual platform::ui::TextureHandle Upload(const RgbaImage& image) = 0;
    /// Frees a texture made by Upload; an invalid handle is ignored.
    virtual void Release(platform::ui::TextureHandle texture) = 0;
};

/// PNG and JPEG files of pictures. Any thread.
class PictureCodec {
public:
    virtual ~PictureCodec() = default;
    virtual std::vector<std::uint8_t> EncodePng(const RgbaImage& image) const = 0;
    /// JPEG with quality 1 ... 100 (the app uses 75); alpha is dropped.
    virtual std::vector<std::uint8_t> EncodeJpeg(const RgbaImage& image, int quality) const = 0;
    /// A PNG or JPEG file as a picture of its own size. Throws std::runtime_error with the
    /// reason for bytes that are not a supported picture.
    virtual RgbaImage Decode(std::span<const std::uint8_t> bytes) const = 0;
};

}  // namespace capture
