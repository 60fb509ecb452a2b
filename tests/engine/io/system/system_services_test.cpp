// Browser opening (address checks, no shell), desktop permissions and platform identity.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/io/system/desktop_permissions.h"
#include "engine/io/system/xdg_browser.h"

namespace {

// Checks which addresses the browser accepts, how it starts the opener program, and what the
// desktop answers about permissions and its platform. No real browser is needed: one test runs a
// generated script that records its arguments in a file, and another names a program that does not
// exist. OpenUrl gives no result to wait for, so the test polls the record file.
TEST(XdgBrowserTest, OnlyHttpAndHttpsAddressesAreOpenable) {
    struct Case {
        const char* url;
        bool openable;
    };
    const Case cases[] = {{"https://example.org/register", true}, {"HTTP://example.org", true},
            {"http://127.0.0.1:8470/a?b=c&d", true}, {"file:///etc/passwd", false},
            {"javascript:alert(1)", false}, {"https://", false}, {"https:///path", false},
            {"https://exa mple.org", false}, {"https://example.org/\n--new-window", false},
            {"--help", false}, {"", false}, {"mailto:a@b.c", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(engine::io::XdgBrowser::IsOpenable(c.url), c.openable);
    }
}

TEST(XdgBrowserTest, HandsTheAddressToTheOpenerAsOneArgumentWithoutAShell) {
    const auto folder = std::filesystem::temp_directory_path() /
            ("orbisnap-browser-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto opener = folder / "opener";
    const auto record = folder / "args";
    // printf repeats its format until the arguments run out, so the count comes first and then
    // each argument: one argument X is recorded as "1|X|".
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << record.string()
                          << "'\n";
    ::chmod(opener.c_str(), 0755);
    engine::io::XdgBrowser browser(opener.string());
    // A shell would run both the $(...) and the backtick part; the record must show them
    // unchanged.
    browser.OpenUrl("https://example.org/a?x=$(touch%20pwned)&y=`id`");
    std::string recorded;
    // The script may still be running when OpenUrl returns. A missing or empty record leaves the
    // string empty and the loop tries again, for about 5 seconds at most (500 times 10 ms).
    for (int i = 0; i < 500 && recorded.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record);
        std::getline(in, recorded);
    }
    EXPECT_EQ(recorded, "1|https://example.org/a?x=$(touch%20pwned)&y=`id`|");
    EXPECT_THROW(browser.OpenUrl("file:///etc/passwd"), std::invalid_argument);
    std::filesystem::remove_all(folder);
}

TEST(XdgBrowserTest, AMissingOpenerIsAnError) {
    engine::io::XdgBrowser browser("orbisnap-no-such-opener");
    EXPECT_THROW(browser.OpenUrl("https://example.org"), std::runtime_error);
}

TEST(DesktopServicesTest, DesktopGrantsPermissionsAndIsNotAPhone) {
    engine::io::DesktopPermissions permissions;
    permissions.RequestUserPermission("android.permission.CAMERA");
    EXPECT_TRUE(permissions.HasUserAuthorizedPermission("android.permission.CAMERA"));
    // This permission was never requested, so the answer does not depend on an earlier request.
    EXPECT_TRUE(permissions.HasUserAuthorizedPermission("android.permission.RECORD_AUDIO"));
    EXPECT_EQ(engine::io::BuildPlatformIdentity().Current(), platform::RuntimePlatform::OTHER);
}

}  // namespace
