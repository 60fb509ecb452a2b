// UTF conversions and lower-casing on ICU.
#include "text/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace text {

// Converts between UTF-8 and UTF-16 and lower-cases text through ICU strings, returning copies
// that own their characters.
std::u16string Utf8ToUtf16(std::string_view utf8) {
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(
            icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    // This constructor borrows the caller's characters without copying; false says they need not
    // end in a NUL.
    const icu::UnicodeString s(false, utf16.data(), static_cast<int32_t>(utf16.size()));
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::u16string ToLowerDefault(std::u16string_view text) {
    // Copies the text, since toLower changes it in place.
    icu::UnicodeString s(text.data(), static_cast<int32_t>(text.size()));
    // The result depends on the locale: under Turkish, "I" becomes a dotless i.
    s.toLower(icu::Locale::getDefault());
    return std::u16string(s.getBuffer(), static_cast<size_t>(s.length()));
}

}  // namespace text
