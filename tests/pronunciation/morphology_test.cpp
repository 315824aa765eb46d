// Morphology over a small table of known stems: inflections, endings,
// prefixes, spelling variants and compounds, and the joins at the seam.
#include "support.h"

#include "pronunciation/morphology.h"
#include "pronunciation/symbols.h"

#include <QElapsedTimer>
#include <QHash>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::pronunciation;
using tolvi::pronunciation::test::ph;
using tolvi::pronunciation::test::show;

namespace {

// Known stems; every lookup is counted so that tests can see what was tried.
struct Stems
{
    // The entries "abu", "gla" and "axi" are there for the words that must not count as plurals:
    // stripping s from "abus" or "axis", or twice from "glass", would reach them and give a wrong
    // result instead of none.
    QHash<QString, QString> known = {
        {u"cat"_s, u"k ˈæ t"_s},          {u"box"_s, u"b ˈɑː k s"_s},      {u"wolf"_s, u"w ˈʊ l f"_s},
        {u"hope"_s, u"h ˈoʊ p"_s},        {u"hop"_s, u"h ˈɑː p"_s},        {u"stop"_s, u"s t ˈɑː p"_s},
        {u"get"_s, u"ɡ ˈɛ t"_s},          {u"happy"_s, u"h ˈæ p i"_s},     {u"try"_s, u"t ɹ ˈaɪ"_s},
        {u"color"_s, u"k ˈʌ l ɚ"_s},      {u"center"_s, u"s ˈɛ n t ɚ"_s},  {u"kind"_s, u"k ˈaɪ n d"_s},
        {u"able"_s, u"ˈeɪ b əl"_s},       {u"cook"_s, u"k ˈʊ k"_s},        {u"school"_s, u"s k ˈuː l"_s},
        {u"house"_s, u"h ˈaʊ s"_s},       {u"boat"_s, u"b ˈoʊ t"_s},       {u"rain"_s, u"ɹ ˈeɪ n"_s},
        {u"coat"_s, u"k ˈoʊ t"_s},        {u"knife"_s, u"n ˈaɪ f"_s},      {u"glove"_s, u"ɡ l ˈʌ v"_s},
        {u"bus"_s, u"b ˈʌ s"_s},          {u"read"_s, u"ɹ ˈiː d"_s},       {u"gentle"_s, u"dʒ ˈɛ n t əl"_s},
        {u"bird"_s, u"b ˈɜː d"_s},        {u"friend"_s, u"f ɹ ˈɛ n d"_s},  {u"dark"_s, u"d ˈɑːɹ k"_s},
        {u"pass"_s, u"p ˈæ s"_s},         {u"fair"_s, u"f ˈɛɹ"_s},         {u"tattoo"_s, u"t æ t ˈuː"_s},
        {u"abu"_s, u"ˈæ b uː"_s},         {u"gla"_s, u"ɡ l ˈɑː"_s},        {u"axi"_s, u"ˈæ k s i"_s},
        // Parts of compounds with two possible splits.
        {u"abcd"_s, u"ˈæ"_s},             {u"abcde"_s, u"ˈeɪ"_s},          {u"efghi"_s, u"ˈɪ"_s},
        {u"fghi"_s, u"ˈɔɪ"_s},            {u"efghij"_s, u"ˈɛ"_s},          {u"fghij"_s, u"ˈaʊ"_s},
    };
    // Mutable because lookup() is const, yet the function it returns has to record each word.
    // Misses are recorded as well as hits, in the order they were asked.
    mutable QStringList asked;

    // The returned function keeps a pointer to this object, so it must not outlive it. It reads
    // the live table, which is why stems that a test inserts or removes later take effect at once.
    Lookup lookup() const
    {
        return [this](const QString &w) -> std::optional<Phones> {
            asked.append(w);
            if (const auto found = known.constFind(w); found != known.constEnd())
                return ph(*found);
            return std::nullopt;
        };
    }
};

} // namespace

