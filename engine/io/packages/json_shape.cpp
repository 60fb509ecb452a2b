// Measuring a JSON text's nesting and size without parsing it.
#include "engine/io/packages/json_shape.h"

#include <algorithm>

namespace engine::io {

// Counts structure characters in one pass and ignores those inside strings. For {"a":[1,2]} it
// finds two openers and one comma, giving depth 2 and 1 + 3 = 4 values.
JsonShape MeasureJson(std::string_view text) {
    JsonShape shape;
    shape.values = 1;
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                ++depth;
                ++shape.values;
                shape.depth = std::max(shape.depth, depth);
                break;
            case ']':
            case '}':
                // An unmatched closer must not wrap the unsigned depth below zero.
                if (depth > 0) --depth;
                break;
            case ',':
                ++shape.values;
                break;
            default:
                break;
        }
    }
    return shape;
}

}  // namespace engine::io
