// ARPAbet to IPA: the worked words with and without their letters, the symbol
// errors, the IPA parser and the ARPAbet test.
#include "support.h"

#include "pronunciation/arpabet.h"
#include "pronunciation/symbols.h"

#include "normaliser/pystring.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::pronunciation;
using tolvi::pronunciation::test::show;

namespace {

QStringList symbols(const QString &text)
{
    return text.split(u' ', Qt::SkipEmptyParts);
}

QString convertShown(const QString &word, const QString &arpa, const QString &letters)
{
    std::optional<QStringList> pieces;
    if (!letters.isNull())
        pieces = letters.split(u'|');
    return show(convert(word, symbols(arpa), pieces));
}

QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const PhonemizeError &e) {
        return e.text();
    }
    return u"no error"_s;
}

} // namespace

TEST(ArpabetToIpa, ConvertsTheWorkedWords)
{
    struct Case
    {
        const char *name;
        QString word;
        QString arpa;
        QString letters; // null: no letters
        QString ipa;
    };
    const Case cases[] = {
        {"glottal stop and syllabic n", u"button"_s, u"B AH1 T AH0 N"_s, u"b|u|tt|o|n"_s, u"b ˈʌ ʔ n̩"_s},
        {"flap before unstressed er", u"water"_s, u"W AO1 T ER0"_s, u"w|a|t|er"_s, u"w ˈɔː ɾ ɚ"_s},
        {"butter", u"butter"_s, u"B AH1 T ER0"_s, u"b|u|tt|er"_s, u"b ˈʌ ɾ ɚ"_s},
        {"flap only before a final stressed oʊ", u"potato"_s, u"P AH0 T EY1 T OW2"_s, u"p|o|t|a|t|o"_s,
         u"p ə t ˈeɪ ɾ oʊ"_s},
        {"weak prefix before a primary", u"return"_s, u"R IY0 T ER1 N"_s, u"r|e|t|ur|n"_s, u"ɹ ᵻ t ˈɜː n"_s},
        {"return without letters", u"return"_s, u"R IY0 T ER1 N"_s, QString(), u"ɹ ɪ t ˈɜː n"_s},
        {"weak prefix keeps a secondary iː", u"decompose"_s, u"D IY2 K AH0 M P OW1 Z"_s, u"d|e|c|o|m|p|o|se"_s,
         u"d ˌiː k ə m p ˈoʊ z"_s},
        {"carry has the trap vowel", u"carry"_s, u"K EH1 R IY0"_s, u"c|a|rr|y"_s, u"k ˈæ ɹ i"_s},
        {"carry without letters", u"carry"_s, u"K EH1 R IY0"_s, QString(), u"k ˈɛ ɹ i"_s},
        {"mary keeps ɛ", u"mary"_s, u"M EH1 R IY0"_s, u"m|a|r|y"_s, u"m ˈɛ ɹ i"_s},
        {"force vowel", u"force"_s, u"F AO1 R S"_s, u"f|o|r|ce"_s, u"f ˈoːɹ s"_s},
        {"force without letters is north", u"force"_s, u"F AO1 R S"_s, QString(), u"f ˈɔːɹ s"_s},
        {"north vowel", u"north"_s, u"N AO1 R TH"_s, u"n|o|r|th"_s, u"n ˈɔːɹ θ"_s},
        {"force vowel before a sounded r", u"story"_s, u"S T AO1 R IY0"_s, u"s|t|o|r|y"_s, u"s t ˈoː ɹ i"_s},
        {"tour", u"tour"_s, u"T UH1 R"_s, u"t|ou|r"_s, u"t ˈʊɹ"_s},
        {"ʊɹ also before a sounded r", u"tourist"_s, u"T UH1 R AH0 S T"_s, u"t|ou|r|i|s|t"_s,
         u"t ˈʊɹ ɹ ɪ s t"_s},
        {"fire", u"fire"_s, u"F AY1 ER0"_s, u"f|i|re"_s, u"f ˈaɪɚ"_s},
        {"flyer keeps its er apart", u"flyer"_s, u"F L AY1 ER0"_s, u"f|l|y|er"_s, u"f l ˈaɪ ɚ"_s},
        {"flyer without letters", u"flyer"_s, u"F L AY1 ER0"_s, QString(), u"f l ˈaɪɚ"_s},
        {"firing", u"firing"_s, u"F AY1 R IH0 NG"_s, u"f|i|r|i|ng"_s, u"f ˈaɪɚ ɹ ɪ ŋ"_s},
        {"pirate", u"pirate"_s, u"P AY1 R AH0 T"_s, u"p|i|r|a|te"_s, u"p ˈaɪ ɹ ə t"_s},
        {"million", u"million"_s, u"M IH1 L Y AH0 N"_s, u"m|i|ll|i|o|n"_s, u"m ˈɪ l iə n"_s},
        {"family", u"family"_s, u"F AE1 M AH0 L IY0"_s, u"f|a|m|i|l|y"_s, u"f ˈæ m ɪ l i"_s},
        {"little with an empty piece", u"little"_s, u"L IH1 T AH0 L"_s, u"l|i|tt||le"_s, u"l ˈɪ ɾ əl"_s},
        {"thinking", u"thinking"_s, u"TH IH1 NG K IH0 NG"_s, u"th|i|n|k|i|ng"_s, u"θ ˈɪ ŋ k ɪ ŋ"_s},
        {"congress: n before ɡ", u"congress"_s, u"K AA1 N G R AH0 S"_s, QString(), u"k ˈɑː ŋ ɡ ɹ ə s"_s},
        {"wanted", u"wanted"_s, u"W AO1 N T AH0 D"_s, u"w|a|n|t|e|d"_s, u"w ˈɔ n t ᵻ d"_s},
        {"boxes", u"boxes"_s, u"B AA1 K S AH0 Z"_s, u"b|o|x||e|s"_s, u"b ˈɑː k s ᵻ z"_s},
        {"adapt", u"adapt"_s, u"AE0 D AE1 P T"_s, u"a|d|a|p|t"_s, u"ɐ d ˈæ p t"_s},
        {"linking r after er", u"memory"_s, u"M EH1 M ER0 IY0"_s, u"m|e|m|or|y"_s, u"m ˈɛ m ɚ ɹ i"_s},
        {"our", u"our"_s, u"AW1 R"_s, u"ou|r"_s, u"ˈaʊ ɚ"_s},
        {"two primaries: the first becomes secondary", QString(), u"K AE1 T AH0 L AO1 G"_s, QString(),
         u"k ˌæ ɾ ə l ˈɔː ɡ"_s},
        {"a secondary next to the primary drops", QString(), u"HH EH1 L OW2"_s, QString(), u"h ˈɛ l oʊ"_s},
        {"no symbols", QString(), QString(), QString(), QString()},
        {"AH12 is AH with stress 2", QString(), u"AH12"_s, QString(), u"ˌʌ"_s},
        {"a consonant with a digit is the consonant", QString(), u"T1 AH1"_s, QString(), u"t ˈʌ"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convertShown(c.word, c.arpa, c.letters), c.ipa);
    }
}

