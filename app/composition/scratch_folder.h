// A private scratch folder for the command-line tools' data and cache.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace app::composition {

/// A private scratch folder (mkdtemp: mode 0700 and a name no one can guess) under the
/// temporary folder, named `prefix` + "_" + six random characters, removed with all it holds
/// when it goes out of scope, also when a failure unwinds through it.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix) {
        std::string pattern =
                (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("cannot create a temporary folder in \"" +
                    std::filesystem::temp_directory_path().string() +
                    "\": " + std::strerror(errno));
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace app::composition
