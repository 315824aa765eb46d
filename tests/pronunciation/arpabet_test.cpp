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

// A null letters text means that no pieces are passed at all. Empty parts are kept when splitting,
// because convert() expects one piece for each symbol: "l|i|tt||le" must count as five for L IH1 T
// AH0 L, with nothing written for the AH0.
QString convertShown(const QString &word, const QString &arpa, const QString &letters)
{
    std::optional<QStringList> pieces;
    if (!letters.isNull())
        pieces = letters.split(u'|');
    return show(convert(word, symbols(arpa), pieces));
}

// Returns the error text so that a case can compare it whole. A call that throws nothing yields
// "no error", which matches no expected message; an exception of another type passes through and
// fails the test.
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

// Whole phone strings are compared because the rules act on neighbours. In "button" the T turns
// into ʔ and the AH0 N after it into a single n̩, so five symbols give the four phones b ˈʌ ʔ n̩.
TEST(ArpabetToIpa, ConvertsTheWorkedWords)
{
    struct Case
    {
        const char *name;
        // Left null in the rows where the symbols alone decide the result.
        QString word;
        QString arpa;
        QString letters; // null: no letters
        // Phones separated by blanks, with the stress mark in front of its vowel. Their number
        // need not match the symbols: F AY1 ER0 is three symbols but f ˈaɪɚ two phones, while UH1
        // R in "tourist" grows to ʊɹ ɹ.
        QString ipa;
    };
    // Several words appear twice, with and without letters, to pin what the spelling changes: F
    // AO1 R S is ˈoːɹ with the pieces of "force" and ˈɔːɹ without them. Two rows near the end show
    // stress settling: in K AE1 T AH0 L AO1 G the first primary is demoted and kept because a
    // vowel lies between, while the secondary of HH EH1 L OW2 stands next to the primary and
    // drops.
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
        // The row without symbols expects a null text; QString compares null and empty as equal,
        // so an empty result satisfies it.
        EXPECT_EQ(convertShown(c.word, c.arpa, c.letters), c.ipa);
    }
}

