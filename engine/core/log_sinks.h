// Log sinks of the engine: standard error, a file, a capture that tests assert on, and a fan-out.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"

namespace engine::core {

/// Writes "[LEVEL] message" lines at `minimum` and above to standard error (DEBUG lines, which
/// fire every frame, only when asked for).
class StderrLogSink final : public platform::LogSink {
public:
    explicit StderrLogSink(platform::LogLevel minimum = platform::LogLevel::INFO)
            : minimum_(minimum) {}
    void Write(platform::LogLevel level, std::string_view message) noexcept override;

private:
    platform::LogLevel minimum_;
    std::mutex mutex_;
};

/// Appends "[LEVEL] message" lines to a file, flushed per line so a crash loses nothing.
class FileLogSink final : public platform::LogSink {
public:
    /// Opens (appending) the file; returns null when it cannot be opened.
    static std::unique_ptr<FileLogSink> Create(const std::string& path);
    ~FileLogSink() override;
    void Write(platform::LogLevel level, std::string_view message) noexcept override;

private:
    explicit FileLogSink(std::FILE* file) : file_(file) {}
    std::mutex mutex_;
    std::FILE* file_;
};

/// Keeps every line in memory so tests can assert on what was logged.
class CaptureLogSink final : public platform::LogSink {
public:
    struct Line {
        platform::LogLevel level;
        std::string message;
    };
    void Write(platform::LogLevel level, std::string_view message) noexcept override;
    /// A copy of the lines so far, oldest first.
    std::vector<Line> Lines() const;
    /// Number of lines at `level` whose text contains `fragment`.
    int Count(platform::LogLevel level, std::string_view fragment) const;
    /// True when any line at any level contains `fragment`.
    bool Contains(std::string_view fragment) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

/// Sends each line to several sinks in order.
class FanOutLogSink final : public platform::LogSink {
public:
    explicit FanOutLogSink(std::vector<std::shared_ptr<platform::LogSink>> sinks)
            : sinks_(std::move(sinks)) {}
    void Write(platform::LogLevel level, std::string_view message) noexcept override;

private:
    std::vector<std::shared_ptr<platform::LogSink>> sinks_;
};

}  // namespace engine::core
