// platform::Settings read from one JSON settings file, with declared defaults and overrides.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/settings.h"

namespace engine::core {

/// Settings from a JSON file (an object; nested objects give dotted keys). A missing file is
/// normal (information log, defaults apply); a malformed one, or one whose top level is not an
/// object, is reported at error level ("failed to read settings file <path>: <reason>") and
/// the defaults apply. Any thread.
class JsonSettings final : public platform::Settings {
public:
    /// Reads `path`. Never fails: problems are logged and leave the file part empty.
    static std::unique_ptr<JsonSettings> Load(const std::filesystem::path& path);
    /// Parses `json` as if read from a file named `origin` (tools and tests).
    static std::unique_ptr<JsonSettings> FromText(std::string_view json, std::string_view origin);

    JsonSettings() = default;

    /// The file the values came from (empty for FromText/default-built).
    const std::filesystem::path& path() const { return path_; }
    /// True when a file was read and parsed.
    bool FileLoaded() const { return fileLoaded_; }
    /// The declared defaults as a settings document with their descriptions:
    /// {"key": {"default": value, "description": "..."}} (for documentation and tools).
    nlohmann::json DescribeDefaults() const;

    std::string GetString(std::string_view key, std::string_view fallback = {}) const override;
    std::int64_t GetInt(std::string_view key, std::int64_t fallback = 0) const override;
    double GetFloat(std::string_view key, double fallback = 0.0) const override;
    bool GetBool(std::string_view key, bool fallback = false) const override;
    bool Has(std::string_view key) const override;
    using platform::Settings::Declare;
    void Declare(std::span<const platform::SettingDefault> defaults) override;
    void Set(std::string_view key, platform::SettingValue value) override;

private:
    void Parse(std::string_view text, std::string_view origin);
    /// The value for `key` converted to T, or nothing (caller applies the fallback).
    template <typename T>
    std::optional<T> Find(std::string_view key) const;
    const nlohmann::json* FindInFile(std::string_view key) const;
    void WarnOnce(std::string_view key, std::string_view expected) const;

    std::filesystem::path path_;
    bool fileLoaded_ = false;
    mutable std::shared_mutex mutex_;
    nlohmann::json file_ = nlohmann::json::object();
    std::map<std::string, platform::SettingValue, std::less<>> overrides_;
    std::map<std::string, platform::SettingDefault, std::less<>> defaults_;
    mutable std::mutex warnedMutex_;
    mutable std::set<std::string, std::less<>> warned_;
};

}  // namespace engine::core
