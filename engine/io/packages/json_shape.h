// Measuring a JSON text's nesting and size without parsing it.
#pragma once

#include <cstddef>
#include <string_view>

namespace engine::io {

/// How deep a JSON text nests and how many values it holds, at most.
struct JsonShape {
    /// Deepest nesting of arrays and objects (0 for a bare number or string).
    std::size_t depth = 0;
    /// An upper bound on the number of values (every '[', '{' and ',' outside strings, plus one).
    std::size_t values = 0;
};

/// Scans `text` once, without recursion and without allocating, so that hostile documents can
/// be refused before a recursive parser sees them. Strings (with their escapes) are skipped;
/// the text need not be valid JSON: the parser that follows judges that.
JsonShape MeasureJson(std::string_view text);

}  // namespace engine::io
