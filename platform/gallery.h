// Gallery: saving pictures and videos into a named album of the device's media library.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

/// The gallery's answer: whether the app was allowed to write into the media library.
enum class GalleryPermission { DENIED, GRANTED };

/// "Denied" or "Granted".
inline std::string_view GalleryPermissionName(GalleryPermission permission) {
    return permission == GalleryPermission::GRANTED ? "Granted" : "Denied";
}

/// Saves media bytes into an album. Thread: any (file I/O).
///
///     auto answer = gallery.SaveImage(png, "Orbisnap", "Snapshot18-12-2026-09-30-05.png");
class Gallery {
public:
    virtual ~Gallery() = default;

    /// Writes a picture into `album` under `fileName`, replacing a file of that name. Returns
    /// DENIED without writing when the library may not be written. Throws std::invalid_argument
    /// for a file or album name that is empty or would leave the album folder ("..", a slash, a
    /// NUL), platform::FileError when writing fails.
    virtual GalleryPermission SaveImage(std::span<const std::uint8_t> bytes,
            const std::string& album, const std::string& fileName) = 0;

    /// The same for a video.
    virtual GalleryPermission SaveVideo(std::span<const std::uint8_t> bytes,
            const std::string& album, const std::string& fileName) = 0;
};

}  // namespace platform
