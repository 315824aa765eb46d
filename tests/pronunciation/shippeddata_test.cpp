// The voice data the application ships, read through the real readers, so
// that no shipped entry can fail when it is first looked up at speaking time.

#include "support.h"
#include "shippedvoice.h"

#include "pronunciation/aligner.h"
#include "pronunciation/arpabet.h"
#include "pronunciation/datatables.h"
#include "pronunciation/lexicon.h"

#include "common/assets/assetreader.h"
#include "common/json/json.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::pronunciation;
using tolvi::pronunciation::test::show;
using namespace Qt::Literals::StringLiterals;

namespace {

// Reads from the source tree, so TOLVI_SOURCE_DIR must be set when the tests run.
AssetReader shipped()
{
    return AssetReader(qEnvironmentVariable("TOLVI_SOURCE_DIR"));
}

QString lexiconText()
{
    // Unpacked once on first use and kept, since more than one test needs the whole text.
    static const QString text = [] {
        const QByteArray bytes = test::gunzipBytes(shipped().bytes(u"assets/pronunciation/lexicon.tsv.gz"));
        QString decoded = QString::fromUtf8(bytes);
        // Decoding puts a replacement character where bytes are not valid UTF-8, so encoding again
        // gives the same bytes only for valid input. EXPECT is used because ASSERT cannot return
        // from a lambda that yields a value.
        EXPECT_EQ(decoded.toUtf8(), bytes) << "the lexicon is not UTF-8";
        return decoded;
    }();
    return text;
}

// Accepts the letters a to z and the apostrophe: "don't" passes, while "co-op", "café" and the
// empty string do not.
bool plainKey(const QString &word)
{
    if (word.isEmpty())
        return false;
    for (QChar c : word)
        if (!((c >= u'a' && c <= u'z') || c == u'\''))
            return false;
    return true;
}

} // namespace

TEST(ShippedData, EveryLexiconLineParsesAndTheWordsAscend)
{
    const QString text = lexiconText();
    ASSERT_TRUE(text.endsWith(u'\n'));
    // The last newline is cut off first; otherwise split would yield an empty last line, which has
    // no tab and would end the test.
    const QStringList lines = text.chopped(1).split(u'\n');
    // Pins the size of the shipped file, so a lexicon with more or fewer lines needs a new number
    // here.
    EXPECT_EQ(lines.size(), 105664);
    QString before;
    for (const QString &line : lines) {
        const qsizetype tab = line.indexOf(u'\t');
        // Above zero rules out both a line without a tab, where indexOf gives -1, and a line whose
        // word is empty, where it gives 0.
        ASSERT_GT(tab, 0) << line.toStdString();
        const QString word = line.left(tab);
        EXPECT_TRUE(plainKey(word)) << word.toStdString();
        // The comparison is strict, so a repeated word fails as well as one out of order. It
        // starts from the empty string, which sorts before the first word. The binary search
        // checked below depends on this order.
        EXPECT_LT(before, word) << word.toStdString();
        before = word;
        // The exception is caught for each line, so one bad entry is reported with its word and
        // the rest are still read.
        try {
            const Phones phones = fromText(line.mid(tab + 1));
            EXPECT_FALSE(phones.isEmpty()) << word.toStdString();
        } catch (const PhonemizeError &e) {
            ADD_FAILURE() << word.toStdString() << ": " << e.text().toStdString();
        }
    }
    // The engine's own reader takes the binary-search path.
    Lexicon lexicon(text);
    EXPECT_TRUE(lexicon.searchesOffsets());
    EXPECT_TRUE(lexicon.contains(u"aardvark"));
    EXPECT_TRUE(lexicon.contains(u"zucchini"));
    // A string that is not a word must miss, which shows that the search does not settle on a
    // neighbour.
    EXPECT_FALSE(lexicon.contains(u"qzxv"));
}

