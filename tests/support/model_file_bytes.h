// The whole of a model file, for test factories that build their interpreters from bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/files.h"

namespace testsupport {

/// The bytes of `path`; platform::FileError when it cannot be read, as a real factory says.
inline std::shared_ptr<const std::vector<std::uint8_t>> ReadModelFile(
        const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path)) {
        throw platform::FileError("failed to open " + path.string(), path);
    }
    return std::make_shared<const std::vector<std::uint8_t>>(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
