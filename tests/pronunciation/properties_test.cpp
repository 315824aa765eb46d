// Properties over seeded random input: conversion, stress settling and
// tokenizing never break their promises.
#include "support.h"

#include "pronunciation/aligner.h"
#include "pronunciation/arpabet.h"
#include "pronunciation/symbols.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::pronunciation;
using tolvi::pronunciation::test::show;

namespace {

// Plausible spellings per symbol, so that generated words reach the rules
// that read letters (r after vowels, "e" prefixes, "ou", doubled letters).
const QHash<QString, QStringList> &spellings()
{
    // Keys are bases without stress digits, and the test looks them up through arpaBase, so AH0
    // and AH1 share a row. Each base that randomSymbols can yield needs a row, because the caller
    // picks a random element from the list it gets and an empty list has none. The empty spellings
    // of AH and S stand for a symbol that no letter shows.
    static const QHash<QString, QStringList> table = {
        {u"AA"_s, {u"a"_s, u"o"_s, u"ah"_s}}, {u"AE"_s, {u"a"_s}},       {u"AH"_s, {u"u"_s, u"a"_s, u"o"_s, u"e"_s, u""_s}},
        {u"AO"_s, {u"o"_s, u"a"_s, u"ou"_s, u"oa"_s}}, {u"AW"_s, {u"ou"_s, u"ow"_s}}, {u"AY"_s, {u"i"_s, u"y"_s, u"ie"_s}},
        {u"EH"_s, {u"e"_s, u"a"_s, u"ea"_s}}, {u"ER"_s, {u"er"_s, u"ur"_s, u"or"_s, u"re"_s}},
        {u"EY"_s, {u"a"_s, u"ay"_s, u"ai"_s}}, {u"IH"_s, {u"i"_s, u"e"_s, u"y"_s}}, {u"IY"_s, {u"e"_s, u"ee"_s, u"y"_s, u"i"_s}},
        {u"OW"_s, {u"o"_s, u"oa"_s}},         {u"OY"_s, {u"oy"_s}},      {u"UH"_s, {u"oo"_s, u"ou"_s}},
        {u"UW"_s, {u"oo"_s, u"u"_s}},         {u"B"_s, {u"b"_s}},        {u"CH"_s, {u"ch"_s}},
        {u"D"_s, {u"d"_s, u"dd"_s}},          {u"DH"_s, {u"th"_s}},      {u"F"_s, {u"f"_s, u"ph"_s}},
        {u"G"_s, {u"g"_s}},                   {u"HH"_s, {u"h"_s}},       {u"JH"_s, {u"j"_s, u"ge"_s}},
        {u"K"_s, {u"c"_s, u"k"_s, u"x"_s}},   {u"L"_s, {u"l"_s, u"ll"_s, u"le"_s}}, {u"M"_s, {u"m"_s}},
        {u"N"_s, {u"n"_s, u"nn"_s}},          {u"NG"_s, {u"ng"_s, u"n"_s}}, {u"P"_s, {u"p"_s, u"pp"_s}},
        {u"R"_s, {u"r"_s, u"rr"_s}},          {u"S"_s, {u"s"_s, u"ce"_s, u""_s}}, {u"SH"_s, {u"sh"_s}},
        {u"T"_s, {u"t"_s, u"tt"_s}},          {u"TH"_s, {u"th"_s}},      {u"V"_s, {u"v"_s, u"ve"_s}},
        {u"W"_s, {u"w"_s, u"u"_s}},           {u"Y"_s, {u"y"_s, u"i"_s}}, {u"Z"_s, {u"s"_s, u"z"_s}},
        {u"ZH"_s, {u"s"_s}},
    };
    return table;
}

// Symbols weighted towards the contexts the rules look for.
QStringList randomSymbols(QRandomGenerator &random)
{
    // Sorting fixes the order whatever order the container yields, so the seeded generator picks
    // the same symbols in each run.
    static const QStringList all = [] {
        QStringList l = arpabet().values();
        std::sort(l.begin(), l.end());
        return l;
    }();
    static const QStringList common = {u"AH0"_s, u"ER0"_s, u"IY0"_s, u"IH0"_s, u"R"_s, u"T"_s, u"N"_s,
                                       u"L"_s,   u"Y"_s,   u"D"_s,   u"Z"_s,   u"AO1"_s, u"AY1"_s, u"OW2"_s};
    QStringList out;
    // One to ten symbols, so the list handed to the aligner is not empty.
    const int k = 1 + random.bounded(10);
    // A coin toss chooses between the two lists, so the common symbols take at least half of the
    // draws and still leave room for each of the others.
    for (int i = 0; i < k; ++i)
        out.append(random.bounded(2) ? common[random.bounded(common.size())] : all[random.bounded(all.size())]);
    return out;
}

// The ASSERT macros return from the function they stand in, so a failure here ends this helper and
// not the test that called it. The caller goes on with its next round, and `what` is there to tell
// which input failed.
void expectSound(const Phones &phones, const QString &what)
{
    int primaries = 0;
    for (const Ph &p : phones) {
        ASSERT_TRUE(isPhone(p.phone)) << what.toStdString() << " -> " << show(phones).toStdString();
        ASSERT_TRUE(p.stress >= 0 && p.stress <= 2);
        primaries += p.stress == 1;
    }
    // No primary stress at all is accepted, since a word may have only unstressed phones; two are
    // not.
    ASSERT_LE(primaries, 1) << what.toStdString() << " -> " << show(phones).toStdString();
}

} // namespace

