// Predicate splitting and the code-point-aware control test.
#include "text/string_extension.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "text/bert_tokenizer.h"

namespace text {

// Cuts UTF-16 text into owned pieces at the code units a caller's predicate picks, and classifies
// the character a string begins with.
std::vector<std::u16string> StringExtension::Split(
        std::u16string_view text, Separator separator, SplitOptions options) {
    const bool removeEmpty = options == SplitOptions::REMOVE_EMPTY_ENTRIES;
    std::vector<std::u16string> pieces;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!separator(text[i])) continue;
        // At the second comma of "a,,b" start equals i, so that piece is empty and only NONE keeps
        // it.
        if (i > start || !removeEmpty) pieces.emplace_back(text.substr(start, i - start));
        start = i + 1;
    }
    // After "a," start equals the size, so no trailing piece is added.
    if (start < text.size()) pieces.emplace_back(text.substr(start));
    return pieces;
}

bool StringExtension::IsBertControl(std::u16string_view s) {
    if (s.empty()) return false;
    // Half of a pair has only the surrogate category, so both halves are joined before the lookup.
    if (s.size() >= 2 && U16_IS_LEAD(s[0]) && U16_IS_TRAIL(s[1])) {
        const UChar32 codePoint = U16_GET_SUPPLEMENTARY(s[0], s[1]);
        const int8_t type = u_charType(codePoint);
        return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
    }
    return text::IsBertControl(s[0]);
}

}  // namespace text
