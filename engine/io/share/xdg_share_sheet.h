// Share sheets of the desktop: the default handler through xdg-open, and a recording target.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/share_sheet.h"

namespace engine::io {

/// Runs a program without a shell and returns its exit status (-1 when it could not start,
/// -2 when it was killed) and standard output. Standard error is discarded. Blocking.
struct ProgramResult {
    int exitStatus = -1;
    std::string output;
};
ProgramResult RunProgram(const std::vector<std::string>& argv);

/// Hands the file to the desktop's default handler for its type ("xdg-open <file>", no shell,
/// so no file name can change the command) on a background thread. The answer is UNKNOWN (the
/// desktop does not say whether the user shared) with the handler's desktop entry name from
/// "xdg-mime query default <type>" ("" when it has none). An opener that cannot start or that
/// reports failure completes the share with std::runtime_error.
class XdgShareSheet final : public platform::ShareSheet {
public:
    explicit XdgShareSheet(std::string opener = "xdg-open", std::string mimeTool = "xdg-mime");
    ~XdgShareSheet() override;

    platform::Completion<platform::ShareAnswer> Share(const std::filesystem::path& file) override;

private:
    static void ShareInBackground(platform::Completion<platform::ShareAnswer> done,
            const std::string& path, const std::string& opener, const std::string& mimeTool);

    std::string opener_;
    std::string mimeTool_;
    struct Worker {
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    std::mutex mutex_;
    std::vector<Worker> workers_;  ///< one per share in flight; finished ones are joined
};

/// A share target for headless runs and tests: keeps a copy of every shared file and answers
/// at once with a chosen result and app name.
class RecordingShareSheet final : public platform::ShareSheet {
public:
    struct Shared {
        std::filesystem::path path;
        std::vector<std::uint8_t> bytes;  ///< the file's content at the time of sharing
    };

    explicit RecordingShareSheet(
            platform::ShareAnswer answer = {platform::ShareResult::SHARED, "recorder"});

    platform::Completion<platform::ShareAnswer> Share(const std::filesystem::path& file) override;

    /// Every share so far, oldest first. Any thread.
    std::vector<Shared> SharedFiles() const;
    void SetAnswer(platform::ShareAnswer answer);

private:
    mutable std::mutex mutex_;
    platform::ShareAnswer answer_;
    std::vector<Shared> shared_;
};

}  // namespace engine::io
