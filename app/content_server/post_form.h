// Reading a post's form from disk without holding it in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace tools {

/// A post that is not a well-formed form; the text is the short reason the answer gives.
class PostFormError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PostForm {
    /// Every field but "image" (each at most MAX_FIELD_BYTES after decoding).
    std::map<std::string, std::string> fields;
    /// Size of the decoded picture, and whether it starts as a JPEG does.
    std::uint64_t pictureBytes = 0;
    bool jpeg = false;

    static constexpr std::size_t MAX_FIELD_BYTES = 64u << 10;
};

/// Reads the application/x-www-form-urlencoded body in `body` a block at a time; the "image"
/// field, a base64 data address ("data:image/...;base64,..."), is decoded straight into the
/// file `picture` (created or truncated). Throws PostFormError when the form, a field or
/// the picture is malformed (the picture file may then hold part of it: the caller removes
/// it), std::runtime_error when a file cannot be read or written.
PostForm ReadPostForm(const std::filesystem::path& body, const std::filesystem::path& picture);

}  // namespace tools
