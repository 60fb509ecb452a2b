// Scoped log capture for tests.
#include "tests/support/capture_log.h"

namespace testsupport {

ScopedLogCapture::ScopedLogCapture()
        : sink_(std::make_shared<engine::core::CaptureLogSink>()),
          previous_(platform::CurrentLogSink()) {
    platform::SetLogSink(sink_);
}

ScopedLogCapture::~ScopedLogCapture() {
    platform::SetLogSink(previous_);
}

}  // namespace testsupport
