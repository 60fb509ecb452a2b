// A picture of the preview screen's model: the package objects under the preview's pivot,
// drawn with their materials into an off-screen target and written as PNG.
#pragma once

#include <filesystem>
#include <string>

namespace platform {
class GameObject;
}
namespace platform::gfx {
class GraphicsDevice;
class ImageCodec;
}  // namespace platform::gfx

namespace app::content {

/// Draws every package mesh under `pivot` (its renderers' shaders, base colours and main
/// textures, the package's meshes at their objects' world transforms) into a `width` ×
/// `height` target, framed from the front by the meshes' bounds, and writes it to `path` as
/// PNG. Main thread (the device's). Returns "" or the reason it failed.
std::string CapturePreviewPng(platform::gfx::GraphicsDevice& device, platform::gfx::ImageCodec& codec,
        const platform::GameObject& pivot, int width, int height, const std::filesystem::path& path);

}  // namespace app::content
