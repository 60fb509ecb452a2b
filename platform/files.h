// Files and folders: the app's data, cache and streaming-assets folders and whole-file I/O.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// A file operation that failed. what() reads "failed to <verb> <path>: <reason>".
class FileError : public std::runtime_error {
public:
    FileError(const std::string& message, std::filesystem::path path)
            : std::runtime_error(message), path_(std::move(path)) {}
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// The app's folders and whole-file operations on them. Paths are used as given (build them
/// from the folder getters: `files.PersistentDataPath() / "urlSetting.txt"`).
///
/// Folders: the persistent data folder (survives restarts; remembered settings), the temporary
/// cache folder (may be cleared by the system; recordings), and the read-only streaming-assets
/// folder (model files, label lists). The first two exist once the service is created.
///
/// Threading: every method may be called from any thread (workers do file I/O). Two writers of
/// one path at the same time leave one of the two contents, never a mix.
///
///     platform::Files& files = services.files;  // given by the composition root
///     auto model = files.ReadBytes(files.StreamingAssetsPath() / "pose_detection.tflite");
class Files {
public:
    virtual ~Files() = default;

    /// Folder for data that survives restarts.
    virtual std::filesystem::path PersistentDataPath() const = 0;
    /// Folder for temporary files.
    virtual std::filesystem::path TemporaryCachePath() const = 0;
    /// Read-only folder shipped with the app.
    virtual std::filesystem::path StreamingAssetsPath() const = 0;

    /// True when a file or folder exists at `path`; false on any error.
    virtual bool Exists(const std::filesystem::path& path) const = 0;
    /// The whole file. Throws FileError when it is missing, a folder, a device or unreadable.
    virtual std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) const = 0;
    /// The whole file as text (bytes unchanged). Throws FileError like ReadBytes.
    virtual std::string ReadText(const std::filesystem::path& path) const = 0;
    /// Replaces the file atomically (temporary file in the same folder, then rename), creating
    /// missing parent folders. Readers see the old or the new content. Throws FileError.
    virtual void WriteBytes(
            const std::filesystem::path& path, std::span<const std::uint8_t> bytes) = 0;
    virtual void WriteText(const std::filesystem::path& path, std::string_view text) = 0;
    /// Moves a file or folder, replacing an existing file at `to` and creating missing parent
    /// folders; works across file systems. Throws FileError when `from` is missing.
    virtual void Move(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    /// Deletes a file, or a folder with its contents. Returns false when nothing was there.
    /// Throws FileError when it exists but cannot be deleted.
    virtual bool Delete(const std::filesystem::path& path) = 0;
    /// Creates a folder and its missing parents. Throws FileError.
    virtual void CreateDirectories(const std::filesystem::path& path) = 0;
    /// Names of the entries of a folder, sorted. Throws FileError when it is not a folder.
    virtual std::vector<std::string> List(const std::filesystem::path& folder) const = 0;
};

}  // namespace platform
