// Reading the content service's answer, and the AR type rules.
#include "session/content_records.h"

#include <charconv>
#include <limits>

#include "platform/json.h"

namespace session {

// Fills the answer's records from JSON through the VisitJsonFields overloads, and separately takes
// the AR type from text to a checked integer and from there to mode flags. Nothing here keeps
// state; a caller has to deal with an empty ParseArType result before it can ask ArModesFor.
MemberData ReadMemberData(const platform::JsonParser& parser, std::string_view text) {
    return platform::ReadJsonObject<MemberData>(parser, text);
}

std::optional<std::int32_t> ParseArType(std::string_view text) {
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars accepts a minus sign itself, so without this digit check "--5" would come out as
    // 5.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::int64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    const std::int64_t value = negative ? -magnitude : magnitude;
    // The check runs in 64 bits because the magnitude of "-2147483648" doesn't fit in 32, though
    // the value does.
    if (value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

ArModes ArModesFor(std::int32_t arType) {
    ArModes modes;
    if (arType == 5) {
        modes.bodyTracking = true;
        return modes;
    }
    modes.planePlacement = true;
    modes.imageTracking = arType == 2 || arType == 4;
    modes.turnModel = true;
    return modes;
}

}  // namespace session
