// Basic tokenization and WordPiece: the scheme's own cases on small vocabularies, Unicode
// categories, and the real uncased vocabulary.
#include "text/bert_tokenizer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/shared_data.h"
#include "text/string_extension.h"
#include "text/unicode_text.h"
#include "text/vocabulary.h"

namespace text {
namespace {

VocabularyTable Table(std::initializer_list<const char16_t*> tokens) {
    VocabularyTable table;
    int32_t id = 0;
    for (const char16_t* token : tokens) table.emplace(token, id++);
    return table;
}

std::vector<std::string> Utf8(const std::vector<std::u16string>& tokens) {
    std::vector<std::string> out;
    for (const auto& t : tokens) out.push_back(Utf16ToUtf8(t));
    return out;
}

using Tokens = std::vector<std::string>;

TEST(BertTokenizerTest, SmallVocabularyCases) {
    const VocabularyTable hello = Table({u"hello", u"world", u",", u"!"});
    EXPECT_EQ(Utf8(BertTokenizer::Fulltokenize(u"Hello, World!", hello)),
            (Tokens{"hello", ",", "world", "!"}));

    const VocabularyTable pieces = Table({u"un", u"##aff", u"##able"});
    EXPECT_EQ(Utf8(BertTokenizer::Fulltokenize(u"unaffable", pieces)),
            (Tokens{"un", "##aff", "##able"}));
    // A word with a gap drops the pieces it already found.
    const VocabularyTable gap = Table({u"un", u"##able"});
    EXPECT_EQ(Utf8(BertTokenizer::Fulltokenize(u"unaffable un", gap)), (Tokens{"[UNK]", "un"}));

    // Form C, accents kept: the composed and the decomposed spelling meet.
    const VocabularyTable cafe = Table({u"café"});
    EXPECT_EQ(Utf8(BertTokenizer::Fulltokenize(u"Café", cafe)), (Tokens{"café"}));
    EXPECT_EQ(Utf8(BertTokenizer::Fulltokenize(u"Cafe\u0301", cafe)), (Tokens{"café"}));

    EXPECT_EQ(Utf8(BertTokenizer::BasicTokenize(u"$5+3")), (Tokens{"$", "5", "+", "3"}));
    EXPECT_EQ(Utf8(BertTokenizer::TokenizeWithPunctuation(u"can't!")),
            (Tokens{"can", "'", "t", "!"}));
    EXPECT_TRUE(BertTokenizer::Fulltokenize(u"", hello).empty());
    EXPECT_TRUE(BertTokenizer::Fulltokenize(u" \t\r\n\u3000", hello).empty());
}

TEST(BertTokenizerTest, TwoHundredCodeUnitsMakeOneUnknownWord) {
    const VocabularyTable table = Table({u"a", u"##a"});
    const std::u16string word199(199, u'a');
    const std::u16string word200(200, u'a');
    EXPECT_EQ(BertTokenizer::WordPieceTokenize(word199, table).size(), 199u);
    EXPECT_EQ(Utf8(BertTokenizer::WordPieceTokenize(word200, table)), (Tokens{"[UNK]"}));
}

TEST(BertTokenizerTest, CleaningSeparatesAtWhiteSpaceAndDropsControls) {
    // TAB, CR, LF and Zs separate; ZWJ (Cf), NUL, U+FFFD and BEL (Cc) vanish in place.
    EXPECT_EQ(Utf8(BertTokenizer::BasicTokenize(u"a\tb\rc\nd\u00a0e\u2003f")),
            (Tokens{"a", "b", "c", "d", "e", "f"}));
    const std::u16string joined{u'a', 0x200d, u'b', 0, u'c', 0xfffd, u'd', 0x07, u'e'};
    EXPECT_EQ(Utf8(BertTokenizer::BasicTokenize(joined)), (Tokens{"abcde"}));
}

TEST(BertTokenizerTest, CharacterClasses) {
    struct Case {
        char16_t c;
        bool whiteSpace, control, punctuation;
    };
    const Case cases[] = {
            {u' ', true, false, false},
            {u'\t', true, false, false},
            {0x3000, true, false, false},  // ideographic space, Zs
            {0x0007, false, true, false},  // BEL, Cc
            {0x200d, false, true, false},  // zero-width joiner, Cf
            {0x00ad, false, true, false},  // soft hyphen, Cf
            {u'~', false, false, true},    // ASCII symbol
            {u'`', false, false, true},
            {0x203f, false, false, true},   // Pc
            {0x2014, false, false, true},   // Pd
            {0x300c, false, false, true},   // Ps
            {0x300d, false, false, true},   // Pe
            {0x00ab, false, false, true},   // Pi
            {0x00bb, false, false, true},   // Pf
            {0x00a1, false, false, true},   // Po
            {0x00a9, false, false, false},  // copyright sign is So, not punctuation
            {0xd83d, false, false, false},  // a lone lead surrogate (Cs)
            {u'é', false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.c));
        EXPECT_EQ(IsBertWhiteSpace(c.c), c.whiteSpace);
        EXPECT_EQ(IsBertControl(c.c), c.control);
        EXPECT_EQ(IsBertPunctuation(c.c), c.punctuation);
    }
    EXPECT_TRUE(IsBertShouldBeRemoved(0));
    EXPECT_TRUE(IsBertShouldBeRemoved(0xfffd));
    EXPECT_FALSE(IsBertShouldBeRemoved(u'a'));
}

TEST(StringExtensionTest, SplitAndTheCodePointControlTest) {
    const auto isComma = [](char16_t c) { return c == u','; };
    EXPECT_EQ(Utf8(StringExtension::Split(u",a,,b,", isComma, SplitOptions::NONE)),
            (Tokens{"", "a", "", "b"}));
    EXPECT_EQ(Utf8(StringExtension::Split(u",a,,b,", isComma, SplitOptions::REMOVE_EMPTY_ENTRIES)),
            (Tokens{"a", "b"}));
    EXPECT_TRUE(StringExtension::Split(u"", isComma, SplitOptions::NONE).empty());

    EXPECT_TRUE(StringExtension::IsBertControl(u"\U000E0001x"));  // language tag, Cf, astral
    EXPECT_FALSE(StringExtension::IsBertControl(u"\U0001F600"));  // emoji, So
    EXPECT_TRUE(StringExtension::IsBertControl(u"\u200d"));
    EXPECT_FALSE(StringExtension::IsBertControl(u"a\u200d"));
    EXPECT_FALSE(StringExtension::IsBertControl(u""));
}

std::u16string ReadShared(const std::string& relative) {
    std::ifstream in(testsupport::SharedPath(relative), std::ios::binary);
    return Utf8ToUtf16(std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(BertTokenizerTest, RealUncasedVocabulary) {
    SKIP_IF_NO_SHARED("labels/mobilebert_vocab.txt");
    const VocabularyTable table = LoadLineVocabulary(ReadShared("labels/mobilebert_vocab.txt"));
    ASSERT_EQ(table.size(), 30522u);
    std::vector<int32_t> ids;
    for (const auto& token : BertTokenizer::Fulltokenize(u"Hello, World!", table)) {
        ids.push_back(table.at(token));
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{7592, 1010, 2088, 999}));
    // The vocabulary has no accented pieces: kept accents make the word unknown.
    EXPECT_EQ(Utf8(BertTokenizer::Fulltokenize(u"Café cafe", table)), (Tokens{"[UNK]", "cafe"}));
    // CJK runs are words like any other; emoji are no punctuation and stay in their word.
    EXPECT_EQ(Utf8(BertTokenizer::Fulltokenize(u"中文", table)), (Tokens{"中", "##文"}));
    EXPECT_EQ(Utf8(BertTokenizer::Fulltokenize(u"hi\U0001F600 «un»", table)),
            (Tokens{"[UNK]", "«", "un", "»"}));
}

}  // namespace
}  // namespace text
