// The desktop gallery: albums are folders under the user's XDG pictures and videos folders.
#include "engine/io/gallery/xdg_gallery.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"

namespace engine::io {
namespace {

// One path component that stays inside its folder: not empty, not "." or "..", no separator
// and no NUL.
void CheckComponent(const std::string& name, const char* what) {
    // The explicit length 3 keeps the NUL in the search set. Built from the bare literal, the
    // string would end before it, and a name with a NUL inside would be cut short when its C
    // string reaches open().
    if (name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        throw std::invalid_argument(std::string("failed to save to the gallery: ") + what + " \"" +
                name + "\" is not a plain file name");
    }
}

// With home "/home/u", "$HOME/Bilder" loses its first five characters and becomes
// "/home/u/Bilder". A value without the prefix comes back unchanged.
std::string ExpandHome(std::string value, const std::string& home) {
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    return value;
}

// EROFS, a read-only file system, counts as missing rights too. Save asks this when it creates the
// folder and when it opens the file.
bool IsRightsError(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

}  // namespace

// Starts from the default folders and lets lines of the file replace them one by one. If the file
// cannot be opened, the first getline fails and both defaults stand.
MediaFolders ResolveMediaFolders(
        const std::function<std::optional<std::string>(const char*)>& environment) {
    const std::string home = environment("HOME").value_or("/tmp");
    MediaFolders folders{
            std::filesystem::path(home) / "Pictures", std::filesystem::path(home) / "Videos"};
    std::filesystem::path config = environment("XDG_CONFIG_HOME").value_or("");
    if (config.empty() || config.is_relative()) config = std::filesystem::path(home) / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        // The size test comes first because a lone quote is both front and back, and size() - 2
        // would wrap around.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        value = ExpandHome(value, home);
        // This check has to follow the expansion, since "$HOME/..." does not start with a slash. A
        // relative value would depend on the working directory, so the earlier folder is kept. If
        // a key appears twice, the last usable line wins.
        if (value.empty() || value[0] != '/') continue;
        if (key == "XDG_PICTURES_DIR") folders.pictures = value;
        if (key == "XDG_VIDEOS_DIR") folders.videos = value;
    }
    return folders;
}

XdgGallery::XdgGallery(MediaFolders folders) : folders_(std::move(folders)) {}

std::filesystem::path XdgGallery::ImagePath(
        const std::string& album, const std::string& fileName) const {
    CheckComponent(album, "album");
    CheckComponent(fileName, "file name");
    return folders_.pictures / album / fileName;
}

std::filesystem::path XdgGallery::VideoPath(
        const std::string& album, const std::string& fileName) const {
    CheckComponent(album, "album");
    CheckComponent(fileName, "file name");
    return folders_.videos / album / fileName;
}

platform::GalleryPermission XdgGallery::SaveImage(std::span<const std::uint8_t> bytes,
        const std::string& album, const std::string& fileName) {
    return Save(folders_.pictures, bytes, album, fileName);
}

platform::GalleryPermission XdgGallery::SaveVideo(std::span<const std::uint8_t> bytes,
        const std::string& album, const std::string& fileName) {
    return Save(folders_.videos, bytes, album, fileName);
}

// Both names are checked before anything is created, so a bad name throws and leaves no folder
// behind. An existing file of the same name is replaced.
platform::GalleryPermission XdgGallery::Save(const std::filesystem::path& root,
        std::span<const std::uint8_t> bytes, const std::string& album,
        const std::string& fileName) {
    CheckComponent(album, "album");
    CheckComponent(fileName, "file name");
    const std::filesystem::path folder = root / album;
    const std::filesystem::path target = folder / fileName;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        if (IsRightsError(error.value())) return platform::GalleryPermission::DENIED;
        throw platform::FileError(
                "failed to create album " + folder.string() + ": " + error.message(), folder);
    }
    // Written next to the target and renamed, so the gallery never shows half a file.
    const std::filesystem::path temporary = folder / ("." + fileName + ".part");
    // O_TRUNC reuses a temporary left by an interrupted save, and O_NOFOLLOW makes the open fail
    // if that name is a symbolic link.
    const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        const int code = errno;
        if (IsRightsError(code)) return platform::GalleryPermission::DENIED;
        throw platform::FileError(
                "failed to write " + target.string() + ": " + std::strerror(code), target);
    }
    std::size_t written = 0;
    // write() may take fewer bytes than offered: if it takes 6 of 10, the next call starts at
    // offset 6 with 4 left. A call interrupted by a signal is repeated. Empty input skips the loop
    // and saves an empty file.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int code = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw platform::FileError(
                    "failed to write " + target.string() + ": " + std::strerror(code), target);
        }
        written += static_cast<std::size_t>(n);
    }
    // close() can report a delayed write error, and the || then skips the rename, so an existing
    // target stays as it was. Both paths are in one folder, which lets rename() swap the file in
    // one step.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        throw platform::FileError(
                "failed to write " + target.string() + ": " + std::strerror(code), target);
    }
    return platform::GalleryPermission::GRANTED;
}

}  // namespace engine::io
