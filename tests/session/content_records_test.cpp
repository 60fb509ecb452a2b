// Reading the content service's answer into the records, and the AR type rules.
#include <gtest/gtest.h>

#include "engine/io/json/nlohmann_json_parser.h"
#include "session/content_records.h"

namespace {

using session::ArModesFor;
using session::ParseArType;

TEST(ContentRecordsTest, ResultOnlyDocumentHasEmptyNestedRecords) {
    engine::io::NlohmannJsonParser parser;
    // The payload is missing altogether: reading must leave the nested records at their defaults
    // instead of failing.
    const session::MemberData data = session::ReadMemberData(parser, R"({"result": false})");
    EXPECT_FALSE(data.result);
    EXPECT_EQ(data.payload.user.username, "");
    EXPECT_EQ(data.payload.user.userImage.src, "");
    EXPECT_FALSE(data.payload.user.isSuspend);
    EXPECT_FALSE(data.payload.user.isNoPost);
    EXPECT_TRUE(data.payload.assets.empty());
}

TEST(ContentRecordsTest, ReadsAFullAnswerAndKeepsTheArTypeAsText) {
    engine::io::NlohmannJsonParser parser;
    const session::MemberData data = session::ReadMemberData(parser, R"({
        "result": true, "server": "x",
        "payload": {"user": {"userId": "u1", "username": "Ann", "intro": "hi\u0021",
                             "userImage": {"src": "https://h/a.png", "w": 3},
                             "isSuspend": false, "isNoPost": true},
                    "assets": [{"tokenName": "Lamp", "tokenPreviewImg": "https://h/p.png",
                                "tokenArType": "2", "tokenArFile_iOS": "https://h/i",
                                "tokenArFile_Android": "https://h/a", "tokenEnwId": "e1",
                                "price": 3}]}})");
    EXPECT_TRUE(data.result);
    EXPECT_EQ(data.payload.user.userId, "u1");
    EXPECT_EQ(data.payload.user.intro, "hi!");
    EXPECT_EQ(data.payload.user.userImage.src, "https://h/a.png");
    EXPECT_TRUE(data.payload.user.isNoPost);
    ASSERT_EQ(data.payload.assets.size(), 1u);
    const session::Assets& asset = data.payload.assets[0];
    EXPECT_EQ(asset.tokenName, "Lamp");
    // Stays text even though it looks like a number; turning it into one is left to ParseArType.
    EXPECT_EQ(asset.tokenArType, "2");
    EXPECT_EQ(asset.tokenArFile_iOS, "https://h/i");
    EXPECT_EQ(asset.tokenArFile_Android, "https://h/a");
    EXPECT_EQ(asset.tokenEnwId, "e1");
}

TEST(ContentRecordsTest, ArTypeParsesSignedDecimalIntegersWithSurroundingSpace) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // The range is that of a signed 32-bit integer: 2147483647 is accepted, and one more gives no
    // value instead of wrapping round. Leading zeros do not mean octal, so 007 is 7. The lowest
    // value is written as a subtraction because 2147483648 without its sign does not fit a 32-bit
    // int.
    const Case cases[] = {{"5", 5}, {" 4 ", 4}, {"+2", 2}, {"-1", -1}, {"\t007\n", 7},
            {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
            {"2147483648", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
            {"2.0", std::nullopt}, {"two", std::nullopt}, {"+-2", std::nullopt},
            {"1 2", std::nullopt}, {"+", std::nullopt}, {"0x5", std::nullopt}};
    // The trace names the failing text, as the table holds many rows that differ by a single
    // character.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseArType(c.text), c.value);
    }
}

TEST(ContentRecordsTest, ArTypeSelectsTheModes) {
    struct Case {
        std::int32_t type;
        bool body, plane, image, turn;
    };
    // Columns are body, plane, image, turn. Type 5 stands alone: body tracking only, and no turn
    // of the model. Types 2 and 4 offer image tracking besides plane placement. The other rows get
    // plane placement alone, and 0 and -5 show that numbers outside 1 to 5 fall back to it rather
    // than being refused.
    const Case cases[] = {{5, true, false, false, false}, {2, false, true, true, true},
            {4, false, true, true, true}, {1, false, true, false, true},
            {3, false, true, false, true}, {0, false, true, false, true},
            {-5, false, true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const session::ArModes modes = ArModesFor(c.type);
        EXPECT_EQ(modes.bodyTracking, c.body);
        EXPECT_EQ(modes.planePlacement, c.plane);
        EXPECT_EQ(modes.imageTracking, c.image);
        // In every row this is the opposite of body tracking.
        EXPECT_EQ(modes.turnModel, c.turn);
    }
}

}  // namespace
