// Share sheet: handing one file to another app.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/tasks.h"

namespace platform {

/// What the share sheet learned about the user's choice.
enum class ShareResult { UNKNOWN, SHARED, NOT_SHARED };

/// "Unknown", "Shared" or "NotShared".
inline std::string_view ShareResultName(ShareResult result) {
    switch (result) {
        case ShareResult::UNKNOWN:
            return "Unknown";
        case ShareResult::SHARED:
            return "Shared";
        case ShareResult::NOT_SHARED:
            return "NotShared";
    }
    return "Unknown";
}

/// The sheet's answer: the result and the chosen app's name ("" when not known).
struct ShareAnswer {
    ShareResult result = ShareResult::UNKNOWN;
    std::string appName;
};

/// The system share sheet. Thread: main.
///
///     auto answer = co_await sheet.Share(files.TemporaryCachePath() / "shared img.png");
///     LogInfo("Share result: " + std::string(ShareResultName(answer.result)));
class ShareSheet {
public:
    virtual ~ShareSheet() = default;

    /// Offers one file to other apps and returns at once; the completion carries the answer
    /// when the sheet reports back (from any thread; an awaiting task resumes on the main
    /// thread). A file that does not exist completes with std::invalid_argument; a sheet that
    /// cannot be shown completes with std::runtime_error.
    virtual Completion<ShareAnswer> Share(const std::filesystem::path& file) = 0;
};

}  // namespace platform
