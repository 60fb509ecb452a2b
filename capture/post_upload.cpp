// The post upload's form: the fields the content service's "/openapi/1/addpost" expects.
#include "capture/post_upload.h"

#include "util/base64.h"

namespace capture {

std::vector<platform::HttpFormField> BuildPostForm(const std::string& email,
        const std::string& password, std::span<const std::uint8_t> jpegBytes,
        const std::string& caption, const std::string& tokenEnwId) {
    return {
            {"tbMember_Email", email},
            {"tbMember_UserPassword", password},
            {"image", "data:image/png;base64," + util::Base64Encode(jpegBytes)},
            {"text", caption},
            {"tokenEnwId", tokenEnwId},
    };
}

}  // namespace capture
