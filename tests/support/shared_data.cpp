// Locating the shared models and media for tests.
#include "tests/support/shared_data.h"

#include <cstdlib>

namespace testsupport {

std::filesystem::path SharedDir() {
    if (const char* env = std::getenv("ORBISNAP_SHARED_DIR"); env && *env) return env;
    return ORBISNAP_SHARED_DIR_DEFAULT;
}

std::filesystem::path SharedPath(const std::string& relative) {
    return SharedDir() / relative;
}

}  // namespace testsupport