TEST(PronunciationProperties, ConvertWritesOnlyInventoryPhones)
{
    // Each spelling gets the same score, because the test asks only that the pieces fit together
    // and not which spelling wins.
    Aligner::Table table;
    for (auto it = spellings().cbegin(); it != spellings().cend(); ++it)
        for (const QString &s : it.value())
            table[it.key()].insert(s, -1.0);
    const Aligner aligner(table);
    // The fixed seed makes a failing round come back on the next run.
    QRandomGenerator random(2026);
    int aligned = 0;
    for (int round = 0; round < 4000; ++round) {
        const QStringList symbols = randomSymbols(random);
        QString word;
        // Even rounds spell the symbols from the table, so K AE1 T may give "cat" or "xatt". Odd
        // rounds take letters unrelated to the symbols, which reaches convert with words that do
        // not match their pronunciation.
        if (round % 2 == 0) {
            for (const QString &s : symbols) {
                const QStringList &options = spellings().value(arpaBase(s));
                word += options[random.bounded(options.size())];
            }
        } else {
            // The upper bound is exclusive: two symbols give zero to eight letters, so the empty
            // word is tried too.
            const int n = random.bounded(4 * symbols.size() + 1);
            for (int i = 0; i < n; ++i)
                word.append(QChar(u'a' + random.bounded(26)));
        }
        const QString what = word + u" "_s + symbols.join(u' ');
        // Random letters may have no alignment. The checks on the pieces then do not apply, but
        // the two conversions without pieces below still run.
        const std::optional<QStringList> letters = aligner.align(word, symbols);
        if (letters) {
            ++aligned;
            // There is one piece for each symbol, an empty one included, and the pieces joined in
            // order give back the word, so no letter is lost or used twice.
            ASSERT_EQ(letters->size(), symbols.size());
            ASSERT_EQ(letters->join(QString()), word);
            ASSERT_NO_THROW(expectSound(convert(word, symbols, letters), what));
        }
        ASSERT_NO_THROW(expectSound(convert(word, symbols), what));
        // An empty word stands for symbols that come without a spelling; the rules that read
        // letters must cope with that.
        ASSERT_NO_THROW(expectSound(convert(QString(), symbols), what));
    }
    // Only 2000 rounds are spelled from the table, so passing 3000 also takes more than a thousand
    // rounds of random letters that align. Without this bound the checks on pieces could be
    // skipped unnoticed.
    EXPECT_GT(aligned, 3000);
}

