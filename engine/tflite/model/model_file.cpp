// Model file bytes: read-only mapping of regular files, reading as the fallback.
#include "engine/tflite/model/model_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace engine::tflite {
namespace {

Status OpenError(StatusCode code, const std::string& path, const std::string& reason) {
    return Status(code, "failed to open model file " + path + ": " + reason);
}

// Closes the descriptor on every path out.
struct FileDescriptor {
    // A failed open also leaves -1 here, so the destructor closes only a descriptor that was
    // really opened.
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

ModelFile::~ModelFile() {
    // Null when Open took the read path; those bytes live in readBytes_, which frees itself.
    if (mapping_ != nullptr) ::munmap(mapping_, mappedBytes_);
}

void ModelFile::DropResidentPages() const {
    // The mapping is read-only and file-backed, so bytes_ keeps its address and dropped pages are
    // loaded from the file again on the next access.
    if (mapping_ != nullptr) ::madvise(mapping_, mappedBytes_, MADV_DONTNEED);
}

Expected<std::shared_ptr<const ModelFile>> ModelFile::Open(
        const std::string& path, size_t maxBytes) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return OpenError(StatusCode::NOT_FOUND, path, std::strerror(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        return OpenError(StatusCode::IO_ERROR, path, std::strerror(errno));
    }
    std::shared_ptr<ModelFile> model(new ModelFile());
    // Pipes and devices give no usable size and mmap rejects a zero length, so both go to the read
    // loop; an empty regular file opens successfully with no bytes.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        const auto size = static_cast<uint64_t>(info.st_size);
        if (size > maxBytes) {
            return OpenError(StatusCode::INVALID_ARGUMENT, path,
                    std::to_string(size) + " bytes is above the limit");
        }
        // The mapping outlives the descriptor, which closes on return.
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
        if (p != MAP_FAILED) {
            model->mapping_ = p;
            model->mappedBytes_ = static_cast<size_t>(size);
            model->bytes_ = {static_cast<const uint8_t*>(p), static_cast<size_t>(size)};
            return std::shared_ptr<const ModelFile>(std::move(model));
        }
        // A file system without mappings: read it like a stream.
    }
    uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(file.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return OpenError(StatusCode::IO_ERROR, path, std::strerror(errno));
        if (got == 0) break;
        // Checked before appending: with maxBytes 100000 and two full 65536-byte chunks, the
        // second would make 131072 and is refused.
        if (model->readBytes_.size() + static_cast<size_t>(got) > maxBytes) {
            return OpenError(StatusCode::INVALID_ARGUMENT, path, "the file is above the limit");
        }
        model->readBytes_.insert(model->readBytes_.end(), chunk, chunk + got);
    }
    // Set only after the last insert, since growing the vector may move its storage.
    model->bytes_ = model->readBytes_;
    return std::shared_ptr<const ModelFile>(std::move(model));
}

}  // namespace engine::tflite
