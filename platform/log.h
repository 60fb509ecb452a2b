// The engine log: three levels, written to whatever sinks the composition root installed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

/// Severity of a log line, least severe first. The model wrappers report configuration errors
/// at ERROR, the geometry filters warn at WARNING, ordinary progress is INFO; lines that fire
/// every frame are DEBUG, which the standard-error sinks leave out unless asked for them.
enum class LogLevel { DEBUG, INFO, WARNING, ERROR };

/// Short upper-case name of a level ("DEBUG", "INFO", "WARNING", "ERROR").
std::string_view LogLevelName(LogLevel level);

/// Receives every log line. Implementations must be thread-safe: workers log too.
class LogSink {
public:
    virtual ~LogSink() = default;
    /// Writes one line (without a trailing newline). Must not throw.
    virtual void Write(LogLevel level, std::string_view message) noexcept = 0;
};

/// Installs the process-wide sink (the composition root or a test does this once). Passing
/// null restores the default, which writes INFO and above to standard error. Thread-safe; the sink
/// is shared with lines being written at the moment of the swap, so it stays alive until they
/// finish.
void SetLogSink(std::shared_ptr<LogSink> sink);

/// The sink in use now (never null).
std::shared_ptr<LogSink> CurrentLogSink();

/// Writes a line at the given level to the installed sink. Callable from any thread.
void Log(LogLevel level, std::string_view message) noexcept;

inline void LogDebug(std::string_view message) noexcept {
    Log(LogLevel::DEBUG, message);
}
inline void LogInfo(std::string_view message) noexcept {
    Log(LogLevel::INFO, message);
}
inline void LogWarning(std::string_view message) noexcept {
    Log(LogLevel::WARNING, message);
}
inline void LogError(std::string_view message) noexcept {
    Log(LogLevel::ERROR, message);
}

}  // namespace platform
