// Reading the vocabulary files of the text models.
#pragma once

#include <stdexcept>
#include <string_view>

#include "text/bert_tokenizer.h"

namespace text {

/// A vocabulary text that cannot be used; what() names the line.
class VocabularyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One token per line (lines split at CR and LF, empty ones skipped); the k-th non-empty line
/// gets id k. A repeated token throws VocabularyError.
VocabularyTable LoadLineVocabulary(std::u16string_view text);

/// "word id" lines (split at LF, empty ones skipped): the word, one or more spaces, its decimal
/// id, optional trailing white space. A line without an id, or a repeated word, throws
/// VocabularyError.
VocabularyTable LoadWordIdVocabulary(std::u16string_view text);

}  // namespace text
