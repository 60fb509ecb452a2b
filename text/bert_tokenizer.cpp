// Basic tokenization and WordPiece on ICU character data.
#include "text/bert_tokenizer.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

#include "text/string_extension.h"
#include "text/unicode_text.h"

namespace text {
namespace {

// Turns free text into vocabulary pieces in two stages. BasicTokenize composes, cleans and
// lower-cases the whole text, splits it at spaces and hands each word to TokenizeWithPunctuation;
// WordPieceTokenize then breaks each resulting token into the longest entries the table holds.
// Fulltokenize chains the stages and keeps text order. Nothing is stored between calls, and the
// character tests look at one UTF-16 code unit at a time.
bool IsSpaceUnit(char16_t c) {
    return c == u' ';
}

std::u16string ComposeNfc(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("the Unicode NFC data is not available");
    // Read-only alias of the caller's buffer: nothing is copied, and false tells ICU that the text
    // need not end in NUL.
    const icu::UnicodeString source(false, text.data(), static_cast<int32_t>(text.size()));
    const icu::UnicodeString composed = nfc->normalize(source, status);
    if (U_FAILURE(status)) throw std::runtime_error("Unicode normalization failed");
    return std::u16string(composed.getBuffer(), static_cast<size_t>(composed.length()));
}

}  // namespace

bool IsBertWhiteSpace(char16_t c) {
    return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ' ||
            u_charType(c) == U_SPACE_SEPARATOR;
}

bool IsBertControl(char16_t c) {
    // TAB, LF and CR belong to category Cc, so without this test they would count as controls.
    if (IsBertWhiteSpace(c)) return false;
    const int8_t type = u_charType(c);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool IsBertShouldBeRemoved(char16_t c) {
    return c == 0 || c == 0xFFFD;
}

bool IsBertPunctuation(char16_t c) {
    // The ranges are needed besides the categories: $, +, <, =, >, ^, ` , | and ~ are symbols in
    // Unicode, not punctuation.
    if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
            (c >= 123 && c <= 126)) {
        return true;
    }
    switch (u_charType(c)) {
        case U_CONNECTOR_PUNCTUATION:
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
            return true;
        default:
            return false;
    }
}

std::vector<std::u16string> BertTokenizer::Fulltokenize(
        std::u16string_view text, const VocabularyTable& table) {
    std::vector<std::u16string> tokens;
    for (const std::u16string& basic : BasicTokenize(text)) {
        for (std::u16string& piece : WordPieceTokenize(basic, table)) {
            tokens.push_back(std::move(piece));
        }
    }
    return tokens;
}

std::vector<std::u16string> BertTokenizer::BasicTokenize(std::u16string_view text) {
    const std::u16string composed = ComposeNfc(text);
    std::u16string cleaned;
    cleaned.reserve(composed.size());
    for (char16_t c : composed) {
        if (IsBertWhiteSpace(c)) {
            cleaned.push_back(u' ');
        } else if (!IsBertShouldBeRemoved(c) && !IsBertControl(c)) {
            cleaned.push_back(c);
        }
    }
    const std::u16string lowered = ToLowerDefault(cleaned);
    std::vector<std::u16string> tokens;
    for (const std::u16string& word :
            StringExtension::Split(lowered, IsSpaceUnit, SplitOptions::REMOVE_EMPTY_ENTRIES)) {
        for (std::u16string& piece : TokenizeWithPunctuation(word)) {
            tokens.push_back(std::move(piece));
        }
    }
    return tokens;
}

// For "don't!", the apostrophe at 3 closes the run "don" and the mark at 5 closes "t", giving
// "don", "'", "t", "!". A typed "[SEP]" is likewise split at its brackets, so user text cannot
// produce that marker as one token.
std::vector<std::u16string> BertTokenizer::TokenizeWithPunctuation(std::u16string_view text) {
    std::vector<std::u16string> pieces;
    size_t runStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!IsBertPunctuation(text[i])) continue;
        if (i > runStart) pieces.emplace_back(text.substr(runStart, i - runStart));
        pieces.emplace_back(1, text[i]);
        runStart = i + 1;
    }
    if (runStart < text.size()) pieces.emplace_back(text.substr(runStart));
    return pieces;
}

std::vector<std::u16string> BertTokenizer::WordPieceTokenize(
        std::u16string_view text, const VocabularyTable& table) {
    std::vector<std::u16string> tokens;
    std::u16string candidate;
    for (const std::u16string& word :
            StringExtension::Split(text, IsSpaceUnit, SplitOptions::REMOVE_EMPTY_ENTRIES)) {
        // Trying every end for every start grows quadratically with word length, so the limit also
        // bounds the work. A word of 199 units is still searched.
        if (word.size() >= MAX_WORD_LENGTH) {
            tokens.emplace_back(UNKNOWN_TOKEN);
            continue;
        }
        const size_t wordStart = tokens.size();
        bool known = true;
        size_t start = 0;
        while (start < word.size()) {
            size_t end = word.size();
            // Shrinks from the right until the table has the candidate. If "play" and "##ing" are
            // its longest matches, "playing" stops at end 4, then continues from there with the
            // prefix.
            for (; end > start; --end) {
                candidate.clear();
                if (start > 0) candidate.append(CONTINUATION_PREFIX);
                candidate.append(word, start, end - start);
                if (table.find(std::u16string_view(candidate)) != table.end()) break;
            }
            // Not even one code unit matched. Earlier choices are not revisited, so the whole word
            // fails.
            if (end == start) {
                known = false;
                break;
            }
            tokens.push_back(candidate);
            start = end;
        }
        if (!known) {
            // Removes the pieces already added for this word; those of earlier words stay.
            tokens.resize(wordStart);
            tokens.emplace_back(UNKNOWN_TOKEN);
        }
    }
    return tokens;
}

}  // namespace text
