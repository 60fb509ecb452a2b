// The body of a command-line tool's main: a failure becomes a message and an exit code.
#pragma once

#include <functional>
#include <iostream>
#include <ostream>
#include <string_view>

#include "app/tool_support/usage_error.h"

namespace app::tool_support {

/// Runs `run` and returns its exit code. A UsageError prints "`tool`: what" on standard error
/// (and the usage when the tool was started without arguments) and returns EXIT_BAD_INPUT; any
/// other exception prints the same line and returns EXIT_RUN_FAILED.
///
///     int main(int argc, char** argv) {
///         return app::tool_support::RunTool("orbisnap-pose", argc, PrintUsage,
///                 [&] { return Run(Parse(argc, argv)); });
///     }
inline int RunTool(std::string_view tool, int argc, void (*printUsage)(std::ostream&),
        const std::function<int()>& run) {
    try {
        return run();
    } catch (const UsageError& error) {
        std::cerr << tool << ": " << error.what() << "\n";
        if (argc <= 1) printUsage(std::cerr);
        return EXIT_BAD_INPUT;
    } catch (const std::exception& error) {
        std::cerr << tool << ": " << error.what() << "\n";
        return EXIT_RUN_FAILED;
    }
}

}  // namespace app::tool_support