// Runs derive() on whole words, so each case covers the choice of rule, the stem lookup and the
// join together. For "getting", the stem "gett" is unknown, undoubling finds "get", and its t
// becomes a flap before the unstressed vowel of the ending.
TEST(Morphology, DerivesWordsFromKnownStems)
{
    struct Case
    {
        const char *name;
        QString word;
        // show() writes a missing result as "none", so found and unfound words share one column of
        // expected text.
        QString phones; // "none" for no value
    };
    // Two cases fix how a compound is split. "abcdefghij" can be abcd + efghij (4 and 6 letters)
    // or abcde + fghij (5 and 5), and the even split wins. "abcdefghi" can be 4 and 5 or 5 and 4,
    // equally uneven, and the shorter first part wins. In each compound the main stress of the
    // second part drops to secondary.
    const Case cases[] = {
        {"plural", u"cats"_s, u"k ˈæ t s"_s},
        {"possessive", u"cat's"_s, u"k ˈæ t s"_s},
        {"plural possessive", u"cats'"_s, u"k ˈæ t s"_s},
        {"es after x", u"boxes"_s, u"b ˈɑː k s ᵻ z"_s},
        {"ves from f", u"wolves"_s, u"w ˈʊ l v z"_s},
        {"ves from fe", u"knives"_s, u"n ˈaɪ v z"_s},
        {"ves without an f stem falls through to plain s", u"gloves"_s, u"ɡ l ˈʌ v z"_s},
        {"ies", u"tries"_s, u"t ɹ ˈaɪ z"_s},
        {"ied", u"tried"_s, u"t ɹ ˈaɪ d"_s},
        {"hope before hop", u"hoped"_s, u"h ˈoʊ p t"_s},
        {"undoubled", u"stopped"_s, u"s t ˈɑː p t"_s},
        {"past after d", u"readed"_s, u"ɹ ˈiː d ᵻ d"_s},
        {"flap before ing", u"getting"_s, u"ɡ ˈɛ ɾ ɪ ŋ"_s},
        {"ness after happi", u"happiness"_s, u"h ˈæ p ɪ n ə s"_s},
        {"unstressed prefix before a stressed stem", u"unhappy"_s, u"ʌ n h ˈæ p i"_s},
        {"ily", u"happily"_s, u"h ˈæ p ɪ l i"_s},
        {"bly tries the word plus le", u"ably"_s, u"ˈeɪ b əl i"_s},
        {"tly through the ending y and a stem in e", u"gently"_s, u"dʒ ˈɛ n t əl i"_s},
        {"ly", u"kindly"_s, u"k ˈaɪ n d l i"_s},
        {"ending with a consonant", u"kindness"_s, u"k ˈaɪ n d n ə s"_s},
        {"ending with a stressed vowel", u"friendship"_s, u"f ɹ ˈɛ n d ʃ ˌɪ p"_s},
        {"linking r before an ending", u"fairer"_s, u"f ˈɛ ɹ ɚ"_s},
        {"no linking r inside the stem", u"darker"_s, u"d ˈɑːɹ k ɚ"_s},
        {"y after a consonant letter", u"birdy"_s, u"b ˈɜː d i"_s},
        {"prefix before a stem with an unstressed first vowel", u"untattoo"_s, u"ˌʌ n t æ t ˈuː"_s},
        {"ŋ at the seam of a prefix", u"uncolor"_s, u"ʌ ŋ k ˈʌ l ɚ"_s},
        {"re before a stressed stem", u"recook"_s, u"ɹ ᵻ k ˈʊ k"_s},
        {"spelling variant", u"colour"_s, u"k ˈʌ l ɚ"_s},
        {"tre for ter", u"centre"_s, u"s ˈɛ n t ɚ"_s},
        {"nested: a plural over a variant", u"colours"_s, u"k ˈʌ l ɚ z"_s},
        {"compound", u"schoolhouse"_s, u"s k ˈuː l h ˌaʊ s"_s},
        {"compound of two four-letter parts", u"rainboat"_s, u"ɹ ˈeɪ n b ˌoʊ t"_s},
        {"the more even compound split", u"abcdefghij"_s, u"ˈeɪ ˌaʊ"_s},
        {"equally even: the shorter first part", u"abcdefghi"_s, u"ˈæ ˌɪ"_s},
        {"unknown stem", u"zorbles"_s, u"none"_s},
        {"ss is no plural", u"glass"_s, u"none"_s},
        {"us is no plural", u"abus"_s, u"none"_s},
        {"is is no plural", u"axis"_s, u"none"_s},
        {"plural of a stem in ss", u"passes"_s, u"p ˈæ s ᵻ z"_s},
        {"empty", QString(), u"none"_s},
        {"apostrophe s alone", u"'s"_s, u"none"_s},
    };
    Stems stems;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show(derive(c.word, stems.lookup(), stems.lookup())), c.phones);
    }
}

