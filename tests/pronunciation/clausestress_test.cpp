// Stress, linking and spoken words of whole clauses.
#include "support.h"

#include "pronunciation/clausestress.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::pronunciation;
using tolvi::pronunciation::test::ph;
using tolvi::pronunciation::test::show;

namespace {

// A null final form becomes no value, meaning that the unit has no other pronunciation for the end
// of a clause. The defaults describe a content word that is not joined to the one before.
Unit unit(const QString &text, const QString &phones, const QString &wordClass = u"c"_s,
          const QString &finalForm = QString(), bool joined = false)
{
    return Unit(text, ph(phones), wordClass, finalForm.isNull() ? std::nullopt : std::optional(ph(finalForm)),
                joined);
}

// Builds a word written with a hyphen before it, which groups() must put in the same group as its
// predecessor.
Unit joinedUnit(const QString &text, const QString &phones)
{
    return unit(text, phones, u"c"_s, QString(), true);
}

} // namespace

TEST(ClauseStress, StressesLinksAndGroupsClauses)
{
    struct Case
    {
        const char *name;
        QList<Unit> units;
        // Text and class never change, so only the phones and their grouping are written here.
        QString spoken; // groups joined by " | "
    };
    // Rows come in pairs that differ in position or neighbour, since both decide the outcome. A
    // "u" unit loses its stress among content words but regains it when it stands alone. "uf" is
    // stripped in the middle and takes its final form at the end. Linking looks only at the next
    // unit: "far" splits into ɑː ɹ before "away" but stays whole before "and", and a unit without
    // phones blocks the link, so "the" keeps its ə before "x" even though "apple" follows.
    const Case cases[] = {
        {"the apple", {unit(u"the"_s, u"ð ə"_s, u"u"_s), unit(u"apple"_s, u"ˈæ p əl"_s)}, u"ð ɪ | ˈæ p əl"_s},
        {"to eat", {unit(u"to"_s, u"t ə"_s, u"u"_s), unit(u"eat"_s, u"ˈiː t"_s)}, u"t ʊ | ˈiː t"_s},
        {"the before and still links",
         {unit(u"the"_s, u"ð ə"_s, u"u"_s), unit(u"and"_s, u"ə n d"_s, u"u"_s)}, u"ð ɪ | ˈə n d"_s},
        {"far away", {unit(u"far"_s, u"f ˈɑːɹ"_s), unit(u"away"_s, u"ə w ˈeɪ"_s)}, u"f ˈɑː ɹ | ə w ˈeɪ"_s},
        {"far and near",
         {unit(u"far"_s, u"f ˈɑːɹ"_s), unit(u"and"_s, u"ə n d"_s, u"u"_s), unit(u"near"_s, u"n ˈɪɹ"_s)},
         u"f ˈɑːɹ | ə n d | n ˈɪɹ"_s},
        {"no linking before or nor if",
         {unit(u"more"_s, u"m ˈɔːɹ"_s), unit(u"or"_s, u"ɔːɹ"_s, u"u"_s), unit(u"if"_s, u"ɪ f"_s, u"u"_s),
          unit(u"less"_s, u"l ˈɛ s"_s)},
         u"m ˈɔːɹ | ɔːɹ | ɪ f | l ˈɛ s"_s},
        {"ɚ before a vowel gains ɹ", {unit(u"water"_s, u"w ˈɔː ɾ ɚ"_s), unit(u"is"_s, u"ɪ z"_s, u"u"_s)},
         u"w ˈɔː ɾ ɚ ɹ | ɪ z"_s},
        {"ɜː gains ɹ, aɪɚ before a consonant stays",
         {unit(u"fire"_s, u"f ˈaɪɚ"_s), unit(u"stir"_s, u"s t ˈɜː"_s), unit(u"it"_s, u"ɪ t"_s, u"u"_s)},
         u"f ˈaɪɚ | s t ˈɜː ɹ | ɪ t"_s},
        {"it is", {unit(u"it"_s, u"ˈɪ t"_s), unit(u"is"_s, u"ˈɪ z"_s)}, u"ˈɪ ɾ | ˈɪ z"_s},
        {"at all as two words", {unit(u"at"_s, u"æ t"_s, u"u"_s), unit(u"all"_s, u"ˈɔː l"_s)},
         u"æ ɾ | ˈɔː l"_s},
        {"at all as one phrase unit", {unit(u"at all"_s, u"æ t ˈɔː l"_s, u"p"_s), unit(u"over"_s, u"ˈoʊ v ɚ"_s)},
         u"æ t ˈɔː l | ˈoʊ v ɚ"_s},
        {"a phrase ending in at is not at",
         {unit(u"look at"_s, u"l ˈʊ k æ t"_s, u"p"_s), unit(u"all"_s, u"ˈɔː l"_s)}, u"l ˈʊ k æ t | ˈɔː l"_s},
        {"no flap of a one-phone t", {unit(u"at"_s, u"t"_s, u"u"_s), unit(u"all"_s, u"ˈɔː l"_s)},
         u"t | ˈɔː l"_s},
        {"u alone gets its stress back", {unit(u"of"_s, u"ˈʌ v"_s, u"u"_s)}, u"ˈʌ v"_s},
        {"u among content words is stripped",
         {unit(u"cup"_s, u"k ˈʌ p"_s), unit(u"of"_s, u"ˈʌ v"_s, u"u"_s), unit(u"tea"_s, u"t ˈiː"_s)},
         u"k ˈʌ p | ʌ v | t ˈiː"_s},
        {"uf in the middle is stripped", {unit(u"up"_s, u"ˈʌ p"_s, u"uf"_s), unit(u"there"_s, u"ð ˈɛɹ"_s)},
         u"ʌ p | ð ˈɛɹ"_s},
        {"uf at the end takes its final form",
         {unit(u"go"_s, u"ɡ ˈoʊ"_s), unit(u"for"_s, u"f ɚ"_s, u"uf"_s, u"f ˈɔːɹ"_s)}, u"ɡ ˈoʊ | f ˈɔːɹ"_s},
        {"ur at the end takes its final form",
         {unit(u"saw"_s, u"s ˈɔː"_s), unit(u"him"_s, u"h ɪ m"_s, u"ur"_s, u"h ˈɪ m"_s)},
         u"s ˈɔː | h ˈɪ m"_s},
        {"ur before a primary is stripped",
         {unit(u"him"_s, u"h ˌɪ m"_s, u"ur"_s, u"h ˈɪ m"_s), unit(u"now"_s, u"n ˈaʊ"_s)}, u"h ɪ m | n ˈaʊ"_s},
        {"s before a primary stays", {unit(u"some"_s, u"s ˌʌ m"_s, u"s"_s), unit(u"tea"_s, u"t ˈiː"_s)},
         u"s ˌʌ m | t ˈiː"_s},
        {"s without a primary after it is promoted",
         {unit(u"tea"_s, u"t ˈiː"_s), unit(u"some"_s, u"s ˌʌ m"_s, u"s"_s)}, u"t ˈiː | s ˈʌ m"_s},
        {"si first before a primary stays",
         {unit(u"so"_s, u"s ˌoʊ"_s, u"si"_s), unit(u"go"_s, u"ɡ ˈoʊ"_s)}, u"s ˌoʊ | ɡ ˈoʊ"_s},
        {"si elsewhere before a primary is stripped",
         {unit(u"go"_s, u"ɡ ˈoʊ"_s), unit(u"so"_s, u"s ˌoʊ"_s, u"si"_s), unit(u"far"_s, u"f ˈɑːɹ"_s)},
         u"ɡ ˈoʊ | s oʊ | f ˈɑːɹ"_s},
        {"si without a primary after it takes its final form",
         {unit(u"go"_s, u"ɡ ˈoʊ"_s), unit(u"so"_s, u"s ˌoʊ"_s, u"si"_s, u"s ˈoʊ"_s)}, u"ɡ ˈoʊ | s ˈoʊ"_s},
        {"pf in the middle stays",
         {unit(u"each"_s, u"ˌiː tʃ"_s, u"pf"_s, u"ˈiː tʃ"_s), unit(u"day"_s, u"d ˈeɪ"_s)},
         u"ˌiː tʃ | d ˈeɪ"_s},
        {"pf at the end takes its final form",
         {unit(u"day"_s, u"d ˈeɪ"_s), unit(u"each"_s, u"ˌiː tʃ"_s, u"pf"_s, u"ˈiː tʃ"_s)},
         u"d ˈeɪ | ˈiː tʃ"_s},
        {"ss and p stay as written",
         {unit(u"one"_s, u"w ʌ n"_s, u"ss"_s), unit(u"B"_s, u"b ˌiː"_s, u"p"_s), unit(u"day"_s, u"d ˈeɪ"_s)},
         u"w ʌ n | b ˌiː | d ˈeɪ"_s},
        {"no stress anywhere: the last unit with a vowel is promoted",
         {unit(u"of"_s, u"ʌ v"_s, u"u"_s), unit(u"a"_s, u"ˌə"_s, u"u"_s), unit(u"hm"_s, u"h m"_s, u"ss"_s)},
         u"ʌ v | ˈə | h m"_s},
        {"a secondary anywhere stops the promotion", {unit(u"one"_s, u"w ˌʌ n"_s, u"ss"_s)}, u"w ˌʌ n"_s},
        {"no vowel anywhere", {unit(u"hm"_s, u"h m"_s, u"u"_s)}, u"h m"_s},
        {"a hyphen-joined word joins the group before",
         {unit(u"well"_s, u"w ˈɛ l"_s), joinedUnit(u"known"_s, u"n ˈoʊ n"_s)}, u"w ˈɛ l n ˈoʊ n"_s},
        {"a joined first word starts its own group",
         {joinedUnit(u"known"_s, u"n ˈoʊ n"_s), unit(u"well"_s, u"w ˈɛ l"_s)}, u"n ˈoʊ n | w ˈɛ l"_s},
        {"a unit without phones leaves no group and no link",
         {unit(u"the"_s, u"ð ə"_s, u"u"_s), unit(u"x"_s, QString()), unit(u"apple"_s, u"ˈæ p əl"_s)},
         u"ð ə | ˈæ p əl"_s},
        {"no units", {}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both steps change the units in place and the cases are const, so they work on a copy.
        // The untouched originals serve for the comparison below.
        QList<Unit> units = c.units;
        // Stress has to come first, because it may replace the phones of a unit with its final
        // form, and linking must see the phones that will be spoken.
        stressClause(units);
        joinClause(units);
        // A joined unit adds no bar, so "well" and "known" show as one group. A unit without
        // phones leaves no empty group behind.
        EXPECT_EQ(show(groups(units)), c.spoken);
        for (qsizetype i = 0; i < units.size(); ++i) {
            // Text and word class must survive both steps unchanged; only phones may differ from
            // the input.
            EXPECT_EQ(units[i].text(), c.units[i].text());
            EXPECT_EQ(units[i].wordClass(), c.units[i].wordClass());
        }
    }
}

// promote() works on the phones of a single unit and gives at most one vowel a primary.
TEST(ClauseStress, PromotesOneVowel)
{
    struct Case
    {
        const char *name;
        QString in;
        QString out;
    };
    // The choice goes in order: an existing primary leaves everything as it is, otherwise the last
    // secondary is raised, otherwise the first vowel. In ˌæ ɪ ˌoʊ t only oʊ rises, and æ keeps its
    // secondary. In t æ ɪ nothing is marked, so æ is taken and not ɪ. Syllabic n̩ counts as a
    // vowel and can carry the stress.
    const Case cases[] = {
        {"a primary stays", u"ˌæ ˈɪ ˌoʊ"_s, u"ˌæ ˈɪ ˌoʊ"_s},
        {"the last secondary", u"ˌæ ɪ ˌoʊ t"_s, u"ˌæ ɪ ˈoʊ t"_s},
        {"else the first vowel", u"t æ ɪ"_s, u"t ˈæ ɪ"_s},
        {"syllabic n is a vowel", u"t n̩"_s, u"t ˈn̩"_s},
        {"no vowel", u"t k"_s, u"t k"_s},
        {"empty", QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Phones without a vowel, and an empty list, must come back unchanged, so callers need no
        // check of their own.
        EXPECT_EQ(show(promote(ph(c.in))), c.out);
    }
}