TEST(ArpabetToIpa, ReachesEachRule)
{
    // One word for each rule and vowel chooser the worked words leave out.
    struct Case
    {
        const char *name;
        QString word;
        QString arpa;
        QString letters; // null: no letters
        // Expected phones for exactly these letters. Changing the pieces of a row can select
        // another rule, so edit the two together.
        QString ipa;
    };
    // Rows that differ in one detail mark the edge of a rule. Y AH0 in "canyon" merges to iə
    // without letters but stays j ə when the pieces hold no i. IY1 AH0 L in "real" is ˈiː əl with
    // letters and ˈiə l without, so the AH joins either the L or the vowel before it. In "duwet"
    // the W vanishes into uː, leaving four phones for five symbols.
    const Case cases[] = {
        {"iə for Y AH", u"canyon"_s, u"K AE1 N Y AH0 N"_s, QString(), u"k ˈæ n iə n"_s},
        {"no iə when the letters hold no i", u"canyon"_s, u"K AE1 N Y AH0 N"_s, u"c|a|n|y|o|n"_s,
         u"k ˈæ n j ə n"_s},
        {"AA before R", u"car"_s, u"K AA1 R"_s, u"c|a|r"_s, u"k ˈɑːɹ"_s},
        {"AA before a sounded R", u"sari"_s, u"S AA1 R IY0"_s, u"s|a|r|i"_s, u"s ˈɑː ɹ i"_s},
        {"iə before a sounded R after e", u"hero"_s, u"HH IY1 R OW0"_s, u"h|e|r|o"_s, u"h ˈiə ɹ oʊ"_s},
        {"ɪ before a sounded R", u"mirror"_s, u"M IH1 R ER0"_s, u"m|i|rr|or"_s, u"m ˈɪ ɹ ɚ"_s},
        {"ɪɹ", u"beer"_s, u"B IH1 R"_s, u"b|ee|r"_s, u"b ˈɪɹ"_s},
        {"ɛɹ", u"air"_s, u"EH1 R"_s, u"ai|r"_s, u"ˈɛɹ"_s},
        {"aɪɚ before R", u"tire"_s, u"T AY1 R"_s, u"t|i|re"_s, u"t ˈaɪɚ"_s},
        {"FORCE after oa", u"board"_s, u"B AO1 R D"_s, u"b|oa|r|d"_s, u"b ˈoːɹ d"_s},
        {"FORCE after p before t", u"port"_s, u"P AO1 R T"_s, u"p|o|r|t"_s, u"p ˈoːɹ t"_s},
        {"FORCE before a final e", u"fore"_s, u"F AO1 R"_s, u"f|o|re"_s, u"f ˈoːɹ"_s},
        {"NORTH before a sounded R", u"orange"_s, u"AO1 R AH0 N JH"_s, u"o|r|a|n|ge"_s, u"ˈɔː ɹ ɪ n dʒ"_s},
        {"aɪɚ with a linking ɹ", u"fiery"_s, u"F AY1 ER0 IY0"_s, u"f|i|er|y"_s, u"f ˈaɪɚ ɹ i"_s},
        {"aɪə", u"lion"_s, u"L AY1 AH0 N"_s, u"l|i|o|n"_s, u"l ˈaɪə n"_s},
        {"a weak prefix keeps IY before AH", u"real"_s, u"R IY1 AH0 L"_s, u"r|e|a|l"_s, u"ɹ ˈiː əl"_s},
        {"iə for IY AH", u"real"_s, u"R IY1 AH0 L"_s, QString(), u"ɹ ˈiə l"_s},
        {"unstressed iə at the end", u"media"_s, u"M IY1 D IY0 AH0"_s, u"m|e|d|i|a"_s, u"m ˈiː d iə"_s},
        {"ɪ for IY before AH D", u"period"_s, u"P IH1 R IY0 AH0 D"_s, u"p|e|r|i|o|d"_s, u"p ˈiə ɹ ɪ ə d"_s},
        {"uː for AH W, the W consumed", u"duwet"_s, u"D AH0 W AH0 T"_s, u"d|u|w|e|t"_s, u"d uː ɪ t"_s},
        {"ʊ for AH L after Y u", u"popular"_s, u"P AA1 P Y AH0 L ER0"_s, u"p|o|p|u||l|ar"_s,
         u"p ˈɑː p j ʊ l ɚ"_s},
        {"i before a final D", u"carried"_s, u"K EH1 R IY0 D"_s, u"c|a|rr|ie|d"_s, u"k ˈæ ɹ i d"_s},
        {"ɪ for IY before a vowel", u"react"_s, u"R IY0 AE1 K T"_s, u"r|e|a|c|t"_s, u"ɹ ɪ ˈæ k t"_s},
        {"i for IY before IH NG", QString(), u"HH AE1 P IY0 IH0 NG"_s, QString(), u"h ˈæ p i ɪ ŋ"_s},
        {"ɔ for AO spelled o", u"dog"_s, u"D AO1 G"_s, u"d|o|g"_s, u"d ˈɔ ɡ"_s},
        {"ɐ at the start", u"about"_s, u"AH0 B AW1 T"_s, u"a|b|ou|t"_s, u"ɐ b ˈaʊ t"_s},
        {"ʌ for un", u"until"_s, u"AH0 N T IH1 L"_s, u"u|n|t|i|l"_s, u"ʌ n t ˈɪ l"_s},
        {"ɐ after dis", u"disagree"_s, u"D IH2 S AH0 G R IY1"_s, u"d|i|s|a|g|r|ee"_s, u"d ˌɪ s ɐ ɡ ɹ ˈiː"_s},
        {"e: ɪ before a consonant other than n m s", u"event"_s, u"IH0 V EH1 N T"_s, u"e|v|e|n|t"_s,
         u"ɪ v ˈɛ n t"_s},
        {"ex: ɛ", u"exist"_s, u"IH0 G Z IH1 S T"_s, u"e|x||i|s|t"_s, u"ɛ ɡ z ˈɪ s t"_s},
        {"en before a consonant: ɛ", u"enclose"_s, u"IH0 N K L OW1 Z"_s, u"e|n|c|l|o|se"_s, u"ɛ ŋ k l ˈoʊ z"_s},
        {"em before a vowel: ɪ", u"emit"_s, u"IH0 M IH1 T"_s, u"e|m|i|t"_s, u"ɪ m ˈɪ t"_s},
        {"be before c: ɪ", u"become"_s, u"B IH0 K AH1 M"_s, u"b|e|c|o|me"_s, u"b ɪ k ˈʌ m"_s},
        {"be before another letter: ᵻ", u"behave"_s, u"B IH0 HH EY1 V"_s, u"b|e|h|a|ve"_s, u"b ᵻ h ˈeɪ v"_s},
        {"de: ᵻ", u"deny"_s, u"D IH0 N AY1"_s, u"d|e|n|y"_s, u"d ᵻ n ˈaɪ"_s},
        {"pre: ɪ", u"prefer"_s, u"P R IH0 F ER1"_s, u"p|r|e|f|er"_s, u"p ɹ ɪ f ˈɜː"_s},
        {"di before a consonant and a vowel: ᵻ", u"divide"_s, u"D IH0 V AY1 D"_s, u"d|i|v|i|de"_s,
         u"d ᵻ v ˈaɪ d"_s},
        {"ɛ before x", u"unexpected"_s, u"AH2 N IH0 K S P EH1 K T IH0 D"_s, u"u|n|e|x||p|e|c|t|e|d"_s,
         u"ˌʌ n ɛ k s p ˈɛ k t ᵻ d"_s},
        {"weak i before B AH", u"possible"_s, u"P AA1 S AH0 B AH0 L"_s, u"p|o|ss|i|b||le"_s,
         u"p ˈɑː s ᵻ b əl"_s},
        {"weak e before a final T", u"basket"_s, u"B AE1 S K AH0 T"_s, u"b|a|s|k|e|t"_s, u"b ˈæ s k ɪ t"_s},
        {"a before JH", u"village"_s, u"V IH1 L AH0 JH"_s, u"v|i|ll|a|ge"_s, u"v ˈɪ l ɪ dʒ"_s},
        {"a in a final ace", u"palace"_s, u"P AE1 L AH0 S"_s, u"p|a|l|a|ce"_s, u"p ˈæ l ɪ s"_s},
        {"ʌ in a final ome", u"welcome"_s, u"W EH1 L K AH0 M"_s, u"w|e|l|c|o|me"_s, u"w ˈɛ l k ʌ m"_s},
        {"flap before a stressed oʊ and a final z", u"potatoes"_s, u"P AH0 T EY1 T OW2 Z"_s,
         u"p|o|t|a|t|oe|s"_s, u"p ə t ˈeɪ ɾ oʊ z"_s},
        {"no flap before ə n", QString(), u"L EY1 T AH0 N T"_s, QString(), u"l ˈeɪ t ə n t"_s},
        {"glottal stop", u"cotton"_s, u"K AA1 T AH0 N"_s, u"c|o|tt|o|n"_s, u"k ˈɑː ʔ n̩"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The letters go in as bar-separated text, so a silent symbol needs its own empty part:
        // "p|o|p|u||l|ar" holds seven pieces for the seven symbols of "popular".
        EXPECT_EQ(convertShown(c.word, c.arpa, c.letters), c.ipa);
    }
}

// One bad symbol refuses the whole list, even after good ones, and the message quotes that symbol
// exactly as it was given.
TEST(ArpabetToIpa, RefusesSymbolsOutsideArpabet)
{
    struct Case
    {
        const char *name;
        QStringList symbols;
        QString error;
    };
    // The digits mark a narrow edge: AH3 and ER9 are refused here, while AH12 and T1 are accepted
    // among the worked words. A list of digits alone leaves no symbol and is refused as well.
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
        // The same error must come with letters present. One piece is made for each symbol,
        // because a list of another length would stop a debug build before the symbols are
        // checked.
        EXPECT_EQ(errorOf([&] { convert(u"word"_s, c.symbols, QStringList(c.symbols.size(), u"w"_s)); }), c.error);
    }
}