TEST(Morphology, KeepsToItsLimits)
{
    Stems stems;
    const auto derived = [&](const QString &w) { return show(derive(w, stems.lookup(), stems.lookup())); };

    // The possessive decides alone: its stem "flavour" is unknown, so nothing
    // comes back, although the spelling variant would find "flavor's".
    stems.known.insert(u"flavor's"_s, u"f l ˈeɪ v ɚ z"_s);
    EXPECT_EQ(derived(u"flavour's"_s), u"none"_s);
    // Only "flavor's" was added, not "flavor", so the respelled stem is unknown too and the
    // possessive above has nothing to build on.
    EXPECT_EQ(derived(u"flavour"_s), u"none"_s);

    // Four letters never take the five-letter rules: none of their stems is
    // even asked for.
    struct Short
    {
        QString word;
        QString stem; // what the five-letter rule would look up
    };
    // Each pair is a four-letter word and the stem its ending would lead to, such as "ties" to
    // "ty" when ies is replaced by y.
    const Short shortWords[] = {
        {u"ties"_s, u"ty"_s}, {u"aves"_s, u"af"_s}, {u"aied"_s, u"ay"_s}, {u"xing"_s, u"xe"_s}, {u"aily"_s, u"ay"_s},
    };
    for (const Short &w : shortWords) {
        SCOPED_TRACE(w.word.toStdString());
        // The record is emptied before each derivation, so that a stem asked for by an earlier
        // word cannot decide the check.
        stems.asked.clear();
        derive(w.word, stems.lookup(), stems.lookup());
        EXPECT_FALSE(stems.asked.contains(w.stem)) << stems.asked.join(u' ').toStdString();
        stems.asked.clear();
        // One letter more and the rule looks its stem up.
        derive(w.word.left(1) + w.word, stems.lookup(), stems.lookup());
        // The first letter is doubled in both the word and the stem: "tties" has five letters and
        // must ask for "tty". This shows that the length alone held the rule back above.
        EXPECT_TRUE(stems.asked.contains(w.word.left(1) + w.stem)) << stems.asked.join(u' ').toStdString();
    }

    // No ending is taken with fewer than three letters before it.
    stems.known.insert(u"ki"_s, u"k ˈiː"_s);
    EXPECT_EQ(derived(u"kiness"_s), u"none"_s);
    stems.known.insert(u"kin"_s, u"k ˈɪ n"_s);
    // Three letters before the ending are enough. The n of the stem and the n of the ending both
    // stay; the join does not merge them.
    EXPECT_EQ(derived(u"kinness"_s), u"k ˈɪ n n ə s"_s);

    // No compound under eight letters, and none inside a nested derivation.
    stems.known.insert(u"bath"_s, u"b ˈæ θ"_s);
    stems.known.insert(u"tub"_s, u"t ˈʌ b"_s);
    stems.known.insert(u"tubs"_s, u"t ˈʌ b z"_s);
    // Seven letters, so no split is tried although both "bath" and "tub" are known.
    EXPECT_EQ(derived(u"bathtub"_s), u"none"_s);
    EXPECT_EQ(derived(u"bathtubs"_s), u"b ˈæ θ t ˌʌ b z"_s); // bath + tubs, not (bath + tub) + s
    stems.known.remove(u"tubs"_s);
    // Without "tubs" in the table both routes are closed: a compound part has to be known itself
    // and is not derived from "tub", and stripping the s leaves "bathtub", which would need a
    // compound inside a nested derivation.
    EXPECT_EQ(derived(u"bathtubs"_s), u"none"_s);
    // Fails for the same reason, while the singular on the next line succeeds at the outermost
    // level.
    EXPECT_EQ(derived(u"schoolhouses"_s), u"none"_s);
    EXPECT_EQ(derived(u"schoolhouse"_s), u"s k ˈuː l h ˌaʊ s"_s);
    // The last argument is the nesting depth. Starting at 1 makes derive() treat the word as
    // already nested, so the compound it found a line above is refused.
    EXPECT_EQ(show(derive(u"schoolhouse"_s, stems.lookup(), stems.lookup(), 1)), u"none"_s);
}

