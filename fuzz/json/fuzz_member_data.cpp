// Fuzzes reading the content service's answer: any text is read or refused, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/io/json/nlohmann_json_parser.h"
#include "platform/json.h"
#include "session/content_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const engine::io::NlohmannJsonParser parser;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const session::MemberData answer = session::ReadMemberData(parser, text);
        for (const session::Assets& asset : answer.payload.assets) {
            if (auto type = session::ParseArType(asset.tokenArType))
                (void)session::ArModesFor(*type);
        }
    } catch (const platform::JsonError&) {
    }
    return 0;
}
