// The app's folders on the local file system (XDG base directories) and platform::Files on them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/status.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace engine::core {

/// Settings keys that override the folders (absolute paths; empty = the default).
inline constexpr const char* SETTING_PERSISTENT_DATA_PATH = "files.persistentDataPath";
inline constexpr const char* SETTING_TEMPORARY_CACHE_PATH = "files.temporaryCachePath";
inline constexpr const char* SETTING_STREAMING_ASSETS_PATH = "files.streamingAssetsPath";

/// Looks up an environment variable (injected so tests need not change the process's).
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
/// The process environment.
std::optional<std::string> ReadEnvironment(const char* name);

struct AppFolders {
    std::filesystem::path persistentData;
    std::filesystem::path temporaryCache;
    std::filesystem::path streamingAssets;
};

/// Declares the folder settings with their defaults (empty: use the XDG locations).
void DeclareFolderSettings(platform::Settings& settings);

/// The folders: the settings above when set, else $XDG_DATA_HOME/orbisnap (default
/// ~/.local/share/orbisnap), $XDG_CACHE_HOME/orbisnap (~/.cache/orbisnap), and
/// <executable folder>/../share/orbisnap. XDG values that are not absolute are ignored, as the
/// XDG rules say.
AppFolders ResolveAppFolders(
        const platform::Settings& settings, const EnvironmentLookup& environment = ReadEnvironment);

/// $XDG_CONFIG_HOME/orbisnap/settings.json (default ~/.config/orbisnap/settings.json).
std::filesystem::path DefaultSettingsPath(const EnvironmentLookup& environment = ReadEnvironment);

/// platform::Files on the local file system. Any thread.
class LocalFiles final : public platform::Files {
public:
    /// Creates the data and cache folders if missing; fails with IO_ERROR when it cannot.
    static Expected<std::unique_ptr<LocalFiles>> Create(AppFolders folders);

    std::filesystem::path PersistentDataPath() const override { return folders_.persistentData; }
    std::filesystem::path TemporaryCachePath() const override { return folders_.temporaryCache; }
    std::filesystem::path StreamingAssetsPath() const override { return folders_.streamingAssets; }

    bool Exists(const std::filesystem::path& path) const override;
    std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) const override;
    std::string ReadText(const std::filesystem::path& path) const override;
    void WriteBytes(
            const std::filesystem::path& path, std::span<const std::uint8_t> bytes) override;
    void WriteText(const std::filesystem::path& path, std::string_view text) override;
    void Move(const std::filesystem::path& from, const std::filesystem::path& to) override;
    bool Delete(const std::filesystem::path& path) override;
    void CreateDirectories(const std::filesystem::path& path) override;
    std::vector<std::string> List(const std::filesystem::path& folder) const override;

private:
    explicit LocalFiles(AppFolders folders) : folders_(std::move(folders)) {}
    AppFolders folders_;
};

}  // namespace engine::core
