// The lexicon (its offsets, order check, map fallback and phone cache) and the
// readers of the pronunciation tables.
#include "support.h"

#include "pronunciation/datatables.h"
#include "pronunciation/lexicon.h"

#include "normaliser/pyerrors.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::pronunciation;
using tolvi::normaliser::FormatError;
using test::ph;
using test::show;

namespace {

// Runs f and folds its outcome into one string, so a test can compare a failure and a clean run
// with the same EXPECT_EQ. The two error types are caught separately because one hands out its
// text through message() and the other through text(). Any other exception type leaves this helper
// and fails the test.
template <typename F>
QString formatMessage(F &&f)
{
    try {
        f();
    } catch (const FormatError &e) {
        return e.message();
    } catch (const PhonemizeError &e) {
        return e.text();
    }
    return u"no error"_s;
}

TEST(Lexicon, SortedTextIsSearchedThroughItsOffsets)
{
    // The text mixes LF, CRLF, a blank line and a last line without a newline, and its words still
    // rise strictly, so the offset search has to cope with all four.
    Lexicon lexicon(u"a\t\u0259\nbat\tb \u02C8\u00E6 t\r\ncat\tk \u02C8\u00E6 t\n\ndog\td \u02C8\u0251\u02D0 \u0261"_s);
    EXPECT_TRUE(lexicon.searchesOffsets());
    EXPECT_TRUE(lexicon.contains(u"a"));
    EXPECT_TRUE(lexicon.contains(u"dog"));
    // These two differ from "cat" by one letter less and one more, so a search that compared only
    // a common prefix would wrongly find them.
    EXPECT_FALSE(lexicon.contains(u"ca"));
    EXPECT_FALSE(lexicon.contains(u"cats"));
    EXPECT_FALSE(lexicon.contains(u""));
    // The CRLF line's phones come without the CR.
    EXPECT_EQ(lexicon.text(u"bat"), u"b \u02C8\u00E6 t"_s);
    EXPECT_EQ(show(lexicon.phones(u"cat"_s)), show(ph(u"k \u02C8\u00E6 t"_s)));
    EXPECT_EQ(lexicon.text(u"zebra"), std::nullopt);
    EXPECT_EQ(lexicon.phones(u"zebra"_s), std::nullopt);
    // Three different words were asked for by now, yet one is cached: text() leaves the cache
    // alone, and only the successful phones() call for "cat" added an entry.
    EXPECT_EQ(lexicon.cachedWords(), 1); // absent words are not cached
}

TEST(Lexicon, DuplicateOrMisorderedWordsFallBackToTheMapWithTheLaterLineWinning)
{
    // The lines are in order except that "bat" stands twice. Equal neighbours already rule out the
    // offset search, since a binary search could land on either line.
    Lexicon duplicate(u"a\t\u0259\nbat\tb \u02C8\u00E6 t\nbat\tb \u02C8\u028C t\ncat\tk \u02C8\u00E6 t\n"_s);
    EXPECT_FALSE(duplicate.searchesOffsets());
    EXPECT_EQ(duplicate.text(u"bat"), u"b \u02C8\u028C t"_s);
    EXPECT_TRUE(duplicate.contains(u"cat"));
    EXPECT_TRUE(duplicate.contains(u"a"));

    Lexicon misordered(u"cat\tk \u02C8\u00E6 t\nbat\tb \u02C8\u00E6 t\n"_s);
    EXPECT_FALSE(misordered.searchesOffsets());
    EXPECT_EQ(misordered.text(u"bat"), u"b \u02C8\u00E6 t"_s);
}

TEST(Lexicon, WordsAreOrderedByCodeUnitsSoU_FF00SortsAfterAnAstralLetter)
{
    // U+1D400 is the surrogate pair D835 DC00, below U+FF00 as code units
    // though above it as a code point.
    const QString astral = QString::fromUcs4(U"\U0001D400x");
    // Here the first units rise as 0062, D835, FF00, which is the order the offset search needs.
    Lexicon lexicon(u"b\tb\n"_s + astral + u"\tk\n\uFF00y\tt\n"_s);
    EXPECT_TRUE(lexicon.searchesOffsets());
    EXPECT_EQ(lexicon.text(astral), u"k"_s);
    EXPECT_EQ(lexicon.text(u"\uFF00y"), u"t"_s);
    EXPECT_LT(compareUnits(astral, u"\uFF00"), 0);

    // The same three rows sorted by code point put FF00 before D835, so the order check must
    // refuse them.
    Lexicon codePointOrder(u"b\tb\n\uFF00y\tt\n"_s + astral + u"\tk\n"_s);
    EXPECT_FALSE(codePointOrder.searchesOffsets());
}

TEST(Lexicon, LinesWithoutATabFailWithTheirOffset)
{
    // The first line takes four units (a, tab, the phone, newline), so the next begins at 4. That
    // line holds only a CR and a newline and still counts as a line without a tab, unlike the bare
    // newlines in the last check.
    EXPECT_EQ(formatMessage([] { Lexicon(u"a\t\u0259\n\r\nb\tb\n"_s); }), u"lexicon line without a tab at 4"_s);
    EXPECT_EQ(formatMessage([] { Lexicon(u"a\t\u0259\nbat\n"_s); }), u"lexicon line without a tab at 4"_s);
    // The tab of a later line does not rescue an earlier one.
    EXPECT_EQ(formatMessage([] { Lexicon(u"bat\ncat\tk\n"_s); }), u"lexicon line without a tab at 0"_s);
    EXPECT_EQ(formatMessage([] { Lexicon(u"\n\n"_s); }), u"no error"_s);
}

TEST(Lexicon, AHugeLineWithoutATabFailsFast)
{
    QString text;
    text.reserve(10'000'000);
    // Each row is ten units long and the numbers run from 100000 to 999999, so the loop ends after
    // 900,000 rows at exactly 9,000,000 units. Six digits throughout keep the rows in sorted
    // order.
    for (int i = 0; text.size() < 9'000'000; ++i)
        text += u"w"_s + QString::number(100000 + i) + u"\tw\n"_s;
    const qsizetype offset = text.size();
    text += QString(1'000'000, u'x') + u'\n';
    QElapsedTimer timer;
    timer.start();
    // The braces matter: Lexicon(text); as a statement would declare a new variable called text
    // instead of building a lexicon from the captured string.
    EXPECT_EQ(formatMessage([&] { Lexicon{text}; }), u"lexicon line without a tab at "_s + QString::number(offset));
    // A limit in wall-clock time. Looking for a tab through the rest of the text again for every
    // row would go far past it.
    EXPECT_LT(timer.elapsed(), 2000);
}

TEST(Lexicon, TheCacheIsEmptiedWholeOncePastItsSize)
{
    QString text;
    // Two words more than the limit: the loop below looks up cacheLimit + 1 of them, and the last
    // one stays unasked to trigger the emptying.
    const int words = int(Lexicon::cacheLimit) + 2;
    for (int i = 0; i < words; ++i)
        text += u"w"_s + QString::number(100000 + i) + u"\tw\n"_s;
    Lexicon lexicon(text);
    for (int i = 0; i <= int(Lexicon::cacheLimit); ++i)
        lexicon.phones(u"w"_s + QString::number(100000 + i));
    // The cache may hold one entry more than its limit, because its size is compared before a new
    // word goes in, not after.
    EXPECT_EQ(lexicon.cachedWords(), Lexicon::cacheLimit + 1);
    lexicon.phones(u"w100000"_s); // a hit changes nothing
    EXPECT_EQ(lexicon.cachedWords(), Lexicon::cacheLimit + 1);
    // This word is a miss while the cache is past its limit, so everything is dropped first and
    // the new word is then stored, which leaves one entry.
    lexicon.phones(u"w"_s + QString::number(100000 + words - 1));
    EXPECT_EQ(lexicon.cachedWords(), 1);
}

TEST(Lexicon, ABadEntryFailsAtEveryLookup)
{
    // Building the lexicon does not parse the phones, so the unknown phone q goes unnoticed until
    // "bad" is looked up.
    Lexicon lexicon(u"bad\tq \u02C8\u00E6\ngood\t\u0261 \u028A d\n"_s);
    const QString first = formatMessage([&] { lexicon.phones(u"bad"_s); });
    EXPECT_TRUE(first.startsWith(u"PhonemizeError: "_s)) << first.toStdString();
    // The second lookup must parse and fail again with the same text. A failed word that entered
    // the cache would show up in the count below.
    EXPECT_EQ(formatMessage([&] { lexicon.phones(u"bad"_s); }), first);
    EXPECT_EQ(lexicon.cachedWords(), 0);
    EXPECT_TRUE(lexicon.contains(u"bad"));
}

struct ColumnCase
{
    const char *name;
    QString line;
    QStringList columns; // empty: the line is skipped
};

TEST(Tables, ColumnsAndComments)
{
    // A tab or two spaces end a column and a single space does not. The blank cell between two
    // tabs is trimmed to an empty column but kept, so later columns hold their position. A hash
    // starts a comment only as the first non-blank character.
    const std::vector<ColumnCase> cases = {
        {"tab", u"cat\tk"_s, {u"cat"_s, u"k"_s}},
        {"two spaces", u"cat  k"_s, {u"cat"_s, u"k"_s}},
        {"one space", u"cat k"_s, {u"cat k"_s}},
        {"tab space tab", u"cat\t \tk"_s, {u"cat"_s, u""_s, u"k"_s}},
        {"indented comment", u"  # note"_s, {}},
        {"hash later in the line", u"word # note"_s, {u"word # note"_s}},
        {"blank", u"   "_s, {}},
    };
    for (const ColumnCase &c : cases) {
        const QList<tolvi::normaliser::TableRow> got = rows(c.line);
        if (c.columns.isEmpty()) {
            EXPECT_TRUE(got.isEmpty()) << c.name;
        } else {
            // An ASSERT rather than an EXPECT, because the next line indexes the first row.
            ASSERT_EQ(got.size(), 1) << c.name;
            EXPECT_EQ(got[0].columns, c.columns) << c.name;
        }
    }
}

TEST(Tables, LineNumbersCountBlankAndCommentLinesAndCrlfOnce)
{
    // The faulty row is the fifth line: comment, blank, a good row, blank, then this one. Counting
    // CR and LF as two line ends would report a higher number.
    const QString text = u"# head\r\n\r\nok\t\u0259\r\n\nthree columns\ta\tb\n"_s;
    EXPECT_EQ(formatMessage([&] { pronunciations(text); }),
              u"5: expected a word and its pronunciation, separated by a tab or two spaces"_s);
}

struct MessageCase
{
    const char *name;
    std::function<void()> read;
    // A message ending in a colon and a space is compared as a prefix only; the others must match
    // in full.
    QString message;
};

TEST(Tables, ReaderMessages)
{
    // The row "new york" with three columns shows that pronunciations() checks the column count
    // even on rows with several words, which it otherwise leaves to names(). In the last boundary
    // case the form splits into three parts for the two words of "at all".
    const std::vector<MessageCase> cases = {
        {"exceptions, one column", [] { pronunciations(u"\nword\n"_s); },
         u"2: expected a word and its pronunciation, separated by a tab or two spaces"_s},
        {"exceptions, three columns with several words", [] { pronunciations(u"new york\tn|j\tx\n"_s); },
         u"1: expected a word and its pronunciation, separated by a tab or two spaces"_s},
        {"names, parts unlike words", [] { names(u"a\t\u0259\nNew York City\tn u\u02D0 | j \u02C8\u0254\u02D0 k\n"_s); },
         u"2: New York City has 3 words and 2 pronunciations"_s},
        {"function words, two columns", [] { functionWords(u"the\tu\n"_s); },
         u"function_words.txt line 1: expected word, class, form[, final form]"_s},
        {"function words, five columns", [] { functionWords(u"the\tu\t\u00F0 \u0259\t\u00F0 i\tx\n"_s); },
         u"function_words.txt line 1: expected word, class, form[, final form]"_s},
        {"function words, unknown class", [] { functionWords(u"# c\nthe\tc\t\u00F0 \u0259\n"_s); },
         u"function_words.txt line 2: expected word, class, form[, final form]"_s},
        {"phrases, unknown class", [] { phrases(u"at all\tx\t\u0259 t\n"_s); },
         u"phrases.txt line 1: expected words, class, form[, final form]"_s},
        {"phrases, boundaries with class s", [] { phrases(u"at all\ts\t\u0259 t | \u02C8\u0254\u02D0 l\n"_s); },
         u"phrases.txt line 1: a form with boundaries needs class p and one part per word"_s},
        {"phrases, boundaries unlike words", [] { phrases(u"at all\tp\t\u0259|t|l\n"_s); },
         u"phrases.txt line 1: a form with boundaries needs class p and one part per word"_s},
        {"bad phone", [] { functionWords(u"the\tu\tq\n"_s); }, u"PhonemizeError: "_s},
    };
    for (const MessageCase &c : cases) {
        const QString got = formatMessage(c.read);
        if (c.message.endsWith(u": "_s))
            EXPECT_TRUE(got.startsWith(c.message)) << c.name << ": " << got.toStdString();
        else
            EXPECT_EQ(got, c.message) << c.name;
    }
}

TEST(Tables, ExceptionsKeepArpabetAsSymbolsAndSplitNames)
{
    // One text feeds both readers: pronunciations() takes the one-word rows and names() the rows
    // with several words. Keys are lower-cased, so "Cat" and "cat" meet and the later row replaces
    // the ARPABET one.
    const QString text = u"Cat\tK AE1 T\nDog\td \u02C8\u0251\u02D0 \u0261\nNew York\tN UW1 | j \u02C8\u0254\u02D0 k\ncat\tk \u02C8\u00E6 t\n"_s;
    const QHash<QString, Entry> single = pronunciations(text);
    ASSERT_EQ(single.size(), 2);
    EXPECT_EQ(*single.constFind(u"cat"_s), Entry::fromPhones(ph(u"k \u02C8\u00E6 t"_s))); // later row wins
    EXPECT_EQ(*single.constFind(u"dog"_s), Entry::fromPhones(ph(u"d \u02C8\u0251\u02D0 \u0261"_s)));
    EXPECT_EQ(pronunciations(u"cat\tK AE1 T\n"_s).constFind(u"cat"_s).value(),
              Entry::fromArpabet({u"K"_s, u"AE1"_s, u"T"_s}));

    const QHash<WordsKey, QList<Entry>> multi = names(text);
    ASSERT_EQ(multi.size(), 1);
    // Each part between the bars is read in its own notation, so one name can mix ARPABET and
    // phones.
    const QList<Entry> parts = multi.value(WordsKey({u"new"_s, u"york"_s}), {});
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0], Entry::fromArpabet({u"N"_s, u"UW1"_s}));
    EXPECT_EQ(parts[1], Entry::fromPhones(ph(u"j \u02C8\u0254\u02D0 k"_s)));
}

