// Opening addresses in the desktop's browser through xdg-open.
#pragma once

#include <string>
#include <vector>

#include "platform/browser.h"

namespace engine::io {

/// `platform::Browser` on freedesktop systems: starts `xdg-open <url>` directly (no shell, the
/// address is one argument) and reaps it in the background. Only http and https addresses
/// without control characters are opened.
class XdgBrowser final : public platform::Browser {
public:
    /// `opener` is the program started with the address as its only argument (found on PATH).
    explicit XdgBrowser(std::string opener = "xdg-open");
    void OpenUrl(const std::string& url) override;

    /// Whether `url` is an address this browser opens (http/https, a host, no control
    /// characters or spaces).
    static bool IsOpenable(const std::string& url);

private:
    std::string opener_;
};

}  // namespace engine::io
