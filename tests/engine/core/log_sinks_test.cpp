// Log forwarding and the engine's sinks.
#include "engine/core/log_sinks.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/capture_log.h"

namespace {

// Checks that messages reach a log sink with level and text intact, and that the file and standard
// error sinks write lines of the form "[LEVEL] text". The first test goes through the global
// platform log calls with a scoped capture swapped in. The others write to sink objects directly,
// so the global sink plays no part in them.
TEST(LogSinksTest, CaptureSeesLevelsAndTextAndRestoresPreviousSink) {
    auto before = platform::CurrentLogSink();
    {
        testsupport::ScopedLogCapture capture;
        platform::LogInfo("loading model");
        platform::LogWarning("New timestamp is equal or less than the last one.");
        platform::LogError("NNAPI is only supported on Android");
        EXPECT_EQ(capture.sink().Lines().size(), 3u);
        EXPECT_EQ(capture.sink().Count(platform::LogLevel::WARNING, "timestamp"), 1);
        EXPECT_EQ(capture.sink().Count(platform::LogLevel::INFO, "timestamp"), 0);
        EXPECT_TRUE(capture.sink().Contains("NNAPI"));
    }
    EXPECT_EQ(platform::CurrentLogSink(), before);
}

TEST(LogSinksTest, FileSinkAppendsOneLinePerMessageAndFanOutReachesAll) {
    auto path = std::filesystem::temp_directory_path() / "orbisnap_log_sink_test.log";
    // The sink appends, so lines left by an earlier run would break the exact comparison below.
    std::filesystem::remove(path);
    auto capture = std::make_shared<engine::core::CaptureLogSink>();
    {
        std::shared_ptr<platform::LogSink> file = engine::core::FileLogSink::Create(path);
        ASSERT_NE(file, nullptr);
        engine::core::FanOutLogSink fan({file, capture});
        fan.Write(platform::LogLevel::INFO, "first");
        fan.Write(platform::LogLevel::ERROR, "second");
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[INFO] first\n[ERROR] second\n");
    EXPECT_EQ(capture->Lines().size(), 2u);
    std::filesystem::remove(path);
    // A file that cannot be opened gives a null pointer, not an exception, so callers have to
    // check the result.
    EXPECT_EQ(engine::core::FileLogSink::Create("/nonexistent-dir/x.log"), nullptr);
}

TEST(LogSinksTest, StandardErrorLeavesDebugLinesOutUnlessAskedFor) {
    struct Case {
        const char* name;
        platform::LogLevel minimum;
        const char* expected;
    };
    const Case cases[] = {
            {"default", platform::LogLevel::INFO, "[INFO] sign-in\n[ERROR] failed\n"},
            {"verbose", platform::LogLevel::DEBUG, "[DEBUG] 79\n[INFO] sign-in\n[ERROR] failed\n"},
            {"errors only", platform::LogLevel::ERROR, "[ERROR] failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The minimum is inclusive: with INFO the "sign-in" line is kept and only "79" is dropped.
        engine::core::StderrLogSink sink(c.minimum);
        // The capture starts after the sink is built and ends at GetCapturedStderr, so each case
        // sees only its own three writes.
        testing::internal::CaptureStderr();
        sink.Write(platform::LogLevel::DEBUG, "79");
        sink.Write(platform::LogLevel::INFO, "sign-in");
        sink.Write(platform::LogLevel::ERROR, "failed");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

}  // namespace