TEST(Morphology, StaysWithinThreeLevels)
{
    // Each level peels one "ness"; only three levels may nest.
    Stems stems;
    stems.known.insert(u"abc"_s, u"ˈæ b k"_s);
    const auto derived = [&](const QString &w) { return show(derive(w, stems.lookup(), stems.lookup())); };
    EXPECT_EQ(derived(u"abcness"_s), u"ˈæ b k n ə s"_s);
    EXPECT_EQ(derived(u"abcnessness"_s), u"ˈæ b k n ə s n ə s"_s);
    EXPECT_EQ(derived(u"abcnessnessness"_s), u"ˈæ b k n ə s n ə s n ə s"_s);
    // The fourth "ness" would need a fourth level, so the whole word gives nothing rather than a
    // partial result.
    EXPECT_EQ(derived(u"abcnessnessnessness"_s), u"none"_s);

    // Hostile words end quickly.
    QElapsedTimer timer;
    timer.start();
    // Strings together endings and pieces such as "our" and "tre", which the spelling variants
    // rewrite, so that many rules have something to try. The 27 letters repeated 185 times make
    // 4995.
    const QString crafted = u"isationourtremmelledaeenqui"_s.repeated(185);
    // The last two words are made of surrogates, first 40 unpaired ones and then one proper pair,
    // to check that cutting a word by code units gets through them.
    for (const QString &w : {u"a"_s.repeated(5000), crafted, crafted + u"nesses"_s,
                             QString(QChar(0xD800)).repeated(40) + u"ness"_s, u"\U0001D400ness"_s}) {
        // The result is ignored; what counts is that each call returns, and that all five together
        // stay under the time limit below.
        derive(w, stems.lookup(), stems.lookup());
    }
    EXPECT_LT(timer.elapsed(), 3000);
}