// The outcome depends on the build. With QT_NO_DEBUG a list of the wrong length is ignored;
// otherwise the call must end the process, so both halves need a run in their own build type.
TEST(ArpabetToIpa, LettersOfTheWrongLengthCountAsNone)
{
#ifdef QT_NO_DEBUG
    // Four symbols against two pieces and then none. Both must give ˈɔːɹ, the result without
    // letters, and not the ˈoːɹ that the full pieces of "force" select. A list that is present but
    // empty therefore counts as a wrong length too.
    const QStringList arpa = symbols(u"F AO1 R S"_s);
    EXPECT_EQ(show(convert(u"force"_s, arpa, QStringList{u"f"_s, u"o"_s})), u"f ˈɔːɹ s"_s);
    EXPECT_EQ(show(convert(u"force"_s, arpa, QStringList())), u"f ˈɔːɹ s"_s);
#else
    // The death check runs the call in a child process, so the test program itself survives it.
    EXPECT_DEATH(convert(u"force"_s, symbols(u"F AO1 R S"_s), QStringList{u"f"_s}), "");
#endif
}

// fromText() takes phones that are already IPA, parted by white space, and either returns them
// with their stress or throws for the first token it can't accept.
TEST(ArpabetToIpa, ReadsWrittenPhones)
{
    struct Case
    {
        const char *name;
        QString text;
        QString result; // shown phones, or the error text
    };
    // One stress mark is cut from a token and the rest must be a phone, which explains the quoted
    // texts: a lone mark leaves '', a doubled one leaves 'ˈɛ', and ˈt is reported as 't'. Nothing
    // is normalised, so ASCII g is not the IPA ɡ. U+001C and the no-break space separate phones,
    // but the zero-width space does not and stays inside the token.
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
        // Holds either the shown phones or the error text, so one comparison serves both kinds of
        // row.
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
    // An empty list is not ARPAbet, although convert() accepts one and returns no phones.
    EXPECT_FALSE(isArpabet({}));
    EXPECT_TRUE(isArpabet({u"K"_s, u"AE1"_s, u"T"_s}));
    // A vowel needs its stress digit here: AE without one makes the whole list fail.
    EXPECT_FALSE(isArpabet({u"K"_s, u"AE"_s, u"T"_s}));

    // The normaliser's test and this set must be one: every symbol of the set,
    // and every near miss around it, answers alike.
    EXPECT_EQ(arpabet().size(), 69);
    // The 15 vowels with three stress digits each make 45, and 24 bare consonants bring the set to
    // 69.
    EXPECT_EQ(arpaVowels().size(), 15);
    QStringList probes;
    // The 24 consonants come first; H, X, AX and the empty text are near misses that must stay
    // outside the set.
    const QStringList bases = {u"B"_s, u"CH"_s, u"D"_s, u"DH"_s, u"F"_s, u"G"_s, u"HH"_s, u"JH"_s,
                               u"K"_s, u"L"_s, u"M"_s, u"N"_s, u"NG"_s, u"P"_s, u"R"_s, u"S"_s,
                               u"SH"_s, u"T"_s, u"TH"_s, u"V"_s, u"W"_s, u"Y"_s, u"Z"_s, u"ZH"_s,
                               u"H"_s, u"X"_s, u"AX"_s, u""_s};
    for (const QString &b : bases + arpaVowels()) {
        // The digits 0 to 2 complete a vowel, while 3, 12 and a trailing blank must not. Each base
        // is also tried in lower case, so the 43 bases give 602 probes.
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
    // No member is probed twice, so reaching 69 proves that the probes covered the whole set and
    // the comparison above missed none of it.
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
    // The steps build on each other: the last primary wins, earlier ones become secondary, and a
    // secondary whose neighbouring vowel is the primary drops. In ˈæ ˈɔː the first vowel is
    // demoted and then loses its mark, but in ˈæ t ə ˈɔː the ə between them saves it. Consonants
    // do not count as distance, so three t's change nothing.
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
