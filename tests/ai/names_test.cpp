// Name detection and unknown-name candidates: the cases as tables, and
// the patterns against vectors made with ECMAScript itself.

#include "data/printers.h"

#include "ai/names.h"
#include "common/json/json.h"
#include "common/text/ecmaregex.h"
#include "testsupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::ai;
using namespace Qt::StringLiterals;

namespace {

// Differs from place() only in the last flag, which lets an entry be found by a single word of its
// name. Aliases are optional, and the other flag is false in both.
NamedEntry character(const QString &id, const QString &name, QStringList aliases = {})
{
    return NamedEntry{id, name, std::move(aliases), false, true};
}

NamedEntry place(const QString &id, const QString &name, QStringList aliases = {})
{
    return NamedEntry{id, name, std::move(aliases), false, false};
}

// Keeps the order of the entries, so comparing ids also checks the sorting.
QStringList ids(const QList<NamedEntry> &entries)
{
    QStringList out;
    for (const NamedEntry &e : entries)
        out.append(e.id);
    return out;
}

// Gives the start and end of each match in UTF-16 units. Lone surrogates are replaced one for one
// before matching, so the offsets still fit the original text.
QList<std::pair<qsizetype, qsizetype>> spans(const QRegularExpression &re, const QString &text)
{
    QList<std::pair<qsizetype, qsizetype>> out;
    for (auto it = re.globalMatch(text::withoutLoneSurrogates(text)); it.hasNext();) {
        const auto m = it.next();
        out.append({m.capturedStart(), m.capturedEnd()});
    }
    return out;
}

// Reads [[start, end], ...] from the vectors into the same shape as spans(), so the two lists
// compare directly.
QList<std::pair<qsizetype, qsizetype>> spansOf(const json::Value &value)
{
    QList<std::pair<qsizetype, qsizetype>> out;
    for (const json::Value &pair : value.toArray())
        out.append({pair.toArray()[0].toInt(), pair.toArray()[1].toInt()});
    return out;
}

} // namespace

