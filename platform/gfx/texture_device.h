// Textures and render targets: the resources that the render, compute and readback sides of
// the graphics device share.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/gfx/graphics_types.h"

namespace platform::gfx {

/// Creates, fills and reads textures. RenderDevice and ComputeDevice both extend it, so a
/// subsystem that takes either can make the textures it draws into or computes into; code that
/// only moves pixels (camera sources, picture codecs) takes this alone.
///
/// Threading: main thread only (the thread that owns the graphics context). Failures are
/// thrown as GraphicsError (driver failures) or std::invalid_argument (an unknown or destroyed
/// handle, a size or byte count that does not fit).
///
/// Pixels are tightly packed, rows bottom to top: row 0 of a texture is its bottom row.
///
///     platform::gfx::TextureDevice& textures = device;
///     auto picture = textures.CreateTexture(platform::gfx::TextureDesc::Texture(64, 64));
///     textures.WritePixels(picture, std::as_bytes(std::span(rgba)));
///     std::vector<std::byte> back = textures.ReadPixels(picture);
class TextureDevice {
public:
    virtual ~TextureDevice() = default;

    /// A new texture, contents zero. Sizes must be 1 ... 16384; depth, samples and random write
    /// need `renderTarget` (random write also excludes multisampling and RGB8).
    virtual TextureHandle CreateTexture(const TextureDesc& desc) = 0;
    /// Releases a texture; destroying an invalid handle does nothing.
    virtual void DestroyTexture(TextureHandle texture) = 0;
    virtual TextureDesc GetTextureDesc(TextureHandle texture) const = 0;
    /// Replaces all pixels; `pixels` must hold exactly desc.ByteSize() bytes.
    virtual void WritePixels(TextureHandle texture, std::span<const std::byte> pixels) = 0;
    /// Replaces the pixels of a rectangle (tightly packed rows of the rectangle).
    virtual void WritePixels(
            TextureHandle texture, RectInt rect, std::span<const std::byte> pixels) = 0;
    /// All pixels (multisampled targets are resolved first); waits for the GPU.
    virtual std::vector<std::byte> ReadPixels(TextureHandle texture) = 0;
    /// A pooled render target of exactly this description, to give back with ReleaseTemporary
    /// (contents undefined). Temporaries not given back are released with the device.
    virtual TextureHandle GetTemporary(const TextureDesc& desc) = 0;
    virtual void ReleaseTemporary(TextureHandle texture) = 0;
};

}  // namespace platform::gfx
