// Settings: precedence of overrides, file and declared defaults; key forms; bad files and types.
#include "engine/core/json_settings.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/capture_log.h"

namespace {

using engine::core::JsonSettings;
using platform::LogLevel;

// Pins down how a settings key is resolved: a value set in code wins, then the file, then the
// declared default, then the fallback passed by the caller. Settings come from inline text, from a
// file on disk or start out empty, and defaults are declared after that. Each test installs a log
// capture before touching the settings, because the warnings and errors logged on the way are part
// of what is checked.
TEST(SettingsTest, OverridesBeatTheFileWhichBeatsDeclaredDefaultsWhichBeatFallbacks) {
    testsupport::ScopedLogCapture capture;
    auto settings = JsonSettings::FromText(R"({
        // comments are allowed
        "content": {"baseAddress": "https://file.example", "timeoutSeconds": 30},
        "pose.scoreThreshold": 0.75,
        "demo": {"mirror": true}
    })",
            "inline");
    ASSERT_TRUE(settings->FileLoaded());
    settings->Declare({
            {"content.baseAddress", std::string("https://default.example"), "service"},
            {"content.registerPage", std::string("https://default.example/join"), "page"},
            {"pose.scoreThreshold", 0.5, "detector score"},
            {"pose.maxPoses", std::int64_t{1}, "poses"},
    });
    EXPECT_EQ(settings->GetString("content.baseAddress"), "https://file.example");
    EXPECT_EQ(settings->GetString("content.registerPage"), "https://default.example/join");
    EXPECT_DOUBLE_EQ(settings->GetFloat("pose.scoreThreshold"), 0.75);  // literal dotted key
    // The key is absent from the file but declared as 1, and the declared default beats the
    // caller's 9.
    EXPECT_EQ(settings->GetInt("pose.maxPoses", 9), 1);
    EXPECT_EQ(settings->GetInt("content.timeoutSeconds"), 30);
    EXPECT_TRUE(settings->GetBool("demo.mirror"));
    EXPECT_EQ(settings->GetString("missing.key", "fallback"), "fallback");
    // Has ignores fallbacks, so a key that is neither in the file nor declared does not exist. The
    // next check shows that a declaration alone is enough.
    EXPECT_FALSE(settings->Has("missing.key"));
    EXPECT_TRUE(settings->Has("content.registerPage"));

    settings->Set("content.baseAddress", std::string("https://override.example"));
    EXPECT_EQ(settings->GetString("content.baseAddress"), "https://override.example");
    EXPECT_EQ(capture.sink().Count(LogLevel::WARNING, ""), 0);
    auto described = settings->DescribeDefaults();
    EXPECT_EQ(described["pose.maxPoses"]["default"], 1);
    EXPECT_EQ(described["content.baseAddress"]["description"], "service");
}

TEST(SettingsTest, NumbersConvertOnlyWhereExactAndWrongTypesWarnOnceAndUseTheDefault) {
    testsupport::ScopedLogCapture capture;
    auto settings = JsonSettings::FromText(
            R"({"whole": 4.0, "half": 2.5, "text": "7", "flag": 1, "big": 18446744073709551615})",
            "inline");
    settings->Declare({{"text", std::string("d"), ""}, {"flag", false, ""}});
    // 4.0 has an exact integer value and converts. 2.5 does not, so the next read gives the
    // caller's -1 instead of a rounded 2 or 3.
    EXPECT_EQ(settings->GetInt("whole"), 4);
    EXPECT_EQ(settings->GetInt("half", -1), -1);
    EXPECT_DOUBLE_EQ(settings->GetFloat("half"), 2.5);
    // The file holds a string and so does the declared default "d", so neither can supply an
    // integer and the caller's -1 is returned.
    EXPECT_EQ(settings->GetInt("text", -1), -1);
    EXPECT_EQ(settings->GetInt("text", -1), -1);
    EXPECT_FALSE(settings->GetBool("flag", true));  // 1 is not a boolean: declared default
    EXPECT_EQ(settings->GetInt("big", -1), -1);
    // The key was read twice as an integer above, yet the warning appears once, so repeated reads
    // do not flood the log.
    EXPECT_EQ(capture.sink().Count(LogLevel::WARNING, "setting text is not an integer"), 1);
    EXPECT_EQ(capture.sink().Count(LogLevel::WARNING, "setting flag is not a boolean"), 1);
}

TEST(SettingsTest, MalformedOrMissingFilesKeepTheDefaults) {
    // The process id keeps test runs going on at the same time from overwriting each other's file.
    const auto path = std::filesystem::temp_directory_path() /
            ("orbisnap_settings_test_" + std::to_string(::getpid()) + ".json");
    struct Case {
        const char* content;  // null: no file
        LogLevel level;
        const char* logged;
    };
    const Case cases[] = {
            {nullptr, LogLevel::INFO, "no settings file"},
            {R"({"content": {"baseAddress": )", LogLevel::ERROR, "failed to read settings file"},
            {R"(["not", "an", "object"])", LogLevel::ERROR, "the top level is not an object"},
            {"\xff\xfe garbage", LogLevel::ERROR, "failed to read settings file"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path);
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before Load reads it.
        if (c.content) std::ofstream(path) << c.content;
        // A fresh capture for each case keeps the count of 1 below from including messages of
        // earlier cases.
        testsupport::ScopedLogCapture capture;
        auto settings = JsonSettings::Load(path);
        settings->Declare({{"content.baseAddress", std::string("https://default.example"), ""}});
        EXPECT_FALSE(settings->FileLoaded());
        EXPECT_EQ(settings->GetString("content.baseAddress"), "https://default.example");
        EXPECT_EQ(capture.sink().Count(c.level, c.logged), 1) << (c.content ? c.content : "-");
    }
    std::filesystem::remove(path);
}

// Declaring the same default twice is silent, so several modules may share a declaration. Only a
// different value warns, and then the later one is used.
TEST(SettingsTest, RedeclaringADifferentDefaultWarnsAndReplacesIt) {
    testsupport::ScopedLogCapture capture;
    JsonSettings settings;
    settings.Declare({{"model", std::string("a.tflite"), ""}});
    settings.Declare({{"model", std::string("a.tflite"), ""}});
    EXPECT_EQ(capture.sink().Count(LogLevel::WARNING, "declared again"), 0);
    settings.Declare({{"model", std::string("b.tflite"), ""}});
    EXPECT_EQ(settings.GetString("model"), "b.tflite");
    EXPECT_EQ(capture.sink().Count(LogLevel::WARNING, "declared again"), 1);
}

}  // namespace