// Stresses are drawn freely, so a list may hold several primaries or none. Settling must reach a
// result that a second pass leaves alone, and it may change stresses but not the number of phones.
TEST(PronunciationProperties, SettlingStressTwiceChangesNothing)
{
    QRandomGenerator random(7);
    const QStringList &phones = phoneSet();
    for (int round = 0; round < 4000; ++round) {
        Phones in;
        // Zero to eleven phones, so the empty list is covered.
        const int n = random.bounded(12);
        for (int i = 0; i < n; ++i)
            in.append(Ph{phones[random.bounded(phones.size())], int(random.bounded(3))});
        const Phones once = settleStress(in);
        ASSERT_EQ(settleStress(once), once) << show(in).toStdString();
        ASSERT_EQ(once.size(), in.size());
    }
}

TEST(PronunciationProperties, TokenizeGivesEqualListsOrNothingToPronounce)
{
    QRandomGenerator random(11);
    QStringList phones = phoneSet();
    // Input that tokenize may not trust to be a phone: an empty string, a bare combining accent, a
    // lone surrogate, and the separator and a comma posing as phones.
    phones += {u"r"_s, u"ɲ"_s, u"m\u0329"_s, u"a\u0303"_s, u"q"_s, QString(), u"\u0301"_s, QString(QChar(0xD800)),
               u"<sp>"_s, u","_s};
    int refused = 0;
    for (int round = 0; round < 4000; ++round) {
        QList<Piece> pieces;
        const int n = random.bounded(6);
        for (int i = 0; i < n; ++i) {
            // About a third of the pieces are marks, so two equal marks often meet; the check on
            // repeated punctuation below depends on that.
            if (random.bounded(3) == 0) {
                pieces.append(Piece::mark(punctuationSet()[random.bounded(punctuationSet().size())]));
                continue;
            }
            PhoneGroups groups;
            // Groups and the phones in them may both number zero, which gives pieces with nothing
            // in them and leads to the refusals counted below.
            const int g = random.bounded(4);
            for (int j = 0; j < g; ++j) {
                Phones group;
                const int m = random.bounded(4);
                for (int k = 0; k < m; ++k)
                    group.append(Ph{phones[random.bounded(phones.size())], int(random.bounded(3))});
                groups.append(group);
            }
            pieces.append(Piece::phoneGroups(groups));
        }
        try {
            const Phonemized p = tokenize(pieces);
            ASSERT_EQ(p.ids().size(), p.symbols().size());
            ASSERT_EQ(p.stress().size(), p.symbols().size());
            ASSERT_EQ(p.symbols().constFirst(), u"<bos>"_s);
            ASSERT_EQ(p.symbols().constLast(), u"<eos>"_s);
            for (qsizetype i = 0; i < p.symbols().size(); ++i) {
                // A symbol missing from the map reads as -1, so it does not match a real id.
                ASSERT_EQ(symbolToId().value(p.symbols()[i], -1), p.ids()[i]);
                // The unknown symbol is excepted because it may carry a stress; marks, separators
                // and the frame must have 0.
                if (!isPhone(p.symbols()[i]) && p.symbols()[i] != u"<unk>"_s) {
                    ASSERT_EQ(p.stress()[i], 0);
                }
                if (i > 0) {
                    ASSERT_FALSE(p.symbols()[i] == p.symbols()[i - 1] && punctuationSet().contains(p.symbols()[i]));
                }
            }
        } catch (const NothingToPronounce &) {
            ++refused;
        }
    }
    // Both bounds keep the test from being empty: more than 100 refusals show that the exception
    // is reached, and fewer than 3000 leave over a thousand rounds whose lists were checked.
    EXPECT_GT(refused, 100);
    EXPECT_LT(refused, 3000);
}
