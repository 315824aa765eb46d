// Letter alignment: the split under the default cost and under a table, the
// reading of align.json, and the size bound.
#include "support.h"

#include "pronunciation/aligner.h"

#include "common/errors.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include "testsupport.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::pronunciation;
namespace json = tolvi::json;

namespace {

// Empty parts are skipped so that an empty text gives an empty list, not a list holding one empty
// symbol. The "no symbols" cases rely on that difference.
QStringList split(const QString &s)
{
    return s.split(u' ', Qt::SkipEmptyParts);
}

// The bar keeps empty pieces visible: a, b and an empty piece show as "a|b|". One empty piece
// shows as an empty text, which stays distinct from "none".
QString shown(const std::optional<QStringList> &pieces)
{
    return pieces ? pieces->join(u'|') : u"none"_s;
}

// The dynamic programme as plainly as it can be written: every cell, every
// score looked up by text. The aligner's banded, indexed version must agree.
std::optional<QStringList> referenceAlign(const Aligner::Table &table, const QString &word, const QStringList &phones)
{
    const qsizetype k = phones.size();
    const qsizetype n = word.size();
    // A phone takes at most four letters, so two phones cover eight and a ninth leaves no split.
    // No phones gives no value even for an empty word.
    if (k == 0 || n > 4 * k)
        return std::nullopt;
    // score[p][e] is the best total for the first p phones over exactly the first e letters, and
    // back[p][e] is the length of the last piece in that split. The value -1e18 marks a cell that
    // no split reaches.
    std::vector<std::vector<double>> score(k + 1, std::vector<double>(n + 1, -1e18));
    std::vector<std::vector<int>> back(k + 1, std::vector<int>(n + 1, 0));
    // Only zero phones over zero letters is reachable at the start, which forces each split to
    // begin at the first letter.
    score[0][0] = 0;
    for (qsizetype p = 1; p <= k; ++p) {
        const QString b = arpaBase(phones[p - 1]);
        for (qsizetype e = 0; e <= n; ++e) {
            // A piece may be empty. The bound by e keeps e - m from going below zero.
            for (qsizetype m = 0; m <= std::min<qsizetype>(e, 4); ++m) {
                const double prev = score[p - 1][e - m];
                if (!(prev > -1e18))
                    continue;
                const QString t = word.mid(e - m, m);
                // A table score replaces the default even when it is worse. The default is -14 for
                // one letter, -16 for none or two, -18 for three and -20 for four.
                const double cost = table.contains(b) && table[b].contains(t) ? table[b][t] : -14.0 - 2.0 * std::abs(m - 1);
                // The comparison is strict and m rises, so on equal totals the later phone keeps
                // the shorter piece. For "abc" over two phones, ab|c and a|bc both total -30; m =
                // 1 is tried first and stays, giving ab|c.
                if (prev + cost > score[p][e]) {
                    score[p][e] = prev + cost;
                    back[p][e] = int(m);
                }
            }
        }
    }
    if (!(score[k][n] > -1e18))
        return std::nullopt;
    QStringList pieces(k);
    qsizetype e = n;
    // The lengths are known only from the end of the word, so the pieces are filled from the last
    // phone back, with e moving to the start of the piece just taken.
    for (qsizetype p = k; p >= 1; --p) {
        pieces[p - 1] = word.mid(e - back[p][e], back[p][e]);
        e -= back[p][e];
    }
    return pieces;
}

} // namespace