TEST(ShippedData, CommonWordsThroughTheLexicon)
{
    Lexicon lexicon(lexiconText());
    const std::pair<const char16_t *, const char16_t *> cases[] = {
        {u"and", u"ˈæ n d"},        {u"better", u"b ˈɛ ɾ ɚ"},     {u"bird", u"b ˈɜː d"},
        {u"butter", u"b ˈʌ ɾ ɚ"},   {u"car", u"k ˈɑːɹ"},          {u"city", u"s ˈɪ ɾ i"},
        {u"father", u"f ˈɑː ð ɚ"},  {u"for", u"f ˈɔːɹ"},          {u"going", u"ɡ ˈoʊ ɪ ŋ"},
        {u"house", u"h ˈaʊ s"},     {u"judge", u"dʒ ˈʌ dʒ"},      {u"light", u"l ˈaɪ t"},
        {u"measure", u"m ˈɛ ʒ ɚ"},  {u"mother", u"m ˈʌ ð ɚ"},     {u"nation", u"n ˈeɪ ʃ ə n"},
        {u"of", u"ˈʌ v"},           {u"one", u"w ˈʌ n"},          {u"people", u"p ˈiː p əl"},
        {u"rhythm", u"ɹ ˈɪ ð ə m"}, {u"she", u"ʃ ˈiː"},           {u"sing", u"s ˈɪ ŋ"},
        {u"strength", u"s t ɹ ˈɛ ŋ k θ"}, {u"that", u"ð ˈæ t"},   {u"thought", u"θ ˈɔː t"},
        {u"three", u"θ ɹ ˈiː"},     {u"through", u"θ ɹ ˈuː"},     {u"water", u"w ˈɔː ɾ ɚ"},
        {u"with", u"w ˈɪ ð"},       {u"you", u"j ˈuː"},           {u"hello", u"h ə l ˈoʊ"},
        // The first entry of a word in file order: the article, not the letter.
        {u"a", u"ɐ"},
    };
    // Both sides are compared as text, so stress marks and the division into phones count: "k
    // ˈɑːɹ" is two phones, not three.
    for (const auto &[word, phones] : cases)
        EXPECT_EQ(show(lexicon.phones(QString::fromUtf16(word))), QString::fromUtf16(phones))
            << QString::fromUtf16(word).toStdString();
}

TEST(ShippedData, LettersHoldTheTwentySixLetters)
{
    const auto rows = mapping(shipped().text(u"assets/pronunciation/letters.txt"));
    QSet<QString> seen;
    // The rows come as a list and not a hash, so a letter given twice still shows up as two rows.
    for (const auto &[letter, phones] : rows) {
        // Must hold before at(0) is read below.
        ASSERT_EQ(letter.size(), 1);
        EXPECT_TRUE(letter.at(0) >= u'a' && letter.at(0) <= u'z') << letter.toStdString();
        seen.insert(letter);
        EXPECT_FALSE(fromText(phones).isEmpty()) << letter.toStdString();
    }
    EXPECT_EQ(seen.size(), 26);
    // With 26 different letters seen, 26 rows means that none is repeated.
    EXPECT_EQ(rows.size(), 26);
    const QHash<QString, QString> byLetter(rows.begin(), rows.end());
    EXPECT_EQ(byLetter.value(QStringLiteral("a")), QStringLiteral("ˈeɪ")); // the letter's name
    EXPECT_EQ(byLetter.value(QStringLiteral("w")), QStringLiteral("d ˈʌ b əl j uː"));
}

TEST(ShippedData, AlignmentReadsAndPlacesCommonWords)
{
    const Aligner aligner =
        Aligner::fromJson(json::parseUtf8(shipped().bytes(u"assets/pronunciation/align.json"), QStringLiteral("align.json")));
    // A row is keyed by a symbol without its stress digit. K is in the inventory as it stands,
    // while AA is found only as AA1, hence the second lookup.
    for (auto row = aligner.table().cbegin(); row != aligner.table().cend(); ++row) {
        EXPECT_TRUE(arpabet().contains(row.key()) || arpabet().contains(row.key() + u'1'))
            << row.key().toStdString();
        // Scores may reach zero but not go above it.
        for (auto cell = row->cbegin(); cell != row->cend(); ++cell)
            EXPECT_LE(cell.value(), 0.0) << row.key().toStdString() << " " << cell.key().toStdString();
    }
    const auto cat = aligner.align(QStringLiteral("cat"), {u"K"_s, u"AE1"_s, u"T"_s});
    ASSERT_TRUE(cat);
    EXPECT_EQ(*cat, QStringList({u"c"_s, u"a"_s, u"t"_s}));
    // Three symbols share seven letters. With "th" first and "t" last, "ough" is what remains for
    // the vowel.
    const auto thought = aligner.align(QStringLiteral("thought"), {u"TH"_s, u"AO1"_s, u"T"_s});
    ASSERT_TRUE(thought);
    EXPECT_EQ(thought->first(), u"th"_s);
    EXPECT_EQ(thought->last(), u"t"_s);
}

