// The object mapper's reading rules over the nlohmann-json parser.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/io/json/nlohmann_json_parser.h"
#include "platform/json.h"

namespace {

// Parses JSON texts into two plain structs through platform::ReadJsonObject and checks what ends
// up in their fields. The VisitJsonFields overloads pair each key with the member that takes its
// value, and the fixture's Read hands back a new Outer for each text. A member that no usable
// value reached therefore still shows its initializer, which is how the tests tell a skipped value
// from a stored one.
struct Inner {
    std::string label = "default";
    std::vector<int> values;
};

struct Outer {
    bool flag = false;
    // Starting at 7 rather than 0 lets a test tell an untouched field from one that was
    // overwritten with zero.
    std::int32_t count = 7;
    std::uint8_t small = 3;
    double ratio = 0.5;
    std::string name;
    Inner inner;
    std::vector<Inner> items;
    std::vector<std::string> tags;
};

template <typename V>
void VisitJsonFields(V&& visit, Inner& r) {
    visit("label", r.label);
    visit("values", r.values);
}

template <typename V>
void VisitJsonFields(V&& visit, Outer& r) {
    visit("flag", r.flag);
    visit("count", r.count);
    visit("small", r.small);
    visit("ratio", r.ratio);
    visit("name", r.name);
    visit("inner", r.inner);
    visit("items", r.items);
    visit("tags", r.tags);
}

class JsonMapperTest : public ::testing::Test {
protected:
    Outer Read(const std::string& text) { return platform::ReadJsonObject<Outer>(parser_, text); }
    engine::io::NlohmannJsonParser parser_;
};

TEST_F(JsonMapperTest, FillsFieldsByExactKeyAndDecodesStrings) {
    const Outer r = Read(R"({"flag": true, "count": -12, "small": 200, "ratio": 2.25,
        "name": "caf\u00e9 \"q\"\n", "inner": {"label": "x", "values": [1, 2, 3]},
        "items": [{"label": "a"}, {"values": [9]}], "tags": ["t1", "t2"]})");
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.count, -12);
    EXPECT_EQ(r.small, 200);
    EXPECT_DOUBLE_EQ(r.ratio, 2.25);
    // The raw literal leaves the backslash escapes for the parser to decode. U+00E9 must come out
    // as the two UTF-8 bytes C3 A9.
    EXPECT_EQ(r.name, "caf\xC3\xA9 \"q\"\n");
    EXPECT_EQ(r.inner.label, "x");
    EXPECT_EQ(r.inner.values, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].label, "a");
    EXPECT_EQ(r.items[1].label, "default");
    EXPECT_EQ(r.items[1].values, std::vector<int>{9});
    EXPECT_EQ(r.tags, (std::vector<std::string>{"t1", "t2"}));
}

TEST_F(JsonMapperTest, CaseMattersAndUnknownKeysAreIgnoredAtAnyDepth) {
    const Outer r = Read(R"({"Flag": true, "extra": {"deep": [1, {"x": null}]},
        "inner": {"label": "kept", "unknown": 1}, "items": [{"nope": true}]})");
    EXPECT_FALSE(r.flag);
    EXPECT_EQ(r.inner.label, "kept");
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].label, "default");
}

TEST_F(JsonMapperTest, AbsentNullAndMistypedValuesKeepDefaults) {
    struct Case {
        const char* text;
    };
    // Besides wrong types, the cases hold numbers the target cannot represent: 300 and -1 lie
    // outside the 0 ... 255 of small, 2.5 is no whole number, and 3000000000 exceeds the int32
    // maximum of 2147483647. Such values are skipped, not wrapped or rounded.
    for (const Case c :
            {Case{"{}"}, Case{R"({"flag": null, "count": null, "name": null, "inner": null})"},
                    Case{R"({"flag": 1, "count": "5", "small": 300, "ratio": "x", "name": 4,
                          "inner": [], "items": {}, "tags": "t"})"},
                    Case{R"({"count": 2.5, "small": -1})"}, Case{R"({"count": 3000000000})"}}) {
        SCOPED_TRACE(c.text);
        const Outer r = Read(c.text);
        EXPECT_FALSE(r.flag);
        EXPECT_EQ(r.count, 7);
        EXPECT_EQ(r.small, 3);
        EXPECT_DOUBLE_EQ(r.ratio, 0.5);
        EXPECT_EQ(r.name, "");
        EXPECT_EQ(r.inner.label, "default");
        EXPECT_TRUE(r.items.empty());
        EXPECT_TRUE(r.tags.empty());
    }
}

TEST_F(JsonMapperTest, MistypedArrayElementsBecomeDefaultElements) {
    // A bad element keeps its place, so later elements do not shift: the label "b" must still be
    // found at index 1.
    const Outer r = Read(R"({"items": [1, {"label": "b"}, null], "tags": ["a", 2]})");
    ASSERT_EQ(r.items.size(), 3u);
    EXPECT_EQ(r.items[0].label, "default");
    EXPECT_EQ(r.items[1].label, "b");
    EXPECT_EQ(r.tags, (std::vector<std::string>{"a", ""}));
}

TEST_F(JsonMapperTest, IntegralFloatsCountAsIntegers) {
    // Only the value counts, not the spelling: 4.0 is stored as 4, while 2.5 in the defaults test
    // is dropped.
    EXPECT_EQ(Read(R"({"count": 4.0})").count, 4);
}

TEST_F(JsonMapperTest, TextsThatAreNotJsonObjectsFail) {
    for (const char* text : {"", "<html><body>502 Bad Gateway</body></html>", "[1, 2]", "\"text\"",
                 "42", "null", "{\"flag\": tru}", "{\"a\": 1,}", "{\"a\": \"\xFF\"}", "{} {}"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Read(text), platform::JsonError);
    }
}

TEST_F(JsonMapperTest, DeeplyNestedInputIsReadWithoutExhaustingTheStack) {
    std::string text = "{\"extra\": ";
    // The brackets nest 100000 levels under a key that Outer lacks. The flag comes after them, so
    // it is set only if reading carries on past the skipped value.
    text += std::string(100000, '[');
    text += std::string(100000, ']');
    text += ", \"flag\": true}";
    EXPECT_TRUE(Read(text).flag);
}

}  // namespace
