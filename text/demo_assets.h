// Model files and text assets of the text demo screens, read from the streaming-assets folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace text {

/// The file's bytes (`name` in the streaming-assets folder, or as given when absolute); throws
/// platform::FileError naming the file expected ("File not found: PATH") when it is missing.
std::vector<std::uint8_t> ReadStreamingAsset(const platform::Files& files, const std::string& name);
/// The file as UTF-16 (its bytes are UTF-8); same failures.
std::u16string ReadStreamingText(const platform::Files& files, const std::string& name);

}  // namespace text
