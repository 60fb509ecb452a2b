// Runtime permissions and platform identity of a desktop, where nothing asks the user.
#pragma once

#include <string>

#include "platform/permissions.h"
#include "platform/platform_identity.h"

namespace engine::io {

/// Desktops grant camera and microphone through the device files; every permission counts as
/// granted and requests do nothing.
class DesktopPermissions final : public platform::Permissions {
public:
    bool HasUserAuthorizedPermission(const std::string& permission) override;
    void RequestUserPermission(const std::string& permission) override;
};

/// The platform this build runs on: OTHER for desktop builds (Android and iOS builds report
/// their own).
class BuildPlatformIdentity final : public platform::PlatformIdentity {
public:
    platform::RuntimePlatform Current() const override;
};

}  // namespace engine::io
