// Installs a capturing log sink for the life of a test scope.
#pragma once

#include <memory>

#include "engine/core/log_sinks.h"

namespace testsupport {

/// While alive, every log line goes to `sink` (and nowhere else); restores the previous sink.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    engine::core::CaptureLogSink& sink() { return *sink_; }

private:
    std::shared_ptr<engine::core::CaptureLogSink> sink_;
    std::shared_ptr<platform::LogSink> previous_;
};

}  // namespace testsupport
