// Conversions between the UTF-8 text of files and command lines and the UTF-16 text the text
// models work on, and the default lower-casing.
#pragma once

#include <string>
#include <string_view>

namespace text {

/// Ill-formed UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
/// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
/// Full lower-case mapping in the default locale.
std::u16string ToLowerDefault(std::u16string_view text);

}  // namespace text
