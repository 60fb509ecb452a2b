// Model files and text assets of the text demo screens.
#include "text/demo_assets.h"

#include "text/unicode_text.h"

namespace text {

// Finds a demo asset by name and returns its bytes or its decoded text, checking first that the
// file exists so that the error carries the full path tried.
std::vector<std::uint8_t> ReadStreamingAsset(
        const platform::Files& files, const std::string& name) {
    const std::filesystem::path given(name);
    const std::filesystem::path path =
            given.is_absolute() ? given : files.StreamingAssetsPath() / given;
    if (!files.Exists(path)) throw platform::FileError("File not found: " + path.string(), path);
    return files.ReadBytes(path);
}

std::u16string ReadStreamingText(const platform::Files& files, const std::string& name) {
    const std::vector<std::uint8_t> bytes = ReadStreamingAsset(files, name);
    // The size is passed along because the bytes have no terminating NUL.
    return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace text