TEST(LetterAlignment, AgreesWithThePlainProgramme)
{
    // The fixed seed repeats the same 2000 rounds on each run, so a failing word can be
    // reproduced.
    QRandomGenerator random(410);
    const QStringList bases = split(u"A B C D"_s);
    for (int round = 0; round < 2000; ++round) {
        Aligner::Table table;
        for (const QString &b : bases) {
            // Zero entries leave the symbol out of the table altogether, which exercises the
            // default cost. Otherwise keys are one letter repeated zero to five times, so some are
            // empty and some exceed the four-letter limit; whole scores from -20 to 4 make ties
            // likely.
            const int entries = random.bounded(6);
            for (int i = 0; i < entries; ++i)
                table[b].insert(QString(QChar(u'a' + random.bounded(3))).repeated(random.bounded(6)),
                                double(random.bounded(-20, 5)));
        }
        const Aligner aligner(table);
        QStringList symbols;
        const int k = random.bounded(7);
        for (int i = 0; i < k; ++i)
            symbols.append(bases[random.bounded(bases.size())] + QString::number(random.bounded(3)));
        QString word;
        // The length runs from 0 to 4k + 2, up to two letters past what k symbols can cover, so
        // rounds with no split occur too.
        const int n = random.bounded(4 * k + 3);
        for (int i = 0; i < n; ++i)
            word.append(QChar(u'a' + random.bounded(3)));
        ASSERT_EQ(shown(aligner.align(word, symbols)), shown(referenceAlign(table, word, symbols)))
            << word.toStdString() << " " << symbols.join(u' ').toStdString();
    }
}

TEST(LetterAlignment, SplitsWordsByScore)
{
    const Aligner empty;
    const Aligner cat = Aligner::fromJson(json::Object{
        {u"K"_s, json::Object{{u"c"_s, -1}}},
        {u"AE"_s, json::Object{{u"a"_s, -1.0}}},
        {u"T"_s, json::Object{{u"t"_s, -1}}},
    });
    // For "little" the expected split totals 1 - 14 + 3 + 5 + 2 = -3: IH has no entry and pays the
    // default, while the empty piece of AH earns 5.
    const Aligner silent = Aligner::fromJson(json::Object{
        {u"L"_s, json::Object{{u"le"_s, 2}, {u"l"_s, 1}}},
        {u"AH"_s, json::Object{{u""_s, 5}}},
        {u"T"_s, json::Object{{u"tt"_s, 3}, {u"longer"_s, 100}}},
    });
    struct Case
    {
        const char *name;
        // A reference, so the aligners above must be declared before the cases and outlive them.
        const Aligner &aligner;
        QString word;
        QString symbols;
        QString pieces;
    };
    // With the empty table only piece lengths matter. "abcd" over two symbols totals -32 as a|bcd,
    // ab|cd or abc|d, and the tie goes to the shortest last piece. The emoji row has five code
    // units, so the first piece takes four of them, which is two whole surrogate pairs.
    const Case cases[] = {
        {"equal totals: the last symbol keeps the smaller piece", empty, u"abc"_s, u"A B"_s, u"ab|c"_s},
        {"abcd with two symbols", empty, u"abcd"_s, u"A B"_s, u"abc|d"_s},
        {"more symbols than letters", empty, u"ab"_s, u"A B C"_s, u"a|b|"_s},
        {"more than four letters a symbol", empty, u"abcdefghi"_s, u"A B"_s, u"none"_s},
        {"exactly four letters a symbol", empty, u"abcdefgh"_s, u"A B"_s, u"abcd|efgh"_s},
        {"an empty word with one symbol", empty, QString(), u"A"_s, u""_s},
        {"no symbols", empty, u"abc"_s, QString(), u"none"_s},
        {"no symbols and no word", empty, QString(), QString(), u"none"_s},
        {"cat with its scores", cat, u"cat"_s, u"K AE1 T"_s, u"c|a|t"_s},
        {"stress digits are cut before the lookup", cat, u"cat"_s, u"K2 AE12 T0"_s, u"c|a|t"_s},
        {"an empty piece can score", silent, u"little"_s, u"L IH1 T AH0 L"_s, u"l|i|tt||le"_s},
        {"a six-letter key cannot help a one-symbol word", silent, u"longer"_s, u"T"_s, u"none"_s},
        {"lengths in code units", empty, u"\U0001F600\U0001F600x"_s, u"A B"_s,
         u"\U0001F600\U0001F600|x"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(c.aligner.align(c.word, split(c.symbols))), c.pieces);
    }
}

