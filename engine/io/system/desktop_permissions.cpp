// Runtime permissions and platform identity of a desktop.
#include "engine/io/system/desktop_permissions.h"

namespace engine::io {

bool DesktopPermissions::HasUserAuthorizedPermission(const std::string&) {
    return true;
}

void DesktopPermissions::RequestUserPermission(const std::string&) {}

platform::RuntimePlatform BuildPlatformIdentity::Current() const {
#if defined(__ANDROID__)
    return platform::RuntimePlatform::ANDROID;
#else
    return platform::RuntimePlatform::OTHER;
#endif
}

}  // namespace engine::io
