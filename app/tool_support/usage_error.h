// The exit codes of the command-line tools and the error that means "bad input".
#pragma once

#include <stdexcept>

namespace app::tool_support {

/// Exit code of a run that failed on bad arguments, a missing model or an unreadable input.
constexpr int EXIT_BAD_INPUT = 2;
/// Exit code of a run that failed while running.
constexpr int EXIT_RUN_FAILED = 1;

/// Bad arguments, a missing model or an input that cannot be read (exit EXIT_BAD_INPUT).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace app::tool_support