TEST(Morphology, JoinsAtTheSeam)
{
    struct Case
    {
        const char *name;
        QString left;
        QString right;
        QString joined;
    };
    // Most rules appear next to a case where they stop. A t flaps after a vowel or ɹ and before an
    // unstressed vowel, but not before ə n, a stressed vowel or after n. The single phone ɪɹ is
    // split in two before a vowel, while ʊɹ stays whole and gains a separate ɹ. A final i becomes
    // ɪ before n or ɚ, but not before ɪ or s.
    const Case cases[] = {
        {"ɪɹ before a vowel", u"d ˈɪɹ"_s, u"ɪ ŋ"_s, u"d ˈɪ ɹ ɪ ŋ"_s},
        {"ɑːɹ before a vowel", u"k ˈɑːɹ"_s, u"ɚ"_s, u"k ˈɑː ɹ ɚ"_s},
        {"ɚ before a vowel gains ɹ", u"k ˈʌ l ɚ"_s, u"ɪ ŋ"_s, u"k ˈʌ l ɚ ɹ ɪ ŋ"_s},
        {"ʊɹ before a vowel gains ɹ", u"t ˈʊɹ"_s, u"ɪ s t"_s, u"t ˈʊɹ ɹ ɪ s t"_s},
        {"t after a vowel before unstressed ə n stays", u"ɡ ˈɛ t"_s, u"ə n"_s, u"ɡ ˈɛ t ə n"_s},
        {"t after a vowel flaps", u"ɡ ˈɛ t"_s, u"ɚ"_s, u"ɡ ˈɛ ɾ ɚ"_s},
        {"t after ɹ flaps", u"s ˈɔː ɹ t"_s, u"ɪ ŋ"_s, u"s ˈɔː ɹ ɾ ɪ ŋ"_s},
        {"t before a stressed vowel stays", u"ɡ ˈɛ t"_s, u"ˈaʊ t"_s, u"ɡ ˈɛ t ˈaʊ t"_s},
        {"t after a consonant stays", u"s ˈɪ n t"_s, u"ɪ ŋ"_s, u"s ˈɪ n t ɪ ŋ"_s},
        {"i before ɪ stays", u"h ˈæ p i"_s, u"ɪ ŋ"_s, u"h ˈæ p i ɪ ŋ"_s},
        {"i before another vowel", u"h ˈæ p i"_s, u"ɚ"_s, u"h ˈæ p ɪ ɚ"_s},
        {"i before n", u"h ˈæ p i"_s, u"n ə s"_s, u"h ˈæ p ɪ n ə s"_s},
        {"i before s stays", u"h ˈæ p i"_s, u"s"_s, u"h ˈæ p i s"_s},
        {"n before k", u"ˈɪ n"_s, u"k ʌ m"_s, u"ˈɪ ŋ k ʌ m"_s},
        {"n before ɡ", u"ˈɪ n"_s, u"ɡ oʊ"_s, u"ˈɪ ŋ ɡ oʊ"_s},
        {"empty left", QString(), u"ɚ"_s, u"ɚ"_s},
        {"empty right", u"ɡ ˈɛ t"_s, QString(), u"ɡ ˈɛ t"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show(join(ph(c.left), ph(c.right))), c.joined);
    }
    // Here the second part carries two stresses: its main one becomes secondary, and the one that
    // was already secondary stays as it is.
    EXPECT_EQ(show(compound(ph(u"s k ˈuː l"_s), ph(u"h ˈaʊ s ˌɪ z"_s))), u"s k ˈuː l h ˌaʊ s ˌɪ z"_s);
}

TEST(Morphology, AddsSuffixes)
{
    struct Case
    {
        const char *name;
        // A plain function pointer, so that plural, past and adverb can share one table.
        Phones (*op)(const Phones &);
        QString in;
        QString out;
    };
    // The last phone picks the form. The plural adds ᵻ z after a sibilant, s after other voiceless
    // sounds and z elsewhere; the past adds ᵻ d after t, d or a flap, t after other voiceless
    // sounds and d elsewhere. The adverb adds only i after l or əl, so the l is not doubled.
    const Case cases[] = {
        {"plural after a sibilant", plural, u"b ˈʌ s"_s, u"b ˈʌ s ᵻ z"_s},
        {"plural after dʒ", plural, u"dʒ ˈʌ dʒ"_s, u"dʒ ˈʌ dʒ ᵻ z"_s},
        {"plural after a voiceless stop", plural, u"k ˈæ t"_s, u"k ˈæ t s"_s},
        {"plural after a glottal stop", plural, u"b ˈʌ ʔ"_s, u"b ˈʌ ʔ s"_s},
        {"plural after a vowel", plural, u"t ɹ ˈaɪ"_s, u"t ɹ ˈaɪ z"_s},
        {"plural after ɚ", plural, u"k ˈʌ l ɚ"_s, u"k ˈʌ l ɚ z"_s},
        {"past after t", past, u"w ˈɔ n t"_s, u"w ˈɔ n t ᵻ d"_s},
        {"past after a flap", past, u"ɡ ˈɛ ɾ"_s, u"ɡ ˈɛ ɾ ᵻ d"_s},
        {"past after a voiceless consonant", past, u"h ˈoʊ p"_s, u"h ˈoʊ p t"_s},
        {"past after tʃ", past, u"w ˈɑː tʃ"_s, u"w ˈɑː tʃ t"_s},
        {"past after a voiced consonant", past, u"h ˈʌ ɡ"_s, u"h ˈʌ ɡ d"_s},
        {"past after a vowel", past, u"t ɹ ˈaɪ"_s, u"t ɹ ˈaɪ d"_s},
        {"adverb after əl", adverb, u"dʒ ˈɛ n t əl"_s, u"dʒ ˈɛ n t əl i"_s},
        {"adverb after l", adverb, u"f ˈʊ l"_s, u"f ˈʊ l i"_s},
        {"adverb after a vowel", adverb, u"h ˈæ p i"_s, u"h ˈæ p ɪ l i"_s},
        {"adverb after a consonant", adverb, u"k ˈaɪ n d"_s, u"k ˈaɪ n d l i"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show(c.op(ph(c.in))), c.out);
    }
#ifdef QT_NO_DEBUG
    // An empty stem breaks a precondition that is asserted only in debug builds. With QT_NO_DEBUG
    // set, Qt compiles its assertions out and the functions return empty phones instead.
    EXPECT_TRUE(plural({}).isEmpty());
    EXPECT_TRUE(past({}).isEmpty());
    EXPECT_TRUE(adverb({}).isEmpty());
#else
    // With assertions active the call ends the process, so it runs as a death test, which keeps
    // this test program alive.
    EXPECT_DEATH(plural({}), "");
#endif
}

