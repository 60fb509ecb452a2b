// Configuration values (service addresses, model file names, thresholds) from one settings file.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

/// A settings value: boolean, integer, number or text.
using SettingValue = std::variant<bool, std::int64_t, double, std::string>;

/// A default a subsystem declares for one of its keys, with a one-line description.
struct SettingDefault {
    std::string key;
    SettingValue value;
    std::string description;
};

/// Named configuration values. Keys are dotted paths ("content.baseAddress"); in the settings
/// file a key is found either as a nested object path ({"content": {"baseAddress": ...}}) or as
/// a literal top-level key ("content.baseAddress": ...).
///
/// A value comes from, first to last: Set() by the composition root, the settings file, the
/// default a subsystem declared, the `fallback` argument. A file value of the wrong type is
/// skipped with a warning. Integers read as numbers; integral numbers read as integers.
///
/// Threading: any thread.
///
///     settings.Declare({{"content.baseAddress", std::string("https://example.org"),
///                        "Base address of the content service"}});
///     std::string base = settings.GetString("content.baseAddress");
class Settings {
public:
    virtual ~Settings() = default;

    virtual std::string GetString(std::string_view key, std::string_view fallback = {}) const = 0;
    virtual std::int64_t GetInt(std::string_view key, std::int64_t fallback = 0) const = 0;
    virtual double GetFloat(std::string_view key, double fallback = 0.0) const = 0;
    virtual bool GetBool(std::string_view key, bool fallback = false) const = 0;
    /// True when the key has a value from Set(), the file or a declared default.
    virtual bool Has(std::string_view key) const = 0;

    /// Declares defaults for a subsystem's keys. Redeclaring a key replaces its default (with a
    /// warning when the value differs).
    virtual void Declare(std::span<const SettingDefault> defaults) = 0;
    void Declare(std::initializer_list<SettingDefault> defaults) {
        Declare(std::span<const SettingDefault>(defaults.begin(), defaults.size()));
    }
    /// Overrides a key for this process (composition root, tools, tests); not written anywhere.
    virtual void Set(std::string_view key, SettingValue value) = 0;
};

}  // namespace platform
