// The inventory, the model ids, canonical forms of stray phones, and the
// model input made from phonemized pieces.
#include "support.h"

#include "pronunciation/symbols.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::pronunciation;
using tolvi::pronunciation::test::ph;

namespace {

// Builds one piece in which each string is a word. ph splits a string at its blanks, so {"ð ə", "k
// ˈæ t"} gives two groups, of two and three phones.
Piece words(std::initializer_list<QString> groups)
{
    PhoneGroups g;
    for (const QString &text : groups)
        g.append(ph(text));
    return Piece::phoneGroups(g);
}

} // namespace

// Ids come in blocks without gaps: 5 specials from 0, 12 punctuation marks from 5 and 59 phones
// from 17. The last phone therefore has id 17 + 58 = 75, and there are 76 ids in all. Moving a
// symbol within its set changes the id the model receives for it.
TEST(PhoneSymbols, NumbersTheSeventySixSymbols)
{
    const auto &ids = symbolToId();
    EXPECT_EQ(ids.size(), 76);
    // As many distinct ids as symbols means that no two symbols share one.
    EXPECT_EQ(QSet<int>(ids.cbegin(), ids.cend()).size(), 76);
    const QStringList specials = {u"<pad>"_s, u"<bos>"_s, u"<eos>"_s, u"<sp>"_s, u"<unk>"_s};
    // The default of -1 matters: without it a missing symbol would read as 0, which is the id of
    // <pad>.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ids.value(specials[i], -1), i);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(ids.value(punctuationSet()[i], -1), 5 + i);
    // Asserted rather than expected, because the loop below indexes the list up to 58.
    ASSERT_EQ(phoneSet().size(), 59);
    ASSERT_EQ(vowelSet().size(), 33);
    for (int i = 0; i < 59; ++i)
        EXPECT_EQ(ids.value(phoneSet()[i], -1), 17 + i) << phoneSet()[i].toStdString();
    // The vowels are the tail of the phone list: 59 - 33 = 26, so the first vowel has id 17 + 26 =
    // 43.
    EXPECT_EQ(phoneSet().mid(26), vowelSet());

    // Spot checks of code points that look alike.
    EXPECT_EQ(ids.value(u"\u0261"_s), 22);
    // The ASCII letter g is a different code point from U+0261, and only the latter is in the
    // inventory.
    EXPECT_FALSE(ids.contains(u"g"_s));
    // Syllabic n is two code points but one symbol. It has the last id, which also places it among
    // the vowels.
    EXPECT_EQ(ids.value(u"n\u0329"_s), 75);
    EXPECT_EQ(ids.value(u"t\u0283"_s), 39);
    EXPECT_EQ(ids.value(u"\u0251\u02D0\u0279"_s), 66);
    // The dash and the ellipsis close the punctuation block, at 5 + 10 and 5 + 11.
    EXPECT_EQ(ids.value(u"\u2014"_s), 15);
    EXPECT_EQ(ids.value(u"\u2026"_s), 16);
    EXPECT_TRUE(isVowel(u"\u0259l"_s));
    EXPECT_FALSE(isVowel(u"l"_s));
}