TEST(ArpabetToIpa, RefusesSymbolsOutsideArpabet)
{
    struct Case
    {
        const char *name;
        QStringList symbols;
        QString error;
    };
    const Case cases[] = {
        {"stress digit 3", {u"AH3"_s}, u"PhonemizeError: 'AH3' is not an ARPABET symbol"_s},
        {"unknown symbol", {u"K"_s, u"XX1"_s}, u"PhonemizeError: 'XX1' is not an ARPABET symbol"_s},
        {"lower case", {u"k"_s, u"ae1"_s}, u"PhonemizeError: 'k' is not an ARPABET symbol"_s},
        {"stray digit 9", {u"ER9"_s}, u"PhonemizeError: 'ER9' is not an ARPABET symbol"_s},
        {"empty symbol", {u"K"_s, QString()}, u"PhonemizeError: '' is not an ARPABET symbol"_s},
        {"only digits", {u"12"_s}, u"PhonemizeError: '12' is not an ARPABET symbol"_s},
        {"IPA in the list", {u"K"_s, u"æ"_s}, u"PhonemizeError: 'æ' is not an ARPABET symbol"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { convert(QString(), c.symbols); }), c.error);
        EXPECT_EQ(errorOf([&] { convert(u"word"_s, c.symbols, QStringList(c.symbols.size(), u"w"_s)); }), c.error);
    }
}

TEST(ArpabetToIpa, LettersOfTheWrongLengthCountAsNone)
{
#ifdef QT_NO_DEBUG
    const QStringList arpa = symbols(u"F AO1 R S"_s);
    EXPECT_EQ(show(convert(u"force"_s, arpa, QStringList{u"f"_s, u"o"_s})), u"f ˈɔːɹ s"_s);
    EXPECT_EQ(show(convert(u"force"_s, arpa, QStringList())), u"f ˈɔːɹ s"_s);
#else
    EXPECT_DEATH(convert(u"force"_s, symbols(u"F AO1 R S"_s), QStringList{u"f"_s}), "");
#endif
}

