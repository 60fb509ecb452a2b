// Runs a command line through the shell and collects what it printed, for tests of the tools.
#pragma once

#include <string>

namespace testsupport {

struct CommandOutcome {
    /// The exit code; -1 when the command could not start or ended by a signal.
    int exitCode = -1;
    /// Standard output (with "2>&1" in the command line, standard error too).
    std::string output;
};

/// Runs `command` with `sh -c` and waits for it. The command line is the test's own: tool
/// paths and fixed words, never outside input.
CommandOutcome RunCommand(const std::string& command);

}  // namespace testsupport
