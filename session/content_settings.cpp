// Settings of the content service.
#include "session/content_settings.h"

#include <string>

#include "platform/settings.h"

namespace session {

// Registers a default and a description for each key the sign-in screen later looks up. The page
// addresses are complete values, not built from the base address, so changing the base leaves them
// as they are.
void DeclareContentSettings(platform::Settings& settings) {
    settings.Declare({
            {SETTING_BASE_ADDRESS, std::string("https://service.orbisnap.test"),
                    "Base address (scheme and host) of the content service"},
            {SETTING_REGISTER_PAGE, std::string("https://service.orbisnap.test/register"),
                    "Account registration page, opened in the browser"},
            {SETTING_COPYRIGHT_PAGE, std::string("https://service.orbisnap.test/copyright"),
                    "Copyright page, opened in the browser"},
    });
}

}  // namespace session
