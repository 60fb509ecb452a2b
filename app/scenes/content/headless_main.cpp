// orbisnap-content-flow: the headless main job on its own (the app's --headless mode runs the
// same flow): sign in, open an asset, wait for its package, write a PNG of the preview.
#include <cstring>
#include <iostream>
#include <string>

#include "app/scenes/content/headless_flow.h"

// Turns the command line into one options object, runs the flow once and passes its result on as
// the exit code. Options are read left to right, so a repeated one keeps its last value and an
// absent one keeps the struct's default. A bad argument ends the program with 2, the flow's own
// code for bad options, before any sign-in.
int main(int argc, char** argv) {
    app::content::HeadlessContentOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advancing i here makes the loop's ++i land on the next option rather than on this value.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "orbisnap-content-flow: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        try {
            if (arg == "--base-url") {
                options.baseUrl = value();
            } else if (arg == "--email") {
                options.email = value();
            } else if (arg == "--password") {
                options.password = value();
            } else if (arg == "--open-asset") {
                options.openAsset = std::stoi(value());
            } else if (arg == "--screenshot") {
                options.screenshot = value();
            } else if (arg == "--size") {
                const std::string size = value();
                // 1080x1920 splits at index 4. Without an x, npos + 1 wraps to 0, so 512 gives 512
                // by 512.
                const auto x = size.find('x');
                options.screenWidth = std::stoi(size.substr(0, x));
                options.screenHeight = std::stoi(size.substr(x + 1));
            } else if (arg == "--help") {
                std::cout << "usage: orbisnap-content-flow --base-url URL --email E --password P "
                             "[--open-asset N] [--screenshot OUT.png] [--size WxH]\n";
                return 0;
            } else {
                std::cerr << "orbisnap-content-flow: unknown argument " << arg << "\n";
                return 2;
            }
        } catch (const std::exception&) {
            // std::stoi throws when the text has no leading number or overflows int.
            std::cerr << "orbisnap-content-flow: bad value for " << arg << "\n";
            return 2;
        }
    }
    return app::content::RunHeadlessContentFlow(options, std::cout, std::cerr);
}
