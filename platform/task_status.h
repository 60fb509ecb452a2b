// Where a started task stands, and the exception that ends one as cancelled.
#pragma once

#include <stdexcept>

namespace platform {

/// Where a started task stands.
enum class TaskStatus { PENDING, SUCCEEDED, FAILED, CANCELLED };

/// Thrown by `ToMain` (and awaiting a cancelled `Completion`) when the work was cancelled.
/// Reaching the top of a started task ends it as CANCELLED without an error log.
class TaskCancelled : public std::runtime_error {
public:
    TaskCancelled() : std::runtime_error("task cancelled") {}
};

}  // namespace platform
