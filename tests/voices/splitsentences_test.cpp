/*
 * Checks how splitSentences cuts a text into trimmed pieces with offsets, and when
 * _endsInAbbreviation takes a closing full stop as part of an abbreviation. The main table
 * compares the texts of the pieces, then uses the offsets to cut the same pieces out of the input,
 * so text and position cannot drift apart. The last test bounds the running time on long inputs.
 */
#include "voices/splitsentences.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi::voices;

namespace {

QStringList textsOf(const QList<Sentence> &sentences)
{
    QStringList out;
    for (const Sentence &s : sentences)
        out.append(s.text);
    return out;
}

} // namespace

TEST(SplitSentences, CutsWhereAReaderWouldPause)
{
    struct Case
    {
        const char *name;
        QString text;
        QStringList sentences;
    };
    // A full stop cuts unless something joins its two sides: an abbreviation, a single capital, a
    // lower-case start of the next word, or a digit directly on both sides. So 3.50 stays whole,
    // while 3. 50 is cut because of the blank and 3.X because no digit follows. A line feed cuts
    // even where these would join.
    const Case cases[] = {
        {"abbreviation joins", u"Dr. Smith arrived. He sat."_s, {u"Dr. Smith arrived."_s, u"He sat."_s}},
        {"lower-case start joins", u"He left. she stayed."_s, {u"He left. she stayed."_s}},
        {"single capital joins", u"I met J. Smith."_s, {u"I met J. Smith."_s}},
        {"line feed always cuts", u"Line one\nline two"_s, {u"Line one"_s, u"line two"_s}},
        {"line feed cuts after an abbreviation", u"See Dr.\nSmith came."_s, {u"See Dr."_s, u"Smith came."_s}},
        {"straight quote stays with its sentence", u"He said \"Go.\" Then he went."_s,
         {u"He said \"Go.\""_s, u"Then he went."_s}},
        {"curly quote stays with its sentence", u"\u201CGo.\u201D Then he went."_s,
         {u"\u201CGo.\u201D"_s, u"Then he went."_s}},
        {"ellipsis is no abbreviation", u"Wait... What?"_s, {u"Wait..."_s, u"What?"_s}},
        {"the ellipsis character cuts", u"Wait\u2026 What?"_s, {u"Wait\u2026"_s, u"What?"_s}},
        {"no closing punctuation", u"  just words and more words  "_s, {u"just words and more words"_s}},
        {"blanks only", u" \t\n\u00A0\uFEFF\u3000 "_s, {}},
        {"empty", u""_s, {}},
        {"dotted abbreviation", u"Bring tools, e.g. hammers. Go."_s, {u"Bring tools, e.g. hammers."_s, u"Go."_s}},
        {"abbreviations are case-sensitive", u"Call dr. Smith. Now."_s, {u"Call dr."_s, u"Smith."_s, u"Now."_s}},
        {"decimal point ends nothing", u"It costs 3.50 today."_s, {u"It costs 3.50 today."_s}},
        {"decimal points in a list", u"Pick 1.5, 2.25 or 10.75! Fine."_s, {u"Pick 1.5, 2.25 or 10.75!"_s, u"Fine."_s}},
        {"a year before a number still cuts", u"It ended in 1999. 2000 was worse."_s,
         {u"It ended in 1999."_s, u"2000 was worse."_s}},
        {"a number after a sentence cuts", u"I was 3. 50 years on, I was not."_s,
         {u"I was 3."_s, u"50 years on, I was not."_s}},
        {"no digit after the point", u"Version 3.X came."_s, {u"Version 3."_s, u"X came."_s}},
        {"lone surrogates are text", u"A\xD800 b. C\xDC00."_s, {u"A\xD800 b."_s, u"C\xDC00."_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Sentence> got = splitSentences(c.text);
        EXPECT_EQ(textsOf(got), c.sentences) << textsOf(got).join(u'|').toStdString();
        // start is inclusive and end exclusive, so their difference is the length, and each piece
        // must be a verbatim slice of the input.
        for (const Sentence &s : got)
            EXPECT_EQ(c.text.mid(s.start, s.end - s.start), s.text);
    }
}

TEST(SplitSentences, OffsetsCountCodeUnitsOfTheInput)
{
    // The emoji takes two UTF-16 code units, at 2 and 3, so the first sentence has its full stop
    // at 7 and ends at 8. The line feed at 8 and the tab at 9 belong to neither sentence, and So?
    // starts at 10.
    const QString text = u"  \U0001F600 Hi.\n\tSo?  "_s;
    const QList<Sentence> got = splitSentences(text);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0], (Sentence{2, 8, u"\U0001F600 Hi."_s}));
    EXPECT_EQ(got[1], (Sentence{10, 13, u"So?"_s}));
}

TEST(SplitSentences, EndsInAbbreviation)
{
    struct Case
    {
        QString sentence;
        bool abbreviation;
    };
    // A single capital before the full stop counts, also outside ASCII, as É shows. The text must
    // end in a full stop that is not part of an ellipsis, so Dr! and Wait... are no abbreviations.
    const Case cases[] = {
        {u"I saw Mr."_s, true},    {u"Ph.D."_s, true},  {u"at 5 p.m."_s, true}, {u"Plan B."_s, true},
        {u"I saw Mrx."_s, false},  {u"Wait..."_s, false}, {u"It is done"_s, false}, {u"Dr!"_s, false},
        {u"MR."_s, true},          {u"mr."_s, false},   {u"\u00C9."_s, true},   {u"\u00E9."_s, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_endsInAbbreviation(c.sentence), c.abbreviation) << c.sentence.toStdString();
}

TEST(SplitSentences, LongTextsSplitInLinearTime)
{
    // One 100 KB paragraph of each shape that could make a scan quadratic:
    // one endless word, abbreviations that keep joining, endless decimal
    // points and plain prose. Linear, each takes some milliseconds; a
    // quadratic scan or copy of 100 KB takes seconds.
    const QString shapes[] = {QString(102400, u'a') + u'.', u"Dr. "_s.repeated(25600), u"1.2"_s.repeated(34000) + u'.',
                              u"The cat sat down. "_s.repeated(5700)};
    // Only the prose gives more than one piece: each Dr. joins the next, and the points in the 1.2
    // run stand between digits, except the last, which ends the text.
    const qsizetype counts[] = {1, 1, 1, 5700};
    for (int i = 0; i < 4; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QList<Sentence> got = splitSentences(shapes[i]);
        EXPECT_LT(timer.elapsed(), 1000) << i;
        EXPECT_EQ(got.size(), counts[i]) << i;
    }
}
