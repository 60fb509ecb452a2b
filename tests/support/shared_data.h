// Where tests find the read-only models and media, and how they skip when those are absent.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

/// The shared folder: $ORBISNAP_SHARED_DIR, else the folder beside the checkout.
std::filesystem::path SharedDir();

/// Path of a file under the shared folder ("models/pose_detection.tflite").
std::filesystem::path SharedPath(const std::string& relative);

}  // namespace testsupport

/// Skips the current test with a clear message when a shared file is missing.
#define SKIP_IF_NO_SHARED(relative)                                                          \
    do {                                                                                     \
        if (!std::filesystem::exists(::testsupport::SharedPath(relative))) {                 \
            GTEST_SKIP() << "shared data not found: " << ::testsupport::SharedPath(relative) \
                         << " (set ORBISNAP_SHARED_DIR)";                                    \
        }                                                                                    \
    } while (0)
