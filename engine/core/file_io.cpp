// POSIX whole-file I/O: descriptors for clear errno reasons, temp + rename for atomic writes.
#include "engine/core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace engine::core {

namespace fs = std::filesystem;

namespace {

// Reads, writes, moves, deletes and lists files through POSIX calls and std::filesystem, and
// reports failures as a Status that names the action, the path and the reason. Both readers share
// one template that collects chunks until end of file. Writing and moving first create missing
// parent folders and then rely on rename, which replaces the destination in one step. Apart from a
// counter for temporary names, the functions keep no state between calls.
std::string Reason(int error) {
    return std::strerror(error);
}

Status Failure(const char* verb, const fs::path& path, const std::string& reason) {
    return IoError(std::string("failed to ") + verb + " " + path.string() + ": " + reason);
}

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice, perhaps after it was reused for another file.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Leaves -1 behind so the destructor does not close again; WriteFileAtomic needs this to check
    // the result of close itself.
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

template <typename Buffer>
Expected<Buffer> ReadWhole(const fs::path& path) {
    if (path.empty()) return Failure("read", path, "empty path");
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Failure("read", path, Reason(errno));
    struct stat info {};
    // Asks about the open descriptor, not the path, so the checks hold for the very file being
    // read even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) return Failure("read", path, Reason(errno));
    if (S_ISDIR(info.st_mode)) return Failure("read", path, "is a folder");
    // Devices and pipes may never end; only regular files are whole files.
    if (!S_ISREG(info.st_mode)) return Failure("read", path, "not a regular file");
    Buffer buffer;
    // The size only saves reallocations. The loop reads until end of file, so a file that grows or
    // reports size 0 is still read to its end.
    if (info.st_size > 0) buffer.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[64 * 1024];
    for (;;) {
        ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            // A signal interrupted the call before any byte arrived, so it is simply repeated.
            if (errno == EINTR) continue;
            return Failure("read", path, Reason(errno));
        }
        if (got == 0) break;
        buffer.insert(buffer.end(), chunk, chunk + got);
    }
    return buffer;
}

}  // namespace

Expected<std::vector<std::uint8_t>> ReadFileBytes(const fs::path& path) {
    return ReadWhole<std::vector<std::uint8_t>>(path);
}

Expected<std::string> ReadFileText(const fs::path& path) {
    return ReadWhole<std::string>(path);
}

Status CreateFolders(const fs::path& path) {
    // parent_path of a bare file name is empty, and then there is nothing to create.
    if (path.empty()) return Status::Ok();
    std::error_code error;
    fs::create_directories(path, error);
    if (error) return Failure("create folder", path, error.message());
    if (!fs::is_directory(path, error)) return Failure("create folder", path, "not a folder");
    return Status::Ok();
}

Status WriteFileAtomic(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // A path ending in a slash has no file name and is refused here.
    if (path.empty() || !path.has_filename()) return Failure("write", path, "no file name");
    fs::path folder = path.parent_path();
    if (!folder.empty()) {
        Status made = CreateFolders(folder);
        if (!made.ok()) return Failure("write", path, made.message());
    }
    static std::atomic<std::uint64_t> counter{0};
    // Staying in the target's folder keeps the rename on one file system. Process id and counter
    // keep names apart: the first write in process 42, to save.json, uses .save.json.tmp-42-0.
    fs::path temporary = folder /
            ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1)));
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) return Failure("write", path, Reason(errno));
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // May accept fewer bytes than asked, so the loop advances by what was taken.
        ssize_t wrote = ::write(fd.get(), data, left);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            // Saved first because unlink may overwrite errno.
            int saved = errno;
            ::unlink(temporary.c_str());
            return Failure("write", path, Reason(saved));
        }
        data += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    // Some write errors surface only at close, so it is checked before the rename makes the new
    // content visible.
    if (::close(fd.Release()) != 0) {
        int saved = errno;
        ::unlink(temporary.c_str());
        return Failure("write", path, Reason(saved));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temporary.c_str());
        return Failure("write", path, Reason(saved));
    }
    return Status::Ok();
}

Status MovePath(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone can still be moved.
    if (!fs::exists(fs::symlink_status(from, error))) {
        return Failure("move", from, "No such file or directory");
    }
    if (!to.parent_path().empty()) {
        Status made = CreateFolders(to.parent_path());
        if (!made.ok()) return Failure("move", from, made.message());
    }
    if (::rename(from.c_str(), to.c_str()) == 0) return Status::Ok();
    if (errno != EXDEV) return Failure("move", from, Reason(errno) + " (to " + to.string() + ")");
    // Different file systems: copy, then delete the source.
    fs::copy(from, to,
            fs::copy_options::recursive | fs::copy_options::overwrite_existing |
                    fs::copy_options::copy_symlinks,
            error);
    // The source is deleted only after a complete copy; when copying fails, part of it may remain
    // at the destination.
    if (error) return Failure("move", from, error.message() + " (to " + to.string() + ")");
    fs::remove_all(from, error);
    if (error) return Failure("move", from, "copied but not deleted: " + error.message());
    return Status::Ok();
}

Expected<bool> DeletePath(const fs::path& path) {
    std::error_code error;
    // A missing path removes 0 entries without an error, which gives false. A symbolic link is
    // removed itself, not its target.
    std::uintmax_t removed = fs::remove_all(path, error);
    if (error) return Failure("delete", path, error.message());
    return removed > 0;
}

Expected<std::vector<std::string>> ListFolder(const fs::path& path) {
    std::error_code error;
    fs::directory_iterator it(path, error);
    if (error) return Failure("list", path, error.message());
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        names.push_back(it->path().filename().string());
    }
    // A failed increment also ends the loop, so the error is tested here again and a partial list
    // is not returned.
    if (error) return Failure("list", path, error.message());
    // Directory iteration has no specified order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace engine::core
