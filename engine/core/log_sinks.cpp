// Log sinks of the engine.
#include "engine/core/log_sinks.h"

namespace engine::core {

// Writes log lines to standard error or a file, stores them in memory, or hands them on to other
// sinks. The sinks that write or store hold their own mutex for the whole line, so threads sharing
// one sink do not mix their text. The fan-out takes no lock and relies on its targets for that.
void StderrLogSink::Write(platform::LogLevel level, std::string_view message) noexcept {
    if (static_cast<int>(level) < static_cast<int>(minimum_)) return;
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "[%s] %.*s\n", platform::LogLevelName(level).data(),
            static_cast<int>(message.size()), message.data());
}

// Being the only way to construct the sink, this guarantees that file_ is open, which the
// destructor and Write rely on.
std::unique_ptr<FileLogSink> FileLogSink::Create(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (!file) return nullptr;
    return std::unique_ptr<FileLogSink>(new FileLogSink(file));
}

FileLogSink::~FileLogSink() {
    std::fclose(file_);
}

void FileLogSink::Write(platform::LogLevel level, std::string_view message) noexcept {
    std::lock_guard lock(mutex_);
    std::fprintf(file_, "[%s] %.*s\n", platform::LogLevelName(level).data(),
            static_cast<int>(message.size()), message.data());
    std::fflush(file_);
}

void CaptureLogSink::Write(platform::LogLevel level, std::string_view message) noexcept {
    std::lock_guard lock(mutex_);
    try {
        lines_.push_back({level, std::string(message)});
    } catch (...) {
        // Out of memory while capturing: the line is dropped rather than thrown.
    }
}

// Returning a copy lets the caller go through the lines while other threads keep logging.
std::vector<CaptureLogSink::Line> CaptureLogSink::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

int CaptureLogSink::Count(platform::LogLevel level, std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const Line& line : lines_) {
        // An empty fragment is found in any text, so it counts all lines at the level.
        if (line.level == level && line.message.find(fragment) != std::string::npos) ++count;
    }
    return count;
}

bool CaptureLogSink::Contains(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    for (const Line& line : lines_) {
        if (line.message.find(fragment) != std::string::npos) return true;
    }
    return false;
}

void CaptureLogSink::Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void FanOutLogSink::Write(platform::LogLevel level, std::string_view message) noexcept {
    // Needs no lock because the list is fixed at construction; its pointers must not be null.
    for (const auto& sink : sinks_) sink->Write(level, message);
}

}  // namespace engine::core
