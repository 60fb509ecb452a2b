// The desktop gallery: albums are folders under the user's XDG pictures and videos folders.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/gallery.h"

namespace engine::io {

/// Where pictures and videos go.
struct MediaFolders {
    std::filesystem::path pictures;
    std::filesystem::path videos;
};

/// The user's folders from $XDG_CONFIG_HOME/user-dirs.dirs (XDG_PICTURES_DIR, XDG_VIDEOS_DIR,
/// "$HOME/..." expanded), else $HOME/Pictures and $HOME/Videos. `environment` looks up a
/// variable (injected so tests need not change the process's).
MediaFolders ResolveMediaFolders(
        const std::function<std::optional<std::string>(const char*)>& environment);

/// platform::Gallery writing "<pictures>/<album>/<file>" and "<videos>/<album>/<file>". A save
/// that the file system refuses for lack of rights answers DENIED; other failures throw
/// platform::FileError. Names are checked so that nothing is written outside the album folder.
class XdgGallery final : public platform::Gallery {
public:
    explicit XdgGallery(MediaFolders folders);

    platform::GalleryPermission SaveImage(std::span<const std::uint8_t> bytes,
            const std::string& album, const std::string& fileName) override;
    platform::GalleryPermission SaveVideo(std::span<const std::uint8_t> bytes,
            const std::string& album, const std::string& fileName) override;

    /// The file a save of `fileName` into `album` writes (after the name checks).
    std::filesystem::path ImagePath(const std::string& album, const std::string& fileName) const;
    std::filesystem::path VideoPath(const std::string& album, const std::string& fileName) const;

private:
    platform::GalleryPermission Save(const std::filesystem::path& root,
            std::span<const std::uint8_t> bytes, const std::string& album,
            const std::string& fileName);

    MediaFolders folders_;
};

}  // namespace engine::io
