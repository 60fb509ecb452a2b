// Where the benchmarks find the shared models and media.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace benchsupport {

/// $ORBISNAP_SHARED_DIR, else the folder the build was configured with.
inline std::filesystem::path SharedDir() {
    if (const char* dir = std::getenv("ORBISNAP_SHARED_DIR")) return dir;
    return ORBISNAP_SHARED_DIR_DEFAULT;
}

}  // namespace benchsupport
