// Opening a web address in the system browser.
#pragma once

#include <string>

namespace platform {

/// The system browser. Main thread; does not wait for the browser.
///
///     browser.OpenUrl("https://example.org/register");
class Browser {
public:
    virtual ~Browser() = default;
    /// Opens an http or https address. Any other address (or a failure to start the browser)
    /// throws std::invalid_argument / std::runtime_error with the reason.
    virtual void OpenUrl(const std::string& url) = 0;
};

}  // namespace platform