TEST(ArpabetToIpa, ReadsWrittenPhones)
{
    struct Case
    {
        const char *name;
        QString text;
        QString result; // shown phones, or the error text
    };
    const Case cases[] = {
        {"stressed and plain", u"h ˈɛ l ˌoʊ"_s, u"h ˈɛ l ˌoʊ"_s},
        {"stress on a consonant", u"ˈt"_s, u"PhonemizeError: stress mark on the consonant 't'"_s},
        {"outside the inventory", u"q"_s, u"PhonemizeError: 'q' is not a phone of the inventory"_s},
        {"empty", QString(), QString()},
        {"blanks", u" \t\n "_s, QString()},
        {"U+001C and U+00A0 separate", u"h\u001Cɛ\u00A0l"_s, u"h ɛ l"_s},
        {"a stress mark on its own", u"h ˈ"_s, u"PhonemizeError: '' is not a phone of the inventory"_s},
        {"a doubled stress mark", u"ˈˈɛ"_s, u"PhonemizeError: 'ˈɛ' is not a phone of the inventory"_s},
        {"not normalised: g for ɡ", u"g"_s, u"PhonemizeError: 'g' is not a phone of the inventory"_s},
        {"a combining mark", u"e\u0301"_s, u"PhonemizeError: 'e\u0301' is not a phone of the inventory"_s},
        {"zero-width space is no separator", u"h\u200Bɛ"_s,
         u"PhonemizeError: 'h\u200Bɛ' is not a phone of the inventory"_s},
        {"a lone surrogate", QString(QChar(0xD800)), u"PhonemizeError: '"_s + QChar(0xD800)
                                                          + u"' is not a phone of the inventory"_s},
        {"syllabic n", u"ʔ n̩"_s, u"ʔ n̩"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString got;
        try {
            got = show(fromText(c.text));
        } catch (const PhonemizeError &e) {
            got = e.text();
        }
        EXPECT_EQ(got, c.result);
    }
}

TEST(ArpabetToIpa, TellsArpabetFromOtherSymbols)
{
    EXPECT_FALSE(isArpabet({}));
    EXPECT_TRUE(isArpabet({u"K"_s, u"AE1"_s, u"T"_s}));
    EXPECT_FALSE(isArpabet({u"K"_s, u"AE"_s, u"T"_s}));

    // The normaliser's test and this set must be one: every symbol of the set,
    // and every near miss around it, answers alike.
    EXPECT_EQ(arpabet().size(), 69);
    EXPECT_EQ(arpaVowels().size(), 15);
    QStringList probes;
    const QStringList bases = {u"B"_s, u"CH"_s, u"D"_s, u"DH"_s, u"F"_s, u"G"_s, u"HH"_s, u"JH"_s,
                               u"K"_s, u"L"_s, u"M"_s, u"N"_s, u"NG"_s, u"P"_s, u"R"_s, u"S"_s,
                               u"SH"_s, u"T"_s, u"TH"_s, u"V"_s, u"W"_s, u"Y"_s, u"Z"_s, u"ZH"_s,
                               u"H"_s, u"X"_s, u"AX"_s, u""_s};
    for (const QString &b : bases + arpaVowels()) {
        for (const QString &tail : {u""_s, u"0"_s, u"1"_s, u"2"_s, u"3"_s, u"12"_s, u" "_s}) {
            probes.append(b + tail);
            probes.append(tolvi::normaliser::pyLower(b) + tail);
        }
    }
    int members = 0;
    for (const QString &p : probes) {
        SCOPED_TRACE(p.toStdString());
        EXPECT_EQ(isArpabet({p}), arpabet().contains(p));
        members += arpabet().contains(p);
    }
    EXPECT_EQ(members, 69);
}

TEST(ArpabetToIpa, SettlesStressOnce)
{
    struct Case
    {
        const char *name;
        QString in;
        QString out;
    };
    const Case cases[] = {
        {"last primary stays", u"ˈæ t ə ˈɔː"_s, u"ˌæ t ə ˈɔː"_s},
        {"secondary beside a primary drops", u"ˈɛ l ˌoʊ"_s, u"ˈɛ l oʊ"_s},
        {"secondary two vowels away stays", u"ˌiː k ə m ˈoʊ"_s, u"ˌiː k ə m ˈoʊ"_s},
        {"a demoted primary beside the primary drops", u"ˈæ ˈɔː"_s, u"æ ˈɔː"_s},
        {"consonants are not counted", u"ˌæ t t t ˈɔː"_s, u"æ t t t ˈɔː"_s},
        {"no vowels", u"t k"_s, u"t k"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show(settleStress(test::ph(c.in))), c.out);
    }
}
