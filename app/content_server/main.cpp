// orbisnap-content-server: the sample content service on loopback.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include <unistd.h>

#include "app/content_server/content_server.h"
#include "app/package_generator/package_preview.h"
#include "app/package_generator/sample_content.h"

namespace {

// Starts the sample content server from command line options and keeps it running until SIGINT or
// SIGTERM. Arguments fill an Options value over the defaults, and a root without accounts.json is
// filled with sample content before the server is built on it. The main thread then sleeps while
// the signal handler's only job is to set g_stop, after which main stops the server. Exit codes
// tell bad arguments and listen failures (2) from other errors (1).
volatile std::sig_atomic_t g_stop = 0;
// Only sets the flag, since little else is allowed inside a signal handler; the stopping itself
// happens in main.
void OnSignal(int) {
    g_stop = 1;
}

// A variable that is set but empty counts as unset, which keeps an empty XDG_DATA_HOME from
// producing a relative path. With neither variable usable, the tree goes under the current
// directory.
std::filesystem::path DefaultRoot() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        return std::filesystem::path(data) / "orbisnap" / "content-server";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".local" / "share" / "orbisnap" / "content-server";
    }
    return "orbisnap-content";
}

}  // namespace

int main(int argc, char** argv) {
    tools::ContentServer::Options options;
    options.root = DefaultRoot();
    options.port = 8470;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the current option and moves i onto it, so the loop's own step
        // then passes over the value. It exits directly, as it has no way to make main return.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "orbisnap-content-server: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--root") {
            options.root = value();
        } else if (arg == "--bind") {
            options.bind = value();
        } else if (arg == "--port") {
            const std::string text = value();
            // stoi stops at the first character that is not a digit and reports how many it used.
            // For "80x" that is 2 of 3, so the comparison below rejects it rather than listening
            // on port 80.
            std::size_t used = 0;
            try {
                options.port = std::stoi(text, &used);
            } catch (const std::exception&) {
                // Reached for text that is not a number and for one too large for an int; zero
                // makes the check below report both like any other bad port.
                used = 0;
            }
            if (used == 0 || used != text.size() || options.port < 0 || options.port > 65535) {
                std::cerr << "orbisnap-content-server: --port needs a number 1 ... 65535 (or 0 for "
                             "a free port), not \""
                          << text << "\"\n";
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            std::cout
                    << "usage: orbisnap-content-server [--root DIR] [--bind ADDR] [--port PORT]\n"
                       "Serves the sample content service and prints its base address.\n"
                       "  --root DIR   the content tree to serve; one without accounts.json is\n"
                       "               filled with the generated sample content first\n"
                       "               (default $XDG_DATA_HOME/orbisnap/content-server)\n"
                       "  --bind ADDR  the IPv4 or IPv6 address to listen on (default 127.0.0.1)\n"
                       "  --port PORT  the port to listen on, 1 ... 65535, or 0 for a free one\n"
                       "               (default 8470); a port in use is an error\n"
                       "  -h, --help   print this help and exit\n"
                       "Exit codes: 0 stopped by SIGINT or SIGTERM, 2 bad arguments or an\n"
                       "address or port that cannot be listened on, 1 an unreadable content "
                       "tree.\n";
            // Takes effect as soon as it is reached, so arguments after it are not looked at.
            return 0;
        } else {
            std::cerr << "orbisnap-content-server: unknown argument " << arg << "\n";
            return 2;
        }
    }
    // endl flushes each line, so a log sent to a file or pipe shows up at once.
    options.log = [](const std::string& line) { std::cout << line << std::endl; };
    try {
        // Only this one file decides whether the tree counts as filled; an existing tree that has
        // it is left as it is. A failure while writing lands in the handlers below.
        if (!std::filesystem::exists(options.root / "accounts.json")) {
            std::cout << "writing sample content to " << options.root.string() << std::endl;
            tools::WriteSampleContent(options.root, tools::MakePackagePreviewRenderer());
        }
        tools::ContentServer server(options);
        server.Start();
        std::cout << "content server at " << server.BaseAddress() << std::endl;
        // Installed only once the server runs; until then either signal ends the process in the
        // default way.
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        while (!g_stop) pause();
        server.Stop();
    } catch (const tools::ContentServer::ListenError& e) {
        // Shares exit code 2 with bad arguments because the address or port came from them.
        std::cerr << "orbisnap-content-server: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "orbisnap-content-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
