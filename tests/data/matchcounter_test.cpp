/*
 * Checks that MatchCounter finds as many matches as QRegularExpression::globalMatch does. Tables
 * of patterns and subjects are run first through counters built from the pattern alone, then
 * through counters that are also given the literal query text. The expected number comes from
 * qtCount, which runs Qt's own matcher over the same pattern and subject. A counter stays const
 * once built and its working state sits in a Scratch made from it, which is why the thread test
 * can share one counter.
 */
#include "data/matchcounter.h"
#include "data/projectsearch.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tolvi::data;

namespace {

// Walks the match iterator and counts its steps. A subject that the matcher refuses yields no
// steps, so it counts as 0.
int qtCount(const QRegularExpression &re, const QString &subject)
{
    int n = 0;
    for (auto it = re.globalMatch(subject); it.hasNext(); it.next())
        ++n;
    return n;
}

// Makes a string of a single UTF-16 unit. Given half of a surrogate pair, such as 0xD800, the
// string is not valid UTF-16, and a matcher working in Unicode mode refuses it.
QString lone(char16_t unit)
{
    return QString(QChar(unit));
}

} // namespace

// The counts are QRegularExpression's own, case folding, word edges, lone
// surrogates and empty matches included.
TEST(MatchCounter, CountsWhatGlobalMatchCounts)
{
    struct Pattern { const char *name; QRegularExpression re; };
    // The checks at the end of this test pick rows of this table and of `subjects` by index, so a
    // new row belongs at the end of its table.
    const Pattern patterns[] = {
        {"any case", ProjectSearch::pattern(u"harbour"_s, {})},
        {"match case", ProjectSearch::pattern(u"Harbour"_s, {.matchCase = true})},
        {"whole word", ProjectSearch::pattern(u"sea"_s, {.wholeWord = true})},
        {"overlapping", ProjectSearch::pattern(u"aa"_s, {})},
        {"escaped", ProjectSearch::pattern(u"a.b*(c)"_s, {})},
        {"sharp s", ProjectSearch::pattern(u"stra\u00DFe"_s, {})},
        {"sigma", ProjectSearch::pattern(u"\u03C3"_s, {})},
        {"kelvin", ProjectSearch::pattern(u"k"_s, {})},
        {"astral", ProjectSearch::pattern(u"\U0001F600"_s, {.wholeWord = true})},
        {"empty matches", QRegularExpression(u"x*"_s)},
        {"lookahead", QRegularExpression(u"(?=a)"_s)},
        {"line starts, CRLF", QRegularExpression(u"(*CRLF)^"_s, QRegularExpression::MultilineOption)},
        {"line ends, any", QRegularExpression(u"(*ANY)$"_s, QRegularExpression::MultilineOption)},
    };
    const QString subjects[] = {
        u""_s,
        u"The harbour, the HARBOUR and harbours."_s,
        u"Harbour harbour"_s,
        u"sea seas sea, sea1 \u00FCber-sea _sea"_s,
        u"aaaaa aa a"_s,
        u"axb*(c) a.b*(c)A.B*(C)"_s,
        u"STRASSE stra\u00DFe STRA\u1E9EE"_s,
        u"\u03A3\u03C3\u03C2"_s,
        u"K k \u212A"_s,
        u"\U0001F600 x\U0001F600 \U0001F600\U0001F600"_s,
        u"xxaxxa"_s,
        u"a\r\nb\r\n\r\nc\n"_s,
        u"harbour "_s + lone(0xD800) + u" harbour"_s,
        lone(0xDC00) + u"aa"_s,
        u"\U0001F600a\U0001F600"_s,
    };
    for (const Pattern &p : patterns) {
        const MatchCounter counter(p.re);
        ASSERT_TRUE(counter.isValid()) << p.name;
        // The same scratch serves all subjects of a pattern, so state left behind by one subject,
        // a refused one included, would show up in the count of the next.
        MatchCounter::Scratch scratch(counter);
        for (const QString &s : subjects)
            EXPECT_EQ(counter.count(s, scratch), qtCount(p.re, s)) << p.name << " in " << s.toStdString();
    }
    // The scan of a literal query gives the matcher's counts: every case,
    // the letters beyond ASCII that fold to ASCII ones, escapes, overlaps,
    // line ends and refused subjects.
    struct Literal { QString query; SearchOptions options; };
    const Literal literals[] = {
        {u"harbour"_s, {}}, {u"Harbour"_s, {.matchCase = true}}, {u"aa"_s, {}}, {u"a.b*(c)"_s, {}},
        {u"A.B*(C)"_s, {.matchCase = true}}, {u"k"_s, {}}, {u"K"_s, {}}, {u"stra"_s, {}}, {u"SSE"_s, {}},
        {u"s"_s, {.matchCase = true}}, {u"\r\n"_s, {}}, {u"a\r"_s, {}}, {u" x"_s, {}}, {u"[k]"_s, {}},
    };
    QStringList scanned(std::begin(subjects), std::end(subjects));
    // Longer subjects join the table here. For the query "aa", the run of 37 letters holds 18
    // matches that do not overlap, with one letter left over.
    scanned << u"\u017Ftra\u017Fse \u212Aelvin kELVIN [\u212A] [K]"_s << u"x"_s << u" x x  x"_s
            << u"x harbour HARBOUR\u017Fs "_s.repeated(7) << u"a"_s.repeated(37) << u"k\u212AK[k]"_s.repeated(11);
    for (const Literal &l : literals) {
        const QRegularExpression re = ProjectSearch::pattern(l.query, l.options);
        // The counter also gets the raw query here, while the expected count still comes from the
        // regular expression alone.
        const MatchCounter counter(re, l.query);
        MatchCounter::Scratch scratch(counter);
        for (const QString &s : std::as_const(scanned))
            EXPECT_EQ(counter.count(s, scratch), qtCount(re, s)) << l.query.toStdString() << " in " << s.toStdString();
    }
    // Each kind is met at least once: a case fold, a refused subject, an
    // empty match after a surrogate pair and a CRLF.
    EXPECT_EQ(qtCount(patterns[0].re, subjects[1]), 3);
    EXPECT_EQ(qtCount(patterns[0].re, subjects[12]), 0);
    // The empty matches fall at units 0, 2, 3 and 5. Units 1 and 4 are the second halves of
    // surrogate pairs, where no match may start.
    EXPECT_EQ(qtCount(patterns[9].re, subjects[14]), 4);
    // With CRLF as the line ending, lines start at units 0, 3, 6 and 8. The single line feed after
    // "c" ends no line.
    EXPECT_EQ(qtCount(patterns[11].re, subjects[11]), 4);
}