TEST(Morphology, WritesOnlyInventoryPhones)
{
    // Every phone a join or suffix can write has a model id.
    for (const QString &a : phoneSet()) {
        for (const QString &b : phoneSet()) {
            // Both stress values are needed because the join rules differ before stressed and
            // unstressed vowels.
            for (int sb : {0, 1}) {
                // The k in front gives the left side a second phone, for rules that look one phone
                // further back than the seam.
                const Phones out = join({Ph{u"k"_s, 0}, Ph{a, 1}}, {Ph{b, sb}});
                for (const Ph &p : out)
                    ASSERT_TRUE(symbolToId().contains(p.phone)) << a.toStdString() << "+" << b.toStdString();
            }
        }
        // Each suffix gets every phone as a one-phone stem, so the result depends on that last
        // phone alone.
        for (auto op : {plural, past, adverb})
            for (const Ph &p : op({Ph{a, 0}}))
                ASSERT_TRUE(symbolToId().contains(p.phone)) << a.toStdString();
    }
}

TEST(Morphology, ListsStemCandidatesInOrder)
{
    struct Case
    {
        const char *name;
        QString stem;
        QStringList candidates;
    };
    // Order matters because the first known candidate wins: "hoped" leaves "hop", and asking for
    // "hope" first gives the right vowel. A stem with one vowel letter and one final consonant, th
    // counting as one, tries the added e first; "hoop" tries it last. An empty stem gives a list
    // holding one empty string, not an empty list.
    const Case cases[] = {
        {"short stem: e first", u"hop"_s, {u"hope"_s, u"hop"_s}},
        {"long stem: e last", u"hoop"_s, {u"hoop"_s, u"hoope"_s}},
        {"th counts as short", u"bath"_s, {u"bathe"_s, u"bath"_s}},
        {"doubled consonant", u"stopp"_s, {u"stopp"_s, u"stop"_s, u"stoppe"_s}},
        {"u gains e", u"argu"_s, {u"argu"_s, u"argue"_s}},
        {"i becomes y", u"happi"_s, {u"happi"_s, u"happy"_s}},
        {"a vowel ending keeps one", u"tea"_s, {u"tea"_s}},
        {"two letters", u"ii"_s, {u"ii"_s}},
        {"empty", QString(), {QString()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Compares whole lists, so an extra candidate or a changed order fails as well as a
        // missing one.
        EXPECT_EQ(_stems(c.stem), c.candidates);
    }
}
