// Settings of the content service: its base address and its web pages.
#pragma once

namespace platform {
class Settings;
}

namespace session {

inline constexpr const char* SETTING_BASE_ADDRESS = "content.baseAddress";
inline constexpr const char* SETTING_REGISTER_PAGE = "content.registerPage";
inline constexpr const char* SETTING_COPYRIGHT_PAGE = "content.copyrightPage";

/// Declares the defaults: base "https://service.orbisnap.test" (point it at a real service or
/// at orbisnap-content-server), registration page base + "/register", copyright page
/// base + "/copyright".
void DeclareContentSettings(platform::Settings& settings);

}  // namespace session