TEST(Tables, FunctionWordsAndPhrases)
{
    // Unlike the exceptions, these keys keep their case, so "The" is found and "the" is not. A
    // missing fourth column gives no final form rather than an empty one.
    const QHash<QString, FunctionWord> words = functionWords(u"The\tu\t\u00F0 \u0259\t\u00F0 \u02C8i\u02D0\nof\tuf\t\u0259 v\n"_s);
    EXPECT_EQ(words.value(u"The"_s), (FunctionWord{u"u"_s, ph(u"\u00F0 \u0259"_s), ph(u"\u00F0 \u02C8i\u02D0"_s)}));
    EXPECT_EQ(words.value(u"of"_s), (FunctionWord{u"uf"_s, ph(u"\u0259 v"_s), std::nullopt}));
    EXPECT_FALSE(words.contains(u"the"_s));

    const QHash<WordsKey, Phrase> table = phrases(u"At all\tp\t\u0259 t | \u02C8\u0254\u02D0 l\nkind of\tss\tk \u02C8a\u026A n d \u0259\n"_s);
    EXPECT_EQ(table.value(WordsKey({u"At"_s, u"all"_s})),
              (Phrase{u"p"_s, {ph(u"\u0259 t"_s), ph(u"\u02C8\u0254\u02D0 l"_s)}, std::nullopt}));
    // Without a bar the whole form is a single part, even though the phrase has two words.
    EXPECT_EQ(table.value(WordsKey({u"kind"_s, u"of"_s})).parts.size(), 1);
}

TEST(Tables, MappingOfAOneColumnRowIsEmpty)
{
    // This reader accepts column counts the others refuse: a missing second column becomes an
    // empty string and a third is dropped. The result keeps the order of the rows, which the
    // indexes below rely on.
    const auto map = mapping(u"a\t\u02C8e\u026A\nb\nc\ts\ti\n"_s);
    ASSERT_EQ(map.size(), 3);
    EXPECT_EQ(map[1], std::make_pair(u"b"_s, u""_s));
    EXPECT_EQ(map[2], std::make_pair(u"c"_s, u"s"_s));
}

} // namespace