namespace {

QString table(const char16_t *name)
{
    return shipped().text(u"assets/pronunciation/"_s + QString::fromUtf16(name));
}

// The empty string equals its own lower case, so it has to be ruled out separately.
bool lowerCase(const QString &key)
{
    return key == key.toLower() && !key.isEmpty();
}

// An ARPAbet entry is converted only when its word is first spoken; it must
// convert then.
void expectSpeakable(const QString &word, const Entry &entry)
{
    // Converts as speaking would, but reports an exception against its word so that the loop over
    // the table goes on.
    if (entry.arpabet()) {
        try {
            EXPECT_FALSE(convert(word, *entry.arpabet()).isEmpty()) << word.toStdString();
        } catch (const PhonemizeError &e) {
            ADD_FAILURE() << word.toStdString() << ": " << e.text().toStdString();
        }
    } else {
        // Stops before the next line reads through an optional that holds nothing.
        ASSERT_TRUE(entry.phones()) << word.toStdString();
        EXPECT_FALSE(entry.phones()->isEmpty()) << word.toStdString();
    }
}

} // namespace

TEST(ShippedData, HandWrittenTablesReadThroughTheRealReaders)
{
    const QString exceptions = table(u"exceptions.txt");
    const auto words = pronunciations(exceptions);
    EXPECT_GE(words.size(), 40);
    qsizetype arpabetRows = 0;
    for (auto it = words.cbegin(); it != words.cend(); ++it) {
        EXPECT_TRUE(lowerCase(it.key())) << it.key().toStdString();
        expectSpeakable(it.key(), it.value());
        // Counts the rows written in ARPAbet, so that the conversion branch of expectSpeakable is
        // known to have run.
        arpabetRows += it.value().arpabet() ? 1 : 0;
    }
    EXPECT_GE(arpabetRows, 5);
    // The same text is read a second time, now for entries of several words. The key holds the
    // words and the value one entry for each of them.
    const auto multi = names(exceptions);
    EXPECT_GE(multi.size(), 5);
    for (auto it = multi.cbegin(); it != multi.cend(); ++it) {
        // Must hold before the loop, which uses one index for both lists.
        ASSERT_EQ(it.key().words().size(), it.value().size());
        for (qsizetype i = 0; i < it.value().size(); ++i) {
            EXPECT_TRUE(lowerCase(it.key().words().at(i)));
            expectSpeakable(it.key().words().at(i), it.value().at(i));
        }
    }

    const auto function = functionWords(table(u"function_words.txt"));
    EXPECT_GE(function.size(), 110);
    // Gathers the word classes from this table and from the phrases below; the last loop of the
    // test looks them up.
    QSet<QString> classes;
    for (auto it = function.cbegin(); it != function.cend(); ++it) {
        EXPECT_TRUE(lowerCase(it.key())) << it.key().toStdString();
        EXPECT_FALSE(it.value().form.isEmpty()) << it.key().toStdString();
        classes.insert(it.value().wordClass);
    }
    // "the" is stored in its form with ə. A different vowel before a following word is not this
    // table's matter.
    EXPECT_EQ(function.value(u"the"_s).form, fromText(u"ð ə"_s));
    EXPECT_EQ(function.value(u"can"_s).wordClass, u"si"_s);

    const auto fixed = phrases(table(u"phrases.txt"));
    EXPECT_GE(fixed.size(), 20);
    qsizetype withParts = 0;
    for (auto it = fixed.cbegin(); it != fixed.cend(); ++it) {
        for (const QString &w : it.key().words())
            EXPECT_TRUE(lowerCase(w)) << w.toStdString();
        // A phrase counts only when it has two parts or more, so the bound shows that some of the
        // shipped phrases are divided.
        withParts += it.value().parts.size() > 1 ? 1 : 0;
        classes.insert(it.value().wordClass);
    }
    EXPECT_GE(withParts, 5);
    EXPECT_TRUE(fixed.contains(WordsKey({u"at"_s, u"all"_s})));
    // Between them the two tables use every class but the engine's own.
    for (const QString &c : {u"u"_s, u"uf"_s, u"ur"_s, u"s"_s, u"ss"_s, u"si"_s, u"pf"_s, u"p"_s})
        EXPECT_TRUE(classes.contains(c)) << c.toStdString();
}