TEST(LetterAlignment, ReadsItsTable)
{
    const Aligner a = Aligner::fromJson(json::parse(uR"({"AE": {"a": -1, "ai": 0.5}, "B": {}})"_s));
    EXPECT_EQ(a.table().value(u"AE"_s).value(u"a"_s), -1.0);
    EXPECT_EQ(a.table().value(u"AE"_s).value(u"ai"_s), 0.5);
    // A symbol with no scores still has to appear in the table.
    EXPECT_TRUE(a.table().contains(u"B"_s));

    struct Bad
    {
        const char *name;
        QString json;
        QString message;
    };
    const Bad bad[] = {
        {"a member that is not an object", uR"({"AE": {"a": 1}, "K": [1]})"_s,
         u"Could not read “align.json”: the member “K” must be an object of letter scores."_s},
        {"a score that is not a number", uR"({"AE": {"a": "1"}})"_s,
         u"Could not read “align.json”: the score of “a” in the member “AE” must be a number."_s},
        {"a null score", uR"({"AE": {"a": null}})"_s,
         u"Could not read “align.json”: the score of “a” in the member “AE” must be a number."_s},
        {"not an object at all", uR"([1, 2])"_s,
         u"Could not read “align.json”: the letter alignment table must be a JSON object of symbols."_s},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        try {
            Aligner::fromJson(json::parse(b.json));
            // Reached only when the bad table is accepted without an exception; without this line
            // such a case would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const tolvi::ParseError &e) {
            EXPECT_EQ(e.message(), b.message);
        }
    }
}

TEST(LetterAlignment, AlignsLongWordsQuickly)
{
    json::Object table;
    QRandomGenerator random(62);
    const QStringList bases = split(u"AA AE AH B K L M N R S T"_s);
    for (const QString &b : bases) {
        json::Object scores;
        for (int i = 0; i < 20; ++i)
            scores.insert(QString(QChar(u'a' + random.bounded(26))).repeated(1 + random.bounded(3)),
                          -random.bounded(10.0));
        table.insert(b, scores);
    }
    const Aligner aligner = Aligner::fromJson(table);
    QString word;
    // 300 letters stay under the 320 that 80 symbols can cover, so a split must exist.
    for (int i = 0; i < 300; ++i)
        word.append(QChar(u'a' + random.bounded(26)));
    QStringList symbols;
    for (int i = 0; i < 80; ++i)
        symbols.append(bases[random.bounded(bases.size())] + u"1"_s);

    std::optional<QStringList> pieces;
    // Processor time: a loaded machine stretches the wall clock, not the work.
    const double started = tolvi::test::threadCpuSeconds();
    const int rounds = 20;
    for (int i = 0; i < rounds; ++i)
        pieces = aligner.align(word, symbols);
    const double perCallMs = (tolvi::test::threadCpuSeconds() - started) * 1000.0 / rounds;
    ASSERT_TRUE(pieces);
    // Joining the pieces must give back the word, which shows that no letter was lost, doubled or
    // moved.
    EXPECT_EQ(pieces->join(QString()), word);
    EXPECT_EQ(pieces->size(), 80);
    // AddressSanitizer's checks make the same work about three times dearer.
    EXPECT_LT(perCallMs, tolvi::test::sanitizedBuild ? 4.0 : 1.0);

    // Hostile sizes give no value or a split, fast.
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(aligner.align(u"a"_s.repeated(5000), symbols));
    // 1250 symbols cover exactly 5000 letters, so the only split gives each symbol four. The call
    // above has 80 symbols for the same word and must give no value.
    EXPECT_TRUE(aligner.align(u"a"_s.repeated(5000), QStringList(1250, u"AH0"_s)));
    const QString lone = QString(QChar(0xD800)) + u"ab"_s + QChar(0xDFFF);
    // Four code units and one bar make five characters, while "none" has four, so the size alone
    // proves that unpaired surrogates were split.
    EXPECT_EQ(shown(aligner.align(lone, split(u"A B"_s))).size(), lone.size() + 1);
    EXPECT_LT(timer.elapsed(), 2000);
}