TEST(PhoneSymbols, PlacesStrayPhones)
{
    struct Case
    {
        const char *name;
        QString symbol;
        // One stray symbol may become two phones, hence a list. No value means that nothing was
        // found, which is not the same as an empty list.
        std::optional<QStringList> phones;
    };
    // The rows follow the order of the lookup, where each step is tried only if the earlier ones
    // found nothing. For example, "ɒː" is neither in the inventory nor in the table and has no
    // combining mark; without its length mark it is "ɒ", whose row gives "ɑː".
    const Case cases[] = {
        // The table of replacements, row by row.
        {"r", u"r"_s, QStringList{u"ɹ"_s}},
        {"ɻ", u"ɻ"_s, QStringList{u"ɹ"_s}},
        {"ʁ", u"ʁ"_s, QStringList{u"ɹ"_s}},
        {"x", u"x"_s, QStringList{u"k"_s}},
        {"ç", u"\u00E7"_s, QStringList{u"h"_s}},
        {"ɬ", u"ɬ"_s, QStringList{u"l"_s}},
        {"ɫ", u"ɫ"_s, QStringList{u"l"_s}},
        {"ɲ", u"ɲ"_s, QStringList{u"n"_s, u"j"_s}},
        {"ts", u"ts"_s, QStringList{u"t"_s, u"s"_s}},
        {"dz", u"dz"_s, QStringList{u"d"_s, u"z"_s}},
        {"β", u"β"_s, QStringList{u"v"_s}},
        {"ɣ", u"ɣ"_s, QStringList{u"\u0261"_s}},
        {"ʎ", u"ʎ"_s, QStringList{u"l"_s, u"j"_s}},
        {"a", u"a"_s, QStringList{u"æ"_s}},
        {"aː", u"aː"_s, QStringList{u"ɑː"_s}},
        {"ɑ", u"ɑ"_s, QStringList{u"ɑː"_s}},
        {"ɒ", u"ɒ"_s, QStringList{u"ɑː"_s}},
        {"ɑ̃", u"\u0251\u0303"_s, QStringList{u"ɑː"_s}},
        {"ɔ̃", u"\u0254\u0303"_s, QStringList{u"ɔː"_s}},
        {"ɛ̃", u"\u025B\u0303"_s, QStringList{u"æ"_s}},
        {"e", u"e"_s, QStringList{u"eɪ"_s}},
        {"eː", u"eː"_s, QStringList{u"eɪ"_s}},
        {"o", u"o"_s, QStringList{u"oʊ"_s}},
        {"u", u"u"_s, QStringList{u"uː"_s}},
        {"y", u"y"_s, QStringList{u"uː"_s}},
        {"yː", u"yː"_s, QStringList{u"uː"_s}},
        {"ø", u"ø"_s, QStringList{u"ɜː"_s}},
        {"øː", u"øː"_s, QStringList{u"ɜː"_s}},
        {"œ", u"œ"_s, QStringList{u"ɜː"_s}},
        {"ɜ", u"ɜ"_s, QStringList{u"ɜː"_s}},
        {"ɛː", u"ɛː"_s, QStringList{u"ɛ"_s}},
        {"ɪː", u"ɪː"_s, QStringList{u"ɪ"_s}},
        {"əʊ", u"əʊ"_s, QStringList{u"oʊ"_s}},
        {"eə", u"eə"_s, QStringList{u"ɛɹ"_s}},
        {"ɪə", u"ɪə"_s, QStringList{u"iə"_s}},
        {"ʊə", u"ʊə"_s, QStringList{u"ʊɹ"_s}},
        {"aʊɚ", u"aʊɚ"_s, QStringList{u"aʊ"_s, u"ɚ"_s}},
        {"l̩", u"l\u0329"_s, QStringList{u"əl"_s}},
        {"m̩", u"m\u0329"_s, QStringList{u"ə"_s, u"m"_s}},
        // An inventory phone stands for itself, before any table.
        {"inventory phone", u"ɪɹ"_s, QStringList{u"ɪɹ"_s}},
        // Without its combining marks.
        {"a with a tilde", u"a\u0303"_s, QStringList{u"æ"_s}},
        {"precomposed ã", u"\u00E3"_s, QStringList{u"æ"_s}},
        {"t with a ring below", u"t\u0325"_s, QStringList{u"t"_s}},
        {"o with an acute is the table's o", u"\u00F3"_s, QStringList{u"oʊ"_s}},
        // Then without its length mark, then with one.
        {"ɒ lengthened", u"ɒː"_s, QStringList{u"ɑː"_s}},
        {"ʌ lengthened", u"ʌː"_s, QStringList{u"ʌ"_s}},
        {"u lengthened twice", u"uːː"_s, QStringList{u"uː"_s}},
        {"ɔ̃ː is not itself again", u"\u0254\u0303\u02D0"_s, QStringList{u"ɔː"_s}},
        // Junk finds nothing.
        {"unknown letter", u"q"_s, std::nullopt},
        {"empty", QString(), std::nullopt},
        {"only a combining mark", u"\u0301"_s, std::nullopt},
        {"lone surrogate", QString(QChar(0xDC00)), std::nullopt},
        {"astral letter", u"\U0001D400"_s, std::nullopt},
        {"length mark alone", u"\u02D0"_s, std::nullopt},
        {"multi-code-point junk", u"q\u0301\u02D0z\u200B"_s, std::nullopt},
        {"a stress mark", u"ˈa"_s, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canonical(c.symbol), c.phones);
    }
}

