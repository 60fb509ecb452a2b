// Folder resolution from settings and XDG variables, and the throwing platform::Files edge.
#include "engine/core/local_files.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "engine/core/file_io.h"

namespace engine::core {

namespace fs = std::filesystem;

namespace {

// Decides where the app keeps its files and turns the file helpers' returned errors into
// exceptions. Each folder comes from its setting if that is not empty, otherwise from the
// environment or, for streaming assets, from the executable's location. The resolved folders go to
// LocalFiles::Create, which makes the two writable ones before an object exists. From then on,
// failed operations surface as platform::FileError carrying a path, except for Exists, which just
// answers false.
constexpr const char* APP_FOLDER = "orbisnap";

// Takes the result by value so that the content can be moved out to the caller instead of copied.
template <typename T>
T ValueOrThrow(Expected<T> result, const fs::path& path) {
    if (!result.ok()) throw platform::FileError(result.status().message(), path);
    return std::move(result).value();
}

void OkOrThrow(const Status& status, const fs::path& path) {
    if (!status.ok()) throw platform::FileError(status.message(), path);
}

// Tries the XDG variable, then HOME, then a temporary folder. For the cache, XDG_CACHE_HOME=/var/c
// gives /var/c/orbisnap; without it, HOME=/home/u gives /home/u/.cache/orbisnap.
fs::path XdgFolder(
        const EnvironmentLookup& environment, const char* variable, const char* homeRelative) {
    if (auto value = environment(variable); value && !value->empty()) {
        fs::path path(*value);
        // A relative value falls through to HOME as if the variable were unset.
        if (path.is_absolute()) return path / APP_FOLDER;
    }
    if (auto home = environment("HOME"); home && !home->empty()) {
        return fs::path(*home) / homeRelative / APP_FOLDER;
    }
    std::error_code error;
    fs::path temporary = fs::temp_directory_path(error);
    if (error) temporary = "/tmp";
    // The user id keeps accounts apart in the shared temporary folder, and homeRelative keeps
    // data, cache and configuration apart: user 1000 gets /tmp/orbisnap-1000/.cache for the cache.
    return temporary / (std::string(APP_FOLDER) + "-" + std::to_string(::getuid())) / homeRelative;
}

fs::path ExecutableFolder() {
    std::error_code error;
    // On Linux this link names the running binary, whatever the working directory is. If it cannot
    // be read, the working directory stands in.
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return fs::current_path(error);
    return exe.parent_path();
}

}  // namespace

std::optional<std::string> ReadEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    // Copied because a later change to the environment may invalidate the pointer from getenv.
    return std::string(value);
}

void DeclareFolderSettings(platform::Settings& settings) {
    settings.Declare({
            {SETTING_PERSISTENT_DATA_PATH, std::string(),
                    "Persistent data folder; empty = $XDG_DATA_HOME/orbisnap"},
            {SETTING_TEMPORARY_CACHE_PATH, std::string(),
                    "Temporary cache folder; empty = $XDG_CACHE_HOME/orbisnap"},
            {SETTING_STREAMING_ASSETS_PATH, std::string(),
                    "Read-only streaming-assets folder (model files, label lists); empty = "
                    "<executable folder>/../share/orbisnap"},
    });
}

AppFolders ResolveAppFolders(
        const platform::Settings& settings, const EnvironmentLookup& environment) {
    AppFolders folders;
    std::string data = settings.GetString(SETTING_PERSISTENT_DATA_PATH);
    std::string cache = settings.GetString(SETTING_TEMPORARY_CACHE_PATH);
    std::string assets = settings.GetString(SETTING_STREAMING_ASSETS_PATH);
    folders.persistentData = !data.empty()
            ? fs::path(data)
            : XdgFolder(environment, "XDG_DATA_HOME", ".local/share");
    folders.temporaryCache =
            !cache.empty() ? fs::path(cache) : XdgFolder(environment, "XDG_CACHE_HOME", ".cache");
    folders.streamingAssets = !assets.empty()
            ? fs::path(assets)
            : (ExecutableFolder() / ".." / "share" / APP_FOLDER).lexically_normal();
    return folders;
}

// Depends on the environment only, because the settings file has to be found before any setting
// can be read.
fs::path DefaultSettingsPath(const EnvironmentLookup& environment) {
    return XdgFolder(environment, "XDG_CONFIG_HOME", ".config") / "settings.json";
}

// The streaming-assets folder is not created, as it is only read from. Plain new is used because
// make_unique cannot reach the private constructor.
Expected<std::unique_ptr<LocalFiles>> LocalFiles::Create(AppFolders folders) {
    RETURN_IF_ERROR(CreateFolders(folders.persistentData));
    RETURN_IF_ERROR(CreateFolders(folders.temporaryCache));
    return std::unique_ptr<LocalFiles>(new LocalFiles(std::move(folders)));
}

bool LocalFiles::Exists(const fs::path& path) const {
    std::error_code error;
    return fs::exists(path, error);
}

std::vector<std::uint8_t> LocalFiles::ReadBytes(const fs::path& path) const {
    return ValueOrThrow(ReadFileBytes(path), path);
}

std::string LocalFiles::ReadText(const fs::path& path) const {
    return ValueOrThrow(ReadFileText(path), path);
}

void LocalFiles::WriteBytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
    OkOrThrow(WriteFileAtomic(path, bytes), path);
}

void LocalFiles::WriteText(const fs::path& path, std::string_view text) {
    OkOrThrow(WriteFileAtomic(
                      path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}),
            path);
}

void LocalFiles::Move(const fs::path& from, const fs::path& to) {
    // A failure is reported against the source path, even when the destination caused it.
    OkOrThrow(MovePath(from, to), from);
}

bool LocalFiles::Delete(const fs::path& path) {
    return ValueOrThrow(DeletePath(path), path);
}

void LocalFiles::CreateDirectories(const fs::path& path) {
    OkOrThrow(CreateFolders(path), path);
}

std::vector<std::string> LocalFiles::List(const fs::path& folder) const {
    return ValueOrThrow(ListFolder(folder), folder);
}

}  // namespace engine::core
