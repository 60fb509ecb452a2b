// Line and "word id" vocabularies.
#include "text/vocabulary.h"

#include <charconv>
#include <limits>
#include <string>

#include "text/string_extension.h"
#include "text/unicode_text.h"

namespace text {
namespace {

// Builds token-to-id tables from text that StringExtension::Split has cut into lines. One loader
// numbers the lines by position; the other parses each line backwards from its end to find the id.
// Empty pieces are dropped before counting, so the line numbers in errors skip them.
bool IsLineBreak(char16_t c) {
    return c == u'\r' || c == u'\n';
}
bool IsLineFeed(char16_t c) {
    return c == u'\n';
}
// Includes CR because word-id text is split at LF only, which leaves a CR at the end of CRLF
// lines.
bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r';
}

std::string Quoted(std::u16string_view s) {
    return "\"" + Utf16ToUtf8(s) + "\"";
}

}  // namespace

VocabularyTable LoadLineVocabulary(std::u16string_view text) {
    VocabularyTable table;
    int32_t id = 0;
    for (std::u16string& token :
            StringExtension::Split(text, IsLineBreak, SplitOptions::REMOVE_EMPTY_ENTRIES)) {
        // emplace leaves the table unchanged and returns false when the token is already there.
        if (!table.emplace(std::move(token), id).second) {
            throw VocabularyError("vocabulary line " + std::to_string(id + 1) + ": repeated token");
        }
        ++id;
    }
    return table;
}

VocabularyTable LoadWordIdVocabulary(std::u16string_view text) {
    VocabularyTable table;
    int lineNumber = 0;
    for (const std::u16string& line :
            StringExtension::Split(text, IsLineFeed, SplitOptions::REMOVE_EMPTY_ENTRIES)) {
        ++lineNumber;
        const std::string where = "vocabulary line " + std::to_string(lineNumber);
        // For "good 12" plus CR, end becomes 7, idStart 5 and wordEnd 4. Only the last number is
        // the id, so a word may itself contain spaces or digits.
        size_t end = line.size();
        while (end > 0 && IsBlank(line[end - 1])) --end;
        size_t idStart = end;
        while (idStart > 0 && line[idStart - 1] >= u'0' && line[idStart - 1] <= u'9') --idStart;
        size_t wordEnd = idStart;
        while (wordEnd > 0 && line[wordEnd - 1] == u' ') --wordEnd;
        // Rejects a line with no digits at the end ("good"), no space before them ("good12") or no
        // word before the space (" 12").
        if (idStart == end || wordEnd == idStart || wordEnd == 0) {
            throw VocabularyError(where + ": expected a word and its id, got " +
                    Quoted(std::u16string_view(line).substr(0, end)));
        }
        int64_t id = 0;
        for (size_t i = idStart; i < end; ++i) {
            id = id * 10 + (line[i] - u'0');
            // Testing after each digit stops at 2147483648 and keeps the 64-bit value from
            // overflowing on a long run of digits.
            if (id > std::numeric_limits<int32_t>::max()) {
                throw VocabularyError(where + ": id out of range");
            }
        }
        std::u16string word = line.substr(0, wordEnd);
        if (!table.emplace(word, static_cast<int32_t>(id)).second) {
            throw VocabularyError(where + ": repeated word " + Quoted(word));
        }
    }
    return table;
}

}  // namespace text