// The separator <sp> stands only between words with no mark between them, so a comma takes its
// place. A mark equal to the one before it is dropped, while a different one is kept. A piece
// without phones does not interrupt such a run.
TEST(PhoneSymbols, TokenizesPieces)
{
    struct Case
    {
        const char *name;
        QList<Piece> pieces;
        QString text;
    };
    const Case cases[] = {
        {"hey", {words({u"h ˈeɪ"_s})}, u"<bos> h ˈeɪ <eos>"_s},
        {"two words in one clause", {words({u"ð ə"_s, u"k ˈæ t"_s})}, u"<bos> ð ə <sp> k ˈæ t <eos>"_s},
        {"a word after a comma", {words({u"j ˈɛ s"_s}), Piece::mark(u","_s), words({u"ˈɔː l"_s})},
         u"<bos> j ˈɛ s , ˈɔː l <eos>"_s},
        {"two commas give one", {words({u"ˈoʊ"_s}), Piece::mark(u","_s), Piece::mark(u","_s), words({u"ˈoʊ"_s})},
         u"<bos> ˈoʊ , ˈoʊ <eos>"_s},
        {"a repeated mark across a piece without phones",
         {words({u"ˈoʊ"_s}), Piece::mark(u","_s), Piece::phoneGroups({}), Piece::mark(u","_s)},
         u"<bos> ˈoʊ , <eos>"_s},
        {"a comma then a full stop", {words({u"ˈoʊ"_s}), Piece::mark(u","_s), Piece::mark(u"."_s)},
         u"<bos> ˈoʊ , . <eos>"_s},
        {"a leading mark", {Piece::mark(u"\""_s), words({u"ˈoʊ"_s})},
         u"<bos> \" ˈoʊ <eos>"_s},
        {"two word pieces", {words({u"ˈoʊ"_s}), words({u"ˈoʊ"_s})}, u"<bos> ˈoʊ <sp> ˈoʊ <eos>"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Phonemized p = tokenize(c.pieces);
        EXPECT_EQ(p.text(), c.text);
        // Ids and stress run parallel to the symbols, one entry for each, including <bos>, <eos>
        // and the marks.
        EXPECT_EQ(p.ids().size(), p.symbols().size());
        EXPECT_EQ(p.stress().size(), p.symbols().size());
    }

    const Phonemized hey = tokenize({words({u"h ˈeɪ"_s})});
    EXPECT_EQ(hey.symbols(), QStringList({u"<bos>"_s, u"h"_s, u"eɪ"_s, u"<eos>"_s}));
    // <bos> is 1 and <eos> is 2. The phones count from 17, so h at index 14 gives 31 and eɪ at
    // index 42 gives 59.
    EXPECT_EQ(hey.ids(), QList<int>({1, 31, 59, 2}));
    // Stress is kept apart from the symbol: "ˈeɪ" becomes the plain symbol eɪ with a 1 in this
    // list.
    EXPECT_EQ(hey.stress(), QList<int>({0, 0, 1, 0}));
}

// When a stray phone splits in two, its stress goes to one part only: the first vowel, or the
// first phone if neither is a vowel. In the text form 1 shows as "ˈ", 2 as "ˌ" and 0 as nothing.
TEST(PhoneSymbols, ExpandsStrayPhonesWithTheirStress)
{
    struct Case
    {
        const char *name;
        Phones phones;
        QString text;
    };
    const Case cases[] = {
        {"ɲ: stress on the first when none is a vowel", {Ph{u"ɲ"_s, 1}}, u"<bos> ˈn j <eos>"_s},
        {"aʊɚ", {Ph{u"aʊɚ"_s, 1}}, u"<bos> ˈaʊ ɚ <eos>"_s},
        {"syllabic m: stress on the vowel", {Ph{u"m\u0329"_s, 1}}, u"<bos> ˈə m <eos>"_s},
        {"a with a tilde", {Ph{u"a\u0303"_s, 2}}, u"<bos> ˌæ <eos>"_s},
        {"ɒ lengthened", {Ph{u"ɒː"_s, 0}}, u"<bos> ɑː <eos>"_s},
        {"no canonical form: unknown with its stress", {Ph{u"k"_s, 0}, Ph{u"q"_s, 1}},
         u"<bos> k ˈ<unk> <eos>"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokenize({Piece::phoneGroups({c.phones})}).text(), c.text);
    }

    // Only phones without a canonical form still make a result.
    const Phonemized unknown = tokenize({Piece::phoneGroups({{Ph{u"q"_s, 0}}, {Ph{u"ʘ"_s, 1}}})});
    EXPECT_EQ(unknown.text(), u"<bos> <unk> <sp> ˈ<unk> <eos>"_s);
    // Both phones share the id 4 of <unk>, so the model cannot tell them apart. The 3 between them
    // is <sp>, since they stand in separate groups.
    EXPECT_EQ(unknown.ids(), QList<int>({1, 4, 3, 4, 2}));
}

// Marks alone are not enough to speak: without a single phone tokenize throws instead of returning
// a sequence of <bos>, marks and <eos>. Unknown phones do count, as the test above shows.
TEST(PhoneSymbols, RefusesTextsWithoutPhones)
{
    // The last entry has two groups that are both empty, so counting groups instead of phones
    // would let it through.
    const QList<QList<Piece>> nothing = {
        {},
        {Piece::mark(u"."_s)},
        {Piece::mark(u","_s), Piece::phoneGroups({}), Piece::mark(u"?"_s)},
        {Piece::phoneGroups({{}, {}})},
    };
    for (const QList<Piece> &pieces : nothing) {
        try {
            tokenize(pieces);
            // Reached only if tokenize returns. Without this line a missing exception would pass
            // unnoticed.
            ADD_FAILURE() << "no error for " << pieces.size() << " pieces";
        } catch (const NothingToPronounce &e) {
            EXPECT_EQ(e.text(), u"PhonemizeError: the text has nothing to pronounce"_s);
        }
    }
}
