// The content service's answer: MemberData, Payload, User, UserImage, Assets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class JsonParser;
}

namespace session {

/// The account's avatar picture.
struct UserImage {
    /// Absolute address of a PNG or JPEG picture.
    std::string src;
};

/// The account's profile.
struct User {
    std::string userId;
    std::string username;
    UserImage userImage;
    std::string intro;
    bool isSuspend = false;
    bool isNoPost = false;
};

/// One asset. Every field is a JSON string, the AR type too.
struct Assets {
    std::string tokenName;
    std::string tokenPreviewImg;
    /// Decimal integer as text; see `ParseArType`.
    std::string tokenArType;
    std::string tokenArFile_iOS;
    std::string tokenArFile_Android;
    std::string tokenEnwId;
};

struct Payload {
    User user;
    std::vector<Assets> assets;
};

/// Root of the document.
struct MemberData {
    bool result = false;
    Payload payload;
};

template <typename Visitor>
void VisitJsonFields(Visitor&& visit, UserImage& record) {
    visit("src", record.src);
}

template <typename Visitor>
void VisitJsonFields(Visitor&& visit, User& record) {
    visit("userId", record.userId);
    visit("username", record.username);
    visit("userImage", record.userImage);
    visit("intro", record.intro);
    visit("isSuspend", record.isSuspend);
    visit("isNoPost", record.isNoPost);
}

template <typename Visitor>
void VisitJsonFields(Visitor&& visit, Assets& record) {
    visit("tokenName", record.tokenName);
    visit("tokenPreviewImg", record.tokenPreviewImg);
    visit("tokenArType", record.tokenArType);
    visit("tokenArFile_iOS", record.tokenArFile_iOS);
    visit("tokenArFile_Android", record.tokenArFile_Android);
    visit("tokenEnwId", record.tokenEnwId);
}

template <typename Visitor>
void VisitJsonFields(Visitor&& visit, Payload& record) {
    visit("user", record.user);
    visit("assets", record.assets);
}

template <typename Visitor>
void VisitJsonFields(Visitor&& visit, MemberData& record) {
    visit("result", record.result);
    visit("payload", record.payload);
}

/// Reads the service's answer into a fresh `MemberData`: keys by exact name, unknown keys
/// ignored, absent/null/mistyped values keep their defaults, nested records always present.
/// Throws `platform::JsonError` when the text is not JSON or not a JSON object.
MemberData ReadMemberData(const platform::JsonParser& parser, std::string_view text);

/// The AR type as a signed 32-bit decimal integer (leading and trailing white space and one
/// sign allowed); nothing when the text is not such an integer.
std::optional<std::int32_t> ParseArType(std::string_view text);

/// What the preview screen offers for an AR type.
struct ArModes {
    bool bodyTracking = false;
    bool planePlacement = false;
    bool imageTracking = false;
    /// Whether the preview turns the model 180 degrees about the vertical axis at load.
    bool turnModel = false;
};

/// 5: body tracking only, no turn; 2 or 4: plane placement and image tracking; any other
/// integer: plane placement only (both turn the model).
ArModes ArModesFor(std::int32_t arType);

}  // namespace session
