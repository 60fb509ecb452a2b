// Measuring JSON nesting and size without a parser.
#include "engine/io/packages/json_shape.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Runs MeasureJson over small texts and compares the nesting depth and value count it reports,
// including for text that is not valid JSON.
TEST(JsonShapeTest, CountsNestingAndValuesOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t depth;
        std::size_t values;
    };
    // The expected counts equal one plus the opening brackets and commas outside strings: the
    // third text has 4 openings and 2 commas, giving 7. In the last text the surplus closing
    // brackets must not push the depth below zero.
    const Case cases[] = {
            {"1", 0, 1},
            {"[]", 1, 2},
            {R"({"a":[1,2,{"b":[]}]})", 4, 7},
            {R"(["[[[", "\"]]", "{,"])", 1, 4},
            {R"(["\\", [[]]])", 3, 5},
            {std::string(30000, '[') + std::string(30000, ']'), 30000, 30001},
            {"]]]][", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const engine::io::JsonShape shape = engine::io::MeasureJson(c.text);
        EXPECT_EQ(shape.depth, c.depth);
        EXPECT_EQ(shape.values, c.values);
    }
}

}  // namespace
