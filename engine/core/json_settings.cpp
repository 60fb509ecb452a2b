// Settings lookup: overrides, then the file (literal or nested key), then declared defaults.
#include "engine/core/json_settings.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <type_traits>

#include "engine/core/file_io.h"
#include "platform/log.h"

namespace engine::core {

using platform::SettingValue;

namespace {

// Conversions shared by file values and SettingValue: text only from text, booleans only from
// booleans, integers from integers and integral numbers, numbers from both.
std::optional<std::string> AsString(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
}
std::optional<bool> AsBool(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    return std::nullopt;
}
std::optional<double> AsDouble(const nlohmann::json& value) {
    // Whole numbers pass too, so 3 reads as 3.0; an integer above 2^53 may be rounded because a
    // double cannot hold each one exactly.
    if (value.is_number()) return value.get<double>();
    return std::nullopt;
}
// Accepts a double only when it stands for a whole number: 3.0 gives 3, while 2.5, infinity and
// NaN give nothing.
std::optional<std::int64_t> IntegralDouble(double number) {
    if (!std::isfinite(number) || number != std::floor(number)) return std::nullopt;
    // The bounds sit just inside the 64-bit range (about 9.22e18), since casting a double outside
    // that range is undefined behaviour.
    if (number < -9.2e18 || number > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(number);
}
std::optional<std::int64_t> AsInt(const nlohmann::json& value) {
    // This test has to come first because is_number_integer is also true for unsigned values. The
    // parser stores non-negative integers as unsigned, so a plain 5 takes this path, and a value
    // above 2^63 - 1 is refused rather than wrapped to a negative one.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) return IntegralDouble(value.get<double>());
    return std::nullopt;
}

// Turns overrides and declared defaults into JSON so that Convert applies the same type rules to
// them as to file values.
nlohmann::json ToJson(const SettingValue& value) {
    return std::visit([](const auto& v) { return nlohmann::json(v); }, value);
}

// The last branch takes whatever type is left as an integer, so a new setting type needs its own
// branch here and in TypeName.
template <typename T>
std::optional<T> Convert(const nlohmann::json& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return AsString(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return AsBool(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return AsDouble(value);
    } else {
        return AsInt(value);
    }
}

template <typename T>
const char* TypeName() {
    if constexpr (std::is_same_v<T, std::string>) {
        return "text";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "a boolean";
    } else if constexpr (std::is_same_v<T, double>) {
        return "a number";
    } else {
        return "an integer";
    }
}

}  // namespace

std::unique_ptr<JsonSettings> JsonSettings::Load(const std::filesystem::path& path) {
    auto settings = std::make_unique<JsonSettings>();
    // Set before the early returns, so path() names the requested file even when nothing could be
    // loaded from it.
    settings->path_ = path;
    std::error_code error;
    // With an error code, exists returns false instead of throwing, so a path that cannot be
    // checked is treated like a missing file.
    if (!std::filesystem::exists(path, error)) {
        platform::LogInfo("no settings file at " + path.string() + "; using the defaults");
        return settings;
    }
    Expected<std::string> text = ReadFileText(path);
    if (!text.ok()) {
        platform::LogError("failed to read settings file " + path.string() + ": " +
                text.status().message() + "; using the defaults");
        return settings;
    }
    settings->Parse(*text, path.string());
    return settings;
}

std::unique_ptr<JsonSettings> JsonSettings::FromText(
        std::string_view json, std::string_view origin) {
    auto settings = std::make_unique<JsonSettings>();
    settings->Parse(json, origin);
    return settings;
}

// Parses into a local value and takes the lock only to install it. A failure therefore leaves
// file_ as it was, which is the empty object during loading, and fileLoaded_ false.
void JsonSettings::Parse(std::string_view text, std::string_view origin) {
    nlohmann::json parsed;
    try {
        // The last three arguments mean no callback, exceptions on, and comments in the file
        // skipped.
        parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, true, true);
    } catch (const nlohmann::json::exception& error) {
        platform::LogError("failed to read settings file " + std::string(origin) + ": " +
                error.what() + "; using the defaults");
        return;
    }
    if (!parsed.is_object()) {
        platform::LogError("failed to read settings file " + std::string(origin) +
                ": the top level is not an object; using the defaults");
        return;
    }
    std::unique_lock lock(mutex_);
    file_ = std::move(parsed);
    fileLoaded_ = true;
}

// The caller must hold mutex_ for as long as it uses the returned pointer, which points into
// file_. A literal key wins over nesting: with {"a.b": 1, "a": {"b": 2}}, "a.b" finds 1.
const nlohmann::json* JsonSettings::FindInFile(std::string_view key) const {
    if (auto it = file_.find(key); it != file_.end()) return &*it;
    const nlohmann::json* node = &file_;
    std::size_t start = 0;
    // Walks one object level per dotted part: "files.cache" looks up "files" from 0, then "cache"
    // from 6, and returns that node. The bound includes key.size() so that a trailing dot, as in
    // "a.", looks up an empty last name.
    while (start <= key.size()) {
        std::size_t dot = key.find('.', start);
        std::size_t length = dot == std::string_view::npos ? dot : dot - start;
        std::string_view part = key.substr(start, length);
        // A path cannot continue through a plain value: with {"a": 1}, "a.b" is absent.
        if (!node->is_object()) return nullptr;
        auto it = node->find(part);
        if (it == node->end()) return nullptr;
        node = &*it;
        if (dot == std::string_view::npos) return node;
        start = dot + 1;
    }
    return nullptr;
}

// Remembers keys, not key and type pairs, so a key read wrongly as a number and later as a boolean
// is reported once. It has its own mutex because callers hold mutex_ only shared and several may
// arrive together.
void JsonSettings::WarnOnce(std::string_view key, std::string_view expected) const {
    {
        std::lock_guard lock(warnedMutex_);
        if (!warned_.emplace(key).second) return;
    }
    platform::LogWarning("setting " + std::string(key) + " is not " + std::string(expected) +
            "; using the default");
}

// A value of the wrong type is skipped in favour of the declared default, not the next source. If
// an override holds text and the file holds 5, an integer lookup warns and returns the default,
// since the file is consulted only when there is no override.
template <typename T>
std::optional<T> JsonSettings::Find(std::string_view key) const {
    std::shared_lock lock(mutex_);
    if (auto it = overrides_.find(key); it != overrides_.end()) {
        if (auto value = Convert<T>(ToJson(it->second))) return value;
        WarnOnce(key, TypeName<T>());
    } else if (const nlohmann::json* value = FindInFile(key)) {
        if (auto converted = Convert<T>(*value)) return converted;
        WarnOnce(key, TypeName<T>());
    }
    if (auto it = defaults_.find(key); it != defaults_.end()) {
        // A default of another type gives nothing and no warning, which leaves the getter's
        // fallback to apply.
        return Convert<T>(ToJson(it->second.value));
    }
    return std::nullopt;
}

// The fallback counts only when no source converts, so a declared default takes precedence over
// it.
std::string JsonSettings::GetString(std::string_view key, std::string_view fallback) const {
    return Find<std::string>(key).value_or(std::string(fallback));
}

std::int64_t JsonSettings::GetInt(std::string_view key, std::int64_t fallback) const {
    return Find<std::int64_t>(key).value_or(fallback);
}

double JsonSettings::GetFloat(std::string_view key, double fallback) const {
    return Find<double>(key).value_or(fallback);
}

bool JsonSettings::GetBool(std::string_view key, bool fallback) const {
    return Find<bool>(key).value_or(fallback);
}

// Tests presence, not type: a JSON null or a nested object in the file counts, although no getter
// can convert it.
bool JsonSettings::Has(std::string_view key) const {
    std::shared_lock lock(mutex_);
    return overrides_.contains(key) || FindInFile(key) != nullptr || defaults_.contains(key);
}

void JsonSettings::Declare(std::span<const platform::SettingDefault> defaults) {
    std::unique_lock lock(mutex_);
    for (const platform::SettingDefault& entry : defaults) {
        // Leaves an existing entry untouched, so the old value is still there for the comparison
        // below.
        auto [it, inserted] = defaults_.try_emplace(entry.key, entry);
        if (inserted) continue;
        // Values of different alternatives compare unequal, so redeclaring integer 1 as 1.0 also
        // warns. The later declaration wins either way, description included.
        if (it->second.value != entry.value) {
            platform::LogWarning("setting " + entry.key + " declared again with another default");
        }
        it->second = entry;
    }
}

// Accepts any value type without checking it against the default; a mismatch shows up when the key
// is read. The file value stays in file_ but is hidden from then on.
void JsonSettings::Set(std::string_view key, SettingValue value) {
    std::unique_lock lock(mutex_);
    overrides_.insert_or_assign(std::string(key), std::move(value));
}

nlohmann::json JsonSettings::DescribeDefaults() const {
    std::shared_lock lock(mutex_);
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [key, entry] : defaults_) {
        // A braced list of pairs that start with strings becomes a JSON object. Dotted keys stay
        // single flat members here and are not nested.
        document[key] = {{"default", ToJson(entry.value)}, {"description", entry.description}};
    }
    return document;
}

}  // namespace engine::core
