/*
 * Checks the word-by-word diff from several sides: a table of exact results, random texts, one
 * very long text and a comparison with git. The small builders make expected segments, and the
 * first test feeds each table entry to diffWords and compares the whole list. Where no exact list
 * is written down, side() rebuilds each input from the segments, so a lost or misplaced token
 * shows up as unequal text. The git test compares how many tokens each diff keeps, not which ones,
 * because two minimal diffs may choose different tokens. Both random tests use fixed seeds, so a
 * failing round comes back on the next run.
 */
#include "contents/worddiff.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tolvi::contents;

namespace {

using Segments = QList<DiffSegment>;

DiffSegment same(const QString &t) { return {DiffOp::Same, t}; }
DiffSegment added(const QString &t) { return {DiffOp::Added, t}; }
DiffSegment removed(const QString &t) { return {DiffOp::Removed, t}; }

// Gives a failed comparison a readable message, with the segments in order and separated by
// commas.
QString printable(const Segments &segments)
{
    QStringList parts;
    for (const DiffSegment &s : segments)
        parts << toString(s);
    return parts.join(u", ");
}

// n distinct words "w0 w1 ..." joined by single blanks, with the given stem.
QString words(int n, const QString &stem)
{
    // n words carry n - 1 blanks, so the result has 2n - 1 tokens: words(3, u"a") is "a0 a1 a2",
    // five tokens. The sizes named in the tests rest on this count.
    QStringList list;
    for (int k = 0; k < n; ++k)
        list << stem + QString::number(k);
    return list.join(u' ');
}

// Joins all segments except those of one kind. Dropping Added leaves Same and Removed, which in
// order spell the text before; dropping Removed spells the text after. The argument therefore
// names the opposite of the side that comes back.
QString side(const Segments &segments, DiffOp dropped)
{
    QString text;
    for (const DiffSegment &s : segments)
        if (s.op != dropped)
            text += s.text;
    return text;
}

TEST(WordDiff, Cases)
{
    struct Case
    {
        const char *name;
        QString before;
        QString after;
        Segments expected;
    };
    // Middles of 2,000 x 2,000 tokens (999 shared blanks between 1,000
    // words, then a blank against a tab) and of 2,001 x 2,000 tokens; both
    // after a common prefix and with no common suffix.
    const QString a2000 = u"S "_s + words(1000, u"a"_s) + u" "_s;
    // The closing tab differs from the closing blank of a2000, which stops a common suffix.
    // Without it the last tokens would match and the middle would shrink below 2,000.
    const QString b2000 = u"S "_s + words(1000, u"b"_s) + u"\t"_s;
    // 1,000 words, 999 blanks between them, one more blank and the x make 2,001 tokens, one past
    // the size that is still aligned word by word.
    const QString a2001 = u"S "_s + words(1000, u"a"_s) + u" x"_s;
    // A run of white space is one token and so is a run of anything else. That is why " " against
    // "  " is a removal and an addition, not one added blank. In "a a" against "a a a a" the
    // prefix uses up all three tokens of the shorter text, so the suffix may not claim them again
    // and " a a" is left as added.
    const Case cases[] = {
        {"two empty texts", u""_s, u""_s, {}},
        {"equal texts", u"one two  three"_s, u"one two  three"_s, {same(u"one two  three"_s)}},
        {"empty before", u""_s, u"new text"_s, {added(u"new text"_s)}},
        {"empty after", u"old text"_s, u""_s, {removed(u"old text"_s)}},
        {"one word changed", u"the cat sat"_s, u"the dog sat"_s,
         {same(u"the "_s), removed(u"cat"_s), added(u"dog"_s), same(u" sat"_s)}},
        {"tie removes first, added run merges", u"a b c"_s, u"a x y c"_s,
         {same(u"a "_s), removed(u"b"_s), added(u"x y"_s), same(u" c"_s)}},
        {"white-space runs compare exactly", u"a b"_s, u"a  b"_s,
         {same(u"a"_s), removed(u" "_s), added(u"  "_s), same(u"b"_s)}},
        {"case counts", u"Cat"_s, u"cat"_s, {removed(u"Cat"_s), added(u"cat"_s)}},
        {"no-break space is white space", u"a\u00A0b"_s, u"a\u00A0c"_s,
         {same(u"a\u00A0"_s), removed(u"b"_s), added(u"c"_s)}},
        {"U+FEFF, U+2028 and U+2029 are white space", u"x\uFEFF\u2028\u2029y"_s, u"x\uFEFF\u2028\u2029z"_s,
         {same(u"x\uFEFF\u2028\u2029"_s), removed(u"y"_s), added(u"z"_s)}},
        {"next line U+0085 is not white space", u"a\u0085b c"_s, u"a\u0085d c"_s,
         {removed(u"a\u0085b"_s), added(u"a\u0085d"_s), same(u" c"_s)}},
        {"only white space", u" \t\n"_s, u" \t\n "_s, {removed(u" \t\n"_s), added(u" \t\n "_s)}},
        {"only surrogate halves", u"\xD800\xDC00\xDC00"_s, u"\xD800\xDC00"_s,
         {removed(u"\xD800\xDC00\xDC00"_s), added(u"\xD800\xDC00"_s)}},
        {"only U+FEFF", u"\uFEFF"_s, u"\uFEFF\uFEFF"_s, {removed(u"\uFEFF"_s), added(u"\uFEFF\uFEFF"_s)}},
        {"prefix and suffix never overlap", u"a a"_s, u"a a a a"_s, {same(u"a a"_s), added(u" a a"_s)}},
        {"2,001 x 2,000 middles are one removal and one addition", a2001, u"S "_s + words(1000, u"b"_s) + u" "_s,
         {same(u"S "_s), removed(words(1000, u"a"_s) + u" x"_s), added(words(1000, u"b"_s) + u" "_s)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Segments got = diffWords(c.before, c.after);
        EXPECT_EQ(got, c.expected) << printable(got).toStdString();
    }

    // 2,000 x 2,000 still aligns word by word: all 999 shared blanks are
    // kept, where the one-removal branch would keep none.
    const Segments aligned = diffWords(a2000, b2000);
    QString kept;
    for (const DiffSegment &segment : aligned)
        if (segment.op == DiffOp::Same)
            kept += segment.text;
    EXPECT_EQ(kept, u"S "_s + QString(999, u' '));
    EXPECT_EQ(side(aligned, DiffOp::Added), a2000);
    EXPECT_EQ(side(aligned, DiffOp::Removed), b2000);
}

TEST(WordDiff, PrintableForm)
{
    EXPECT_EQ(toString(added(u"x y"_s)), u"added(\"x y\")"_s);
    EXPECT_EQ(toString(same(u""_s)), u"same(\"\")"_s);
    EXPECT_EQ(toString(removed(u"a"_s)), u"removed(\"a\")"_s);
}

TEST(WordDiff, RandomTextsRebuildBothSides)
{
    // Pieces that stress the tokeniser: every white-space kind, U+0085,
    // astral letters and lone surrogate halves.
    const QString pieces[] = {u" "_s, u"\t"_s, u"\n"_s, u"\r"_s, u"\v"_s, u"\f"_s, u"\u00A0"_s, u"\u1680"_s,
        u"\u2003"_s, u"\u2028"_s, u"\u2029"_s, u"\u202F"_s, u"\u205F"_s, u"\u3000"_s, u"\uFEFF"_s, u"\u0085"_s,
        u"cat"_s, u"dog"_s, u"a"_s, u"\U0001F600"_s, u"\U00010400"_s, u"\xD800"_s, u"\xDFFF"_s, u"é"_s};
    // Pieces are joined without separators, so "cat" and "dog" can become one token, and a high
    // half followed by a low half becomes a valid pair.
    QRandomGenerator rng(20261227);
    const auto randomText = [&] {
        QString text;
        // The count runs from 0 to 29, so empty texts occur as well.
        const int n = int(rng.bounded(30));
        for (int k = 0; k < n; ++k)
            text += pieces[rng.bounded(int(std::size(pieces)))];
        return text;
    };
    for (int round = 0; round < 2000; ++round) {
        const QString before = randomText();
        // About one round in four compares a text with itself, which two independent random texts
        // would seldom do.
        const QString after = rng.bounded(4) == 0 ? before : randomText();
        const Segments got = diffWords(before, after);
        ASSERT_EQ(side(got, DiffOp::Added), before);
        ASSERT_EQ(side(got, DiffOp::Removed), after);
        for (qsizetype k = 0; k < got.size(); ++k) {
            // Segments must come out merged: none is empty, and two neighbours never share an
            // operation.
            ASSERT_FALSE(got[k].text.isEmpty());
            if (k > 0) {
                ASSERT_NE(got[k].op, got[k - 1].op);
            }
        }
    }
}

TEST(WordDiff, LongTextWithOneChangeComparesOnlyTheMiddle)
{
    // 100,000 tokens each side; a full table would be 10^10 cells, so only
    // the cut prefix and suffix let this finish.
    const QString head = words(25000, u"h"_s);
    const QString tail = words(25000, u"t"_s);
    // Once the shared head and tail are cut, "old" against "new" is all that remains, one token on
    // each side.
    const Segments got = diffWords(head + u" old "_s + tail, head + u" new "_s + tail);
    const Segments expected = {same(head + u" "_s), removed(u"old"_s), added(u"new"_s), same(u" "_s + tail)};
    EXPECT_EQ(got, expected);
}

// git's word diff with a regex of whole white-space and non-white-space runs
// is minimal too, so on one line it keeps as many tokens as we do.
int gitKeptTokens(const QString &before, const QString &after, const QString &dir)
{
    QFile fa(dir + u"/a.txt"_s), fb(dir + u"/b.txt"_s);
    if (!fa.open(QIODevice::WriteOnly) || !fb.open(QIODevice::WriteOnly))
        return -1;
    fa.write(before.toUtf8());
    fb.write(after.toUtf8());
    // Closing writes out buffered text, so it has to happen before git reads the files.
    fa.close();
    fb.close();
    QProcess git;
    git.setWorkingDirectory(dir);
    git.start(u"git"_s, {u"diff"_s, u"--no-index"_s, u"--no-color"_s, u"--minimal"_s, u"--word-diff=porcelain"_s,
                            u"--word-diff-regex=[^[:space:]]+|[[:space:]]+"_s, u"a.txt"_s, u"b.txt"_s});
    // Also false when git could not be started, so -1 stands for no answer, as opposed to 0 kept
    // tokens. The exit code is no use here, since a --no-index diff exits with 1 when the files
    // differ.
    if (!git.waitForFinished(30000))
        return -1;
    const QList<QByteArray> lines = git.readAllStandardOutput().split('\n');
    int kept = 0;
    bool inHunk = false;
    for (const QByteArray &line : lines) {
        if (line.startsWith("@@")) {
            inHunk = true;
            continue;
        }
        // In porcelain output a leading blank marks unchanged text, plus and minus mark changes,
        // and a tilde stands for a line end. The marker is cut off before counting.
        if (inHunk && line.startsWith(' ')) {
            // git drops white space between words from the porcelain lines'
            // own tokens; count both kinds in the kept run.
            const QString run = QString::fromUtf8(line.mid(1));
            qsizetype k = 0;
            while (k < run.size()) {
                const bool sp = run[k].isSpace();
                while (k < run.size() && run[k].isSpace() == sp)
                    ++k;
                ++kept;
            }
        }
    }
    return kept;
}

// Counts each Same segment by itself, because a change between two segments also parts their
// tokens. "the " and " sat" around a changed word give 2 + 2 = 4; joined first, their blanks would
// merge and give 3. QChar::isSpace takes U+0085 as a space but not U+FEFF, the reverse of
// diffWords, so this count suits texts without them.
int ourKeptTokens(const Segments &segments)
{
    int kept = 0;
    for (const DiffSegment &s : segments) {
        if (s.op != DiffOp::Same) {
            continue;
        }
        qsizetype k = 0;
        while (k < s.text.size()) {
            const bool sp = s.text[k].isSpace();
            while (k < s.text.size() && s.text[k].isSpace() == sp)
                ++k;
            ++kept;
        }
    }
    return kept;
}

TEST(WordDiff, KeepsAsManyTokensAsGit)
{
    if (QStandardPaths::findExecutable(u"git"_s).isEmpty())
        GTEST_SKIP() << "git is not installed; scripts/setup installs it";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString vocabulary[] = {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"the"_s, u"cat"_s};
    // The single blank fills three of five places, so most gaps match while some still differ.
    const QString blanks[] = {u" "_s, u" "_s, u" "_s, u"  "_s, u"\t"_s};
    QRandomGenerator rng(7);
    const auto line = [&] {
        QString text;
        const int n = 3 + int(rng.bounded(25));
        for (int k = 0; k < n; ++k) {
            if (k > 0)
                text += blanks[rng.bounded(int(std::size(blanks)))];
            text += vocabulary[rng.bounded(int(std::size(vocabulary)))];
        }
        return text;
    };
    for (int round = 0; round < 40; ++round) {
        const QString before = line();
        const QString after = line();
        // git prints no hunk for equal files and would count 0, while our diff keeps every token.
        if (before == after)
            continue;
        // The newline gives git one complete line per file. It shows up as a tilde line, so it
        // adds nothing to the count.
        const int theirs = gitKeptTokens(before + u"\n"_s, after + u"\n"_s, dir.path());
        ASSERT_GE(theirs, 0) << "git did not run";
        SCOPED_TRACE(before.toStdString() + " | " + after.toStdString());
        EXPECT_EQ(ourKeptTokens(diffWords(before, after)), theirs);
    }
}

} // namespace
