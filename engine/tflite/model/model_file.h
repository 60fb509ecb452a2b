// The bytes of a model file, memory-mapped read-only where the file allows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/status.h"

namespace engine::tflite {

/// A model file's bytes held once: a regular file is mapped read-only (its pages are the page
/// cache's, not a heap copy); anything else (a pipe, a character device) is read into memory.
/// Immutable once opened; any thread may read it. The mapping assumes the file is not rewritten
/// in place while it is open (replace model files by renaming a new one over them).
class ModelFile {
public:
    /// Opens `path`. NOT_FOUND when it cannot be opened, INVALID_ARGUMENT above `maxBytes`,
    /// IO_ERROR when it cannot be read; messages read "failed to open model file <path>: ...".
    static Expected<std::shared_ptr<const ModelFile>> Open(
            const std::string& path, size_t maxBytes = size_t{1} << 31);

    ModelFile(const ModelFile&) = delete;
    ModelFile& operator=(const ModelFile&) = delete;
    ~ModelFile();

    std::span<const uint8_t> bytes() const { return bytes_; }
    bool mapped() const { return mappedBytes_ != 0; }

    /// Lets the system drop the mapped pages from this process's memory (they are read again
    /// from the file when touched); for use once the weights have been packed. No-op when the
    /// bytes were read rather than mapped.
    void DropResidentPages() const;

private:
    ModelFile() = default;

    std::span<const uint8_t> bytes_;
    void* mapping_ = nullptr;
    size_t mappedBytes_ = 0;
    std::vector<uint8_t> readBytes_;
};

}  // namespace engine::tflite