TEST(DetectNames, Table)
{
    // The entries are picked to collide. Jo and Tom share "Marsh", so that word alone finds
    // neither; "Jo" is too short to count as a single word; and "Green" is an ordinary word that
    // belongs to a place.
    const QList<NamedEntry> family = {
        character(u"jo"_s, u"Jo Marsh"_s),
        character(u"tom"_s, u"Tom Marsh"_s),
        character(u"bea"_s, u"Beatrice Vale"_s),
        character(u"ann"_s, u"Ann"_s),
        place(u"mill"_s, u"The Mill"_s, {u"Mill"_s}),
        place(u"green"_s, u"Green Hollow"_s),
    };
    struct Case
    {
        QString text;
        QStringList expected;
    };
    // Two kinds of match are at work. A full name or an alias matches in any case, so "jo marsh"
    // finds jo. A single word of a character's name must keep its capital, so "beatrice" finds
    // nothing, and neither does "tom". Both need a boundary on each side, where accented letters
    // and digits of other scripts count as part of the word.
    const Case cases[] = {
        {u"Marsh was quiet."_s, {}},                    // shared by two entries
        {u"Jo left."_s, {}},                            // under three letters
        {u"Tom left."_s, {u"tom"_s}},
        {u"tom left."_s, {}},                           // the single word must be capitalised
        {u"jo marsh left."_s, {u"jo"_s}},               // the full name in any case
        {u"JO MARSH left."_s, {u"jo"_s}},
        {u"beatrice came."_s, {}},
        {u"Beatrice came."_s, {u"bea"_s}},
        {u"BEATRICE VALE came."_s, {u"bea"_s}},
        {u"Beatrice Vale came."_s, {u"bea"_s}},
        {u"Green was the field."_s, {}},                // a place is never found by one word
        {u"They reached green hollow."_s, {u"green"_s}},
        {u"The Annex; Tom2 and xTom."_s, {}},
        {u"Ann, (Ann) and \u201CAnn\u201D."_s, {u"ann"_s}},
        {u"Ann\u2019s letter"_s, {u"ann"_s}},
        {u"Ann\u00e9 and \u00e9Ann"_s, {}},             // accented letters count as letters
        {u"Ann\u0663"_s, {}},                           // so do other digits
        {u"The MILL stood."_s, {u"mill"_s}},            // alias in any case
        {u"Tom2 went to the Mill, then Tom came."_s, {u"mill"_s, u"tom"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ids(detectNames(c.text, family)), c.expected);
    }
}

TEST(DetectNames, SortedByFirstMention)
{
    // Each replacement has the length of what it replaces, so Mill stays at 12 and Tom at 40. The
    // entries are listed the other way round, so the order of the result can come only from the
    // text.
    QString text(60, u'.');
    text.replace(40, 3, u"Tom"_s);
    text.replace(12, 4, u"Mill"_s);
    const QList<NamedEntry> entries = {character(u"tom"_s, u"Tom"_s), place(u"mill"_s, u"The Mill"_s, {u"Mill"_s})};
    EXPECT_EQ(ids(detectNames(text, entries)), (QStringList{u"mill"_s, u"tom"_s}));
    // The earliest of several matches of one entry counts.
    const QList<NamedEntry> two = {character(u"a"_s, u"Ann Vale"_s, {u"Nan"_s}), character(u"b"_s, u"Bob"_s)};
    // Nan at 8 and Ann at 19 both belong to entry a, which is still listed once, after Bob at 0.
    EXPECT_EQ(ids(detectNames(u"Bob met Nan, later Ann."_s, two)), (QStringList{u"b"_s, u"a"_s}));
}

TEST(DetectNames, AwkwardNamesAndTexts)
{
    // These names hold regular expression signs or nothing at all. They must be escaped before
    // they go into a pattern, and a blank name or an empty alias must not turn into a pattern that
    // matches everywhere.
    const QList<NamedEntry> entries = {
        character(u"dr"_s, u"Dr. (X)"_s),
        character(u"x"_s, u"X"_s),
        character(u"blank"_s, u"   "_s, {QString()}),
        character(u"plus"_s, u"a+b"_s),
    };
    // A one-letter name is found here because it is the full name; the three-letter minimum holds
    // only for single words taken out of a longer one.
    EXPECT_EQ(ids(detectNames(u"Dr. (X) came."_s, entries)), (QStringList{u"dr"_s, u"x"_s}));
    // The brackets are part of the name, so "dr. x" does not find "Dr. (X)", while X is found in
    // lower case.
    EXPECT_EQ(ids(detectNames(u"dr. x came."_s, entries)), QStringList{u"x"_s});
    EXPECT_EQ(ids(detectNames(u"aab and a+b"_s, entries)), QStringList{u"plus"_s});
    EXPECT_EQ(ids(detectNames(u"   "_s, entries)), QStringList());
    // A lone surrogate is matched as U+FFFD: a boundary, offsets kept.
    const QList<NamedEntry> tom = {character(u"tom"_s, u"Tom"_s)};
    EXPECT_EQ(ids(detectNames(u"\xD800Tom\xDC00"_s, tom)), QStringList{u"tom"_s});
    // A lone surrogate inside a name must not act as a wildcard: "T", surrogate, "m" does not
    // match "Tom".
    EXPECT_EQ(ids(detectNames(u"Tom"_s, {character(u"odd"_s, u"T\xD800m"_s)})), QStringList());
}

TEST(DetectNames, ThousandsOfEntriesOverALongText)
{
    QList<NamedEntry> entries;
    // All 5000 entries share "Surname", which therefore identifies none of them, and many names
    // begin another one: Person4 and Person499 both begin Person4999. Only the entry whose whole
    // name stands in the text may be found.
    for (int i = 0; i < 5000; ++i)
        entries.append(character(QString::number(i), u"Person"_s + QString::number(i) + u" Surname"_s,
                                 {u"P"_s + QString::number(i)}));
    QString text;
    for (int i = 0; i < 200; ++i)
        text += u"The rain came down on the roof and Person4999 Surname watched it. "_s;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(ids(detectNames(text, entries)), QStringList{u"4999"_s});
    // In milliseconds, so 30 seconds. The bound is wide enough for slow machines and is there to
    // catch a search whose cost explodes with entries and text, not to measure speed.
    EXPECT_LT(timer.elapsed(), 30000);
}

TEST(UnknownNameCandidates, Table)
{
    struct Case
    {
        QString text;
        QSet<QString> known;
        QStringList expected;
    };
    const Case cases[] = {
        {u"I met Marta, saw Marta and called Marta."_s, {}, {u"Marta"_s}},
        {u"I met Marta, saw Marta and called Marta."_s, {u"MARTA"_s}, {}},
        {u"Marta left. Marta came. Marta sat."_s, {}, {}},                      // after full stops
        {u"He said \u201CMarta\u201D, \u201CMarta\u201D and \"Marta\"."_s, {}, {}}, // after opening quotes
        {u"I met Marta. Marta came, and Marta sat."_s, {}, {}},                 // twice plus a start
        {u"I met O\u2019Neil, O\u2019Neil and O\u2019Neil."_s, {}, {u"Neil"_s}}, // a capital after the apostrophe starts a word
        {u"We saw Ivan, Ivan and Ivan, then Olsen, Olsen, Olsen and Olsen."_s, {}, {u"Ivan"_s, u"Olsen"_s}},
        {u"I saw Bo, Bo and Bo and Bo."_s, {}, {}},                             // one letter after the capital
        {u"So IVAN, IVAN and IVAN."_s, {}, {}},
        {u"We see \u00c9mile, \u00c9mile and \u00c9mile."_s, {}, {}},            // \b is ASCII-only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(unknownNameCandidates(c.text, c.known), c.expected);
    }
}

TEST(NamePatterns, MatchTheEcmaScriptVectors)
{
    const json::Object vectors = json::parseUtf8(test::readFixture(u"ai/name-vectors.json"_s)).toObject();
    const json::Array cases = vectors.value(u"names").toArray();
    // A missing or emptied list of cases would let the loop below pass without checking anything.
    ASSERT_GT(cases.size(), 90);
    for (const json::Value &v : cases) {
        const json::Object c = v.toObject();
        const QString name = c.value(u"name").toString();
        const QString text = c.value(u"text").toString();
        SCOPED_TRACE(name.toStdString() + " in " + text.toStdString());
        // The name is escaped first and wrapped in the boundaries after that; the other way round,
        // the boundary syntax itself would be escaped.
        const QString pattern = names::wholeWordPattern(text::ecmaEscape(name));
        // The same pattern is compiled twice, with and without the "i" flag, because detection
        // needs both an exact and an any-case match.
        EXPECT_EQ(spans(text::ecmaRegex(pattern, u"u"), text), spansOf(c.value(u"exact")));
        EXPECT_EQ(spans(text::ecmaRegex(pattern, u"iu"), text), spansOf(c.value(u"anyCase")));
    }

    const json::Object candidates = vectors.value(u"candidates").toObject();
    // One set of known names serves all the candidate cases, as in the vectors.
    QSet<QString> known;
    for (const json::Value &k : candidates.value(u"known").toArray())
        known.insert(k.toString());
    for (const json::Value &v : candidates.value(u"cases").toArray()) {
        const json::Object c = v.toObject();
        const QString text = c.value(u"text").toString();
        SCOPED_TRACE(text.toStdString());
        QList<qsizetype> starts;
        for (auto it = names::sentenceStart().globalMatch(text); it.hasNext();)
            starts.append(it.next().capturedStart(1));
        QList<qsizetype> expectedStarts;
        for (const json::Value &s : c.value(u"starts").toArray())
            expectedStarts.append(s.toInt());
        EXPECT_EQ(starts, expectedStarts);
        EXPECT_EQ(spans(names::capitalisedWord(), text), spansOf(c.value(u"words")));
        QStringList expected;
        for (const json::Value &w : c.value(u"candidates").toArray())
            expected.append(w.toString());
        // The sentence starts and the capitalised words are checked separately above, so a failure
        // only here points to the counting or filtering that joins them.
        EXPECT_EQ(unknownNameCandidates(text, known), expected);
    }
}
