// Share sheets of the desktop: the default handler through xdg-open, and a recording target.
#include "engine/io/share/xdg_share_sheet.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

// Hands files to a desktop program and reports the outcome through a Completion.
// XdgShareSheet::Share checks the file, then starts a worker thread that runs the MIME tool and
// the opener one after another through RunProgram, so the caller does not wait for them. Each
// worker is kept with a "finished" flag; later shares collect the finished ones and the destructor
// joins the rest. RecordingShareSheet starts nothing: it stores the file's bytes and gives a
// preset answer.
extern char** environ;

namespace engine::io {
namespace {

// Trims the end only, where the tools put their newline: "image/png\n" becomes "image/png".
std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

// Blocks until the program has closed its output and exited. Only stdout is captured; stdin and
// stderr go to /dev/null. If the program cannot be spawned, the result is returned as it was
// initialised.
ProgramResult RunProgram(const std::vector<std::string>& argv) {
    ProgramResult result;
    if (argv.empty()) return result;
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as its stdout
    // stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    // The pointers refer to the strings in `argv`, which outlive the spawn call.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write end has to be closed next, or the read loop would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output past about 1 MiB is dropped, but reading goes on so the child does not block on a
        // full pipe.
        if (result.output.size() < (1u << 20))
            result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    // Reaps the child, so it does not remain as a zombie; an interrupted wait is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // -2 marks a program that did not exit by itself, such as one ended by a signal, apart from
    // real statuses of 0 to 255.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    return result;
}

XdgShareSheet::XdgShareSheet(std::string opener, std::string mimeTool)
        : opener_(std::move(opener)), mimeTool_(std::move(mimeTool)) {}

// Waits for shares still running. Holding the lock here cannot deadlock, since workers do not take
// mutex_.
XdgShareSheet::~XdgShareSheet() {
    std::lock_guard lock(mutex_);
    for (Worker& worker : workers_) {
        if (worker.thread.joinable()) worker.thread.join();
    }
}

platform::Completion<platform::ShareAnswer> XdgShareSheet::Share(
        const std::filesystem::path& file) {
    platform::Completion<platform::ShareAnswer> done;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        // A bad path is reported through the completion, not thrown to the caller.
        done.SetException(std::make_exception_ptr(
                std::invalid_argument("failed to share " + file.string() + ": no such file")));
        return done;
    }
    // Absolute, so a name starting with "-" can never read as an option of the tools.
    const std::string path = std::filesystem::absolute(file, error).string();
    std::lock_guard lock(mutex_);
    // A thread must be joined before its Worker is erased, as destroying a joinable std::thread
    // terminates the process. The flag is set as the worker's last step, so this join is brief.
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.done->load(std::memory_order_acquire)) return false;
        worker.thread.join();
        return true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Captures copies and not `this`, so the worker touches no members.
    std::thread thread([done, path, opener = opener_, mimeTool = mimeTool_, finished]() mutable {
        ShareInBackground(done, path, opener, mimeTool);
        finished->store(true, std::memory_order_release);
    });
    workers_.push_back({std::move(finished), std::move(thread)});
    return done;
}

// Looks up the default application first, only to name it in the answer: a failed lookup leaves
// `app` empty and the file is still opened.
void XdgShareSheet::ShareInBackground(platform::Completion<platform::ShareAnswer> done,
        const std::string& path, const std::string& opener, const std::string& mimeTool) {
    std::string app;
    const ProgramResult type = RunProgram({mimeTool, "query", "filetype", path});
    if (type.exitStatus == 0 && !Trim(type.output).empty()) {
        const ProgramResult handler = RunProgram({mimeTool, "query", "default", Trim(type.output)});
        if (handler.exitStatus == 0) app = Trim(handler.output);
    }
    const ProgramResult opened = RunProgram({opener, path});
    // -1 is taken as "never started", which is told apart from a program that ran and failed.
    if (opened.exitStatus == -1) {
        done.SetException(std::make_exception_ptr(std::runtime_error(
                "failed to share " + path + ": " + opener + " could not be started")));
        return;
    }
    if (opened.exitStatus != 0) {
        done.SetException(std::make_exception_ptr(std::runtime_error("failed to share " + path +
                ": " + opener + " exited with status " + std::to_string(opened.exitStatus))));
        return;
    }
    // Status 0 shows only that the opener succeeded, not what the user did with the file, hence
    // UNKNOWN.
    done.SetResult(platform::ShareAnswer{platform::ShareResult::UNKNOWN, app});
}

RecordingShareSheet::RecordingShareSheet(platform::ShareAnswer answer)
        : answer_(std::move(answer)) {}

platform::Completion<platform::ShareAnswer> RecordingShareSheet::Share(
        const std::filesystem::path& file) {
    platform::Completion<platform::ShareAnswer> done;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        done.SetException(std::make_exception_ptr(
                std::invalid_argument("failed to share " + file.string() + ": no such file")));
        return done;
    }
    // The content is read now, so the record holds even if the file is later changed or deleted.
    // Reading happens before the lock is taken.
    Shared shared{file, std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})};
    std::lock_guard lock(mutex_);
    shared_.push_back(std::move(shared));
    // Read under the lock, so SetAnswer may be called from another thread and applies to later
    // shares.
    done.SetResult(answer_);
    return done;
}

std::vector<RecordingShareSheet::Shared> RecordingShareSheet::SharedFiles() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, which later shares do not alter.
    return shared_;
}

void RecordingShareSheet::SetAnswer(platform::ShareAnswer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

}  // namespace engine::io
