// Reading the tools' command lines: a flag's value, a thread count and a model file's name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "app/tool_support/usage_error.h"

namespace app::tool_support {

/// The value after `flag` at argv[i] (advancing `i`); UsageError "FLAG needs a value" when the
/// command line ends there.
inline std::string FlagValue(int argc, char* const* argv, int& i, const std::string& flag) {
    if (i + 1 >= argc) throw UsageError(flag + " needs a value");
    return argv[++i];
}

/// `--threads`: an integer 1 ... 64 written in full; UsageError naming `text` otherwise.
inline int ParseThreadCount(const std::string& text) {
    try {
        std::size_t used = 0;
        const int threads = std::stoi(text, &used);
        if (used == text.size() && threads >= 1 && threads <= 64) return threads;
    } catch (const std::exception&) {
    }
    throw UsageError("--threads needs an integer 1 ... 64, got \"" + text + "\"");
}

/// `name` after checking that `folder` holds it as a regular file; UsageError
/// "model "FOLDER/NAME" not found" otherwise.
inline const std::string& RequireModel(
        const std::filesystem::path& folder, const std::string& name) {
    if (!std::filesystem::is_regular_file(folder / name)) {
        throw UsageError("model \"" + (folder / name).string() + "\" not found");
    }
    return name;
}

}  // namespace app::tool_support
