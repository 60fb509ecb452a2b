// Splitting UTF-16 text at characters chosen by a predicate, and the control test on a
// string's first character (code point aware).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text {

enum class SplitOptions : int {
    NONE = 0,
    /// Empty pieces are dropped.
    REMOVE_EMPTY_ENTRIES = 1,
};

struct StringExtension {
    using Separator = bool (*)(char16_t);

    /// Splits `text` at every code unit for which `separator` is true. Without
    /// REMOVE_EMPTY_ENTRIES an empty piece stands before a leading separator and between two
    /// adjacent ones; a trailing empty piece is never produced.
    static std::vector<std::u16string> Split(
            std::u16string_view text, Separator separator, SplitOptions options);

    /// The control test of the tokenizer on the first character of `s`; a surrogate pair at
    /// index 0 is classified by its whole code point. False for an empty string.
    static bool IsBertControl(std::u16string_view s);
};

}  // namespace text
