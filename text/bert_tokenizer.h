// WordPiece tokenization of free text for BERT vocabularies: NFC composition, cleaning,
// default lower-casing, white-space and punctuation splitting, then greedy longest match.
// Accents stay; CJK characters get no special treatment. All text is UTF-16.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace text {

/// Hash that lets a vocabulary be searched with a string_view (no copy per candidate).
struct U16Hash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
};

/// Token text → id; lookups are exact and case-sensitive.
using VocabularyTable = std::unordered_map<std::u16string, int32_t, U16Hash, std::equal_to<>>;

/// TAB, LF, CR, SPACE or a space separator (Zs).
bool IsBertWhiteSpace(char16_t c);
/// Not white space (as above) and of category Cc or Cf.
bool IsBertControl(char16_t c);
/// NUL or U+FFFD.
bool IsBertShouldBeRemoved(char16_t c);
/// An ASCII symbol (33–47, 58–64, 91–96, 123–126) or any of the seven P* categories.
bool IsBertPunctuation(char16_t c);

struct BertTokenizer {
    static constexpr std::u16string_view UNKNOWN_TOKEN = u"[UNK]";
    static constexpr std::u16string_view CONTINUATION_PREFIX = u"##";
    /// Words of this many code units or more become one unknown token.
    static constexpr size_t MAX_WORD_LENGTH = 200;

    /// BasicTokenize, then WordPieceTokenize of every basic token.
    static std::vector<std::u16string> Fulltokenize(
            std::u16string_view text, const VocabularyTable& table);
    /// NFC, cleaning (white space → SPACE; NUL, U+FFFD and controls dropped), lower-casing,
    /// splitting at SPACE, then punctuation splitting of every piece.
    static std::vector<std::u16string> BasicTokenize(std::u16string_view text);
    /// Pieces of one word: runs of non-punctuation and each punctuation character alone.
    static std::vector<std::u16string> TokenizeWithPunctuation(std::u16string_view text);
    /// Greedy longest-match WordPiece of every SPACE-separated word.
    static std::vector<std::u16string> WordPieceTokenize(
            std::u16string_view text, const VocabularyTable& table);
};

}  // namespace text
