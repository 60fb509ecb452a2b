// The post upload's form: the fields the content service's "/openapi/1/addpost" expects.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/http.h"

namespace capture {

/// Path of the post upload below the content service's base address.
inline constexpr const char* ADD_POST_PATH = "/openapi/1/addpost";

/// The form of one post, in the service's order: "tbMember_Email", "tbMember_UserPassword",
/// "image" ("data:image/png;base64," + Base64 of `jpegBytes`; the service expects that prefix
/// whatever the bytes are), "text" and "tokenEnwId".
std::vector<platform::HttpFormField> BuildPostForm(const std::string& email,
        const std::string& password, std::span<const std::uint8_t> jpegBytes,
        const std::string& caption, const std::string& tokenEnwId);

}  // namespace capture
