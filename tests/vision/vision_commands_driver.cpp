// A test-only stand-in for orbisnap-vision's command table: runs one vision subcommand.
#include <cstring>
#include <iostream>
#include <span>

#include "app/vision_tool/vision_commands.h"

// Whatever the command returns becomes the exit code; a missing command, an unknown name and a
// UsageError each give 2.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: vision_commands_driver COMMAND FLAGS...\n"
                  << visiontool::VisionUsage();
        return 2;
    }
    for (const visiontool::VisionCommand& command : visiontool::VisionCommands()) {
        if (std::strcmp(command.name, argv[1]) != 0) continue;
        try {
            // Parsing and running share one try, so a UsageError from either is reported. The argc
            // check above keeps argc - 2 from going below zero.
            return command.run(visiontool::ParseVisionArguments(
                    std::span<char* const>(argv + 2, static_cast<std::size_t>(argc - 2))));
        } catch (const app::tool_support::UsageError& error) {
            std::cerr << "orbisnap-vision " << argv[1] << ": " << error.what() << "\n";
            return 2;
        }
    }
    std::cerr << "unknown command \"" << argv[1] << "\"\n";
    return 2;
}
