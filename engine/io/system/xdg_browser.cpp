// Opening addresses in the desktop's browser through xdg-open.
#include "engine/io/system/xdg_browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

// Checks a web address and passes it to an opener program as a single argument. OpenUrl throws
// when IsOpenable refuses the address or when the opener cannot be started. After a successful
// start a detached thread waits for the opener, so the caller never blocks on it and its exit
// status is dropped.
extern char** environ;

namespace engine::io {
namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    if (text.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

XdgBrowser::XdgBrowser(std::string opener) : opener_(std::move(opener)) {}

bool XdgBrowser::IsOpenable(const std::string& url) {
    std::size_t hostStart = 0;
    if (StartsWithNoCase(url, "https://")) {
        hostStart = 8;
    } else if (StartsWithNoCase(url, "http://")) {
        hostStart = 7;
    } else {
        return false;
    }
    if (url.size() <= hostStart || url[hostStart] == '/') return false;
    for (char c : url) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is -61 and would count as a control
        // character below.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 32 || byte == 127) return false;
    }
    return true;
}

void XdgBrowser::OpenUrl(const std::string& url) {
    if (!IsOpenable(url)) {
        throw std::invalid_argument(
                "failed to open address in the browser: only http and https "
                "addresses are opened");
    }
    std::vector<char*> argv = {
            const_cast<char*>(opener_.c_str()), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, hence strerror(result).
    const int result = posix_spawnp(&pid, opener_.c_str(), nullptr, nullptr, argv.data(), environ);
    if (result != 0) {
        throw std::runtime_error("failed to start " + opener_ + ": " + std::strerror(result));
    }
    // The browser is not waited for; only the short-lived opener is reaped.
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait; without the retry the ended opener would stay a zombie.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace engine::io
