// Runtime permissions (camera, microphone) of platforms that ask the user for them.
#pragma once

#include <string>

namespace platform {

/// Runtime permissions by their platform name ("android.permission.CAMERA"). Main thread.
class Permissions {
public:
    virtual ~Permissions() = default;
    /// Whether the user has granted the permission.
    virtual bool HasUserAuthorizedPermission(const std::string& permission) = 0;
    /// Shows the system's permission dialog; returns at once (the answer arrives later and
    /// shows in `HasUserAuthorizedPermission`).
    virtual void RequestUserPermission(const std::string& permission) = 0;
};

}  // namespace platform
