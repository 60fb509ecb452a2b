// The log facade of platform/log.h: forwards lines to the installed sink, standard error by
// default.
#include "platform/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace platform {
namespace {

// Passes log lines to one process-wide sink, initially a standard-error writer that drops DEBUG
// lines. Log copies the shared pointer under the lock but writes after releasing it, so a slow
// sink does not block SetLogSink. A replaced sink stays alive until writes already using it
// finish.
class DefaultStderrSink final : public LogSink {
public:
    void Write(LogLevel level, std::string_view message) noexcept override {
        if (level == LogLevel::DEBUG) return;
        std::lock_guard lock(mutex_);
        // The explicit length is needed because a string_view may lack a terminating zero.
        std::fprintf(stderr, "[%s] %.*s\n", LogLevelName(level).data(),
                static_cast<int>(message.size()), message.data());
    }

private:
    std::mutex mutex_;
};

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

// Created on first use, so logging works during static initialisation too. Hold SinkMutex while
// using the reference.
std::shared_ptr<LogSink>& SinkSlot() {
    static std::shared_ptr<LogSink> sink = std::make_shared<DefaultStderrSink>();
    return sink;
}

}  // namespace

std::string_view LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::DEBUG:
            return "DEBUG";
        case LogLevel::INFO:
            return "INFO";
        case LogLevel::WARNING:
            return "WARNING";
        case LogLevel::ERROR:
            return "ERROR";
    }
    return "?";
}

void SetLogSink(std::shared_ptr<LogSink> sink) {
    // Null restores the default, so the slot is never empty and Log can skip a check.
    if (!sink) sink = std::make_shared<DefaultStderrSink>();
    std::lock_guard lock(SinkMutex());
    SinkSlot() = std::move(sink);
}

std::shared_ptr<LogSink> CurrentLogSink() {
    std::lock_guard lock(SinkMutex());
    return SinkSlot();
}

void Log(LogLevel level, std::string_view message) noexcept {
    CurrentLogSink()->Write(level, message);
}

}  // namespace platform