TEST(MatchCounter, AnInvalidPatternIsInvalidAndCountsNothing)
{
    const QRegularExpression re(u"(unclosed"_s);
    const MatchCounter counter(re);
    EXPECT_EQ(counter.isValid(), re.isValid());
    // The comparison above would also hold if both sides were valid, so the value itself is pinned
    // here.
    EXPECT_FALSE(counter.isValid());
    MatchCounter::Scratch scratch(counter);
    EXPECT_EQ(counter.count(u"(unclosed"_s, scratch), 0);
    // A lone surrogate as the query: no pattern holds it.
    const QRegularExpression surrogate = ProjectSearch::pattern(lone(0xD800), {});
    EXPECT_EQ(MatchCounter(surrogate).isValid(), surrogate.isValid());
}

// One compiled pattern, a scratch per thread: every thread gets the counts a
// single thread gets.
TEST(MatchCounter, ThreadsShareOnePatternWithAScratchEach)
{
    const MatchCounter counter(ProjectSearch::pattern(u"tide"_s, {}));
    const QString text = u"Tide after tide; the TIDE turned. "_s.repeated(200);
    // Sized before the threads start and not resized afterwards, so each thread can write its own
    // element without a lock. The -1 would show a thread that stored nothing.
    std::vector<int> counts(8, -1);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < counts.size(); ++t) {
        // `t` is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            MatchCounter::Scratch scratch(counter);
            int total = 0;
            for (int i = 0; i < 50; ++i)
                total += counter.count(QStringView(text).mid(i), scratch);
            counts[t] = total;
        });
    }
    // Joining comes before the counts are read, and a std::thread destroyed while still joinable
    // would end the program.
    for (std::thread &t : threads)
        t.join();
    int expected = 0;
    // The text holds 600 matches, three in each 34-unit repeat. Later starts cut off the first
    // ones: from 1 on the match at 0 is lost, from 12 on the one at 11 too. Over the 50 starts
    // that makes 30000 - 134 = 29866.
    for (int i = 0; i < 50; ++i)
        expected += qtCount(ProjectSearch::pattern(u"tide"_s, {}), text.mid(i));
    for (int c : counts)
        EXPECT_EQ(c, expected);
}
