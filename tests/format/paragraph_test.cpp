/*
 * Checks the basic values of the document model: paragraph kinds with their wire names, styled
 * runs, and the paragraph that holds them. A paragraph normalises its runs when it is built, so
 * equality, hashing and the debug text do not depend on how the text was cut up. Slices are the
 * exception and come back as plain run lists. Offsets into a paragraph count UTF-16 code units
 * over its joined runs.
 */
#include "format/paragraph.h"

#include "printers.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tolvi::format::debugText;
using tolvi::format::isHeading;
using tolvi::format::normaliseRuns;
using tolvi::format::Paragraph;
using tolvi::format::ParagraphKind;
using tolvi::format::paragraphKindFromWire;
using tolvi::format::paragraphKinds;
namespace fmt = tolvi::format;
using Run = fmt::Run;
using tolvi::format::wireName;

namespace {

Run plain(const QString &text) { return fmt::Run(text); }
// The flags are italic, then bold.
Run italic(const QString &text) { return fmt::Run(text, true, false); }
Run bold(const QString &text) { return fmt::Run(text, false, true); }

} // namespace

TEST(ParagraphKind, WireNamesRoundTripAndHeadingsSitAtTheirLevel)
{
    // Listed in the order of the enum, because the loop below turns each index into a kind. A new
    // kind has to be added here at its own position.
    const QStringList expected = {u"body"_s, u"heading1"_s, u"heading2"_s, u"heading3"_s, u"sceneBreak"_s,
                                  u"sceneHeading"_s, u"action"_s, u"character"_s, u"dialogue"_s,
                                  u"parenthetical"_s, u"transition"_s, u"shot"_s};
    // Stops the test when the enum's list and this one differ in length, before names are compared
    // by index.
    ASSERT_EQ(std::size(paragraphKinds), size_t(expected.size()));
    for (int i = 0; i < expected.size(); ++i) {
        const auto kind = ParagraphKind(i);
        EXPECT_EQ(wireName(kind).toString(), expected[i]);
        EXPECT_EQ(paragraphKindFromWire(expected[i]), kind);
    }
    // The number of a heading kind is its level, so moving these entries in the enum would break
    // code that relies on it.
    EXPECT_EQ(int(ParagraphKind::Heading1), 1);
    EXPECT_EQ(int(ParagraphKind::Heading3), 3);
    EXPECT_TRUE(isHeading(ParagraphKind::Heading2));
    // A scene heading is a script element and has no level, despite its name.
    EXPECT_FALSE(isHeading(ParagraphKind::SceneHeading));
    // Names must match exactly, including case. An unknown name gives an empty optional and not a
    // default kind.
    for (const char16_t *unknown : {u"Body", u"heading", u"", u"scene_break"})
        EXPECT_FALSE(paragraphKindFromWire(QStringView(unknown)).has_value()) << QString::fromUtf16(unknown).toStdString();
    EXPECT_EQ(debugText(ParagraphKind::SceneBreak), u"ParagraphKind.sceneBreak"_s);
}

TEST(NormaliseRuns, DropsEmptyRunsAndMergesEqualNeighbours)
{
    struct Case
    {
        const char *name;
        QList<fmt::Run> in;
        QList<fmt::Run> out;
    };
    // In the first row the empty bold run goes first, which makes "Hel" and "lo" neighbours of the
    // same style, so they merge into "Hello". Merging without dropping empty runs beforehand would
    // leave them apart. Runs merge only when both flags agree, so italic next to italic and bold
    // stays separate.
    const Case cases[] = {
        {"merges across a dropped empty run",
         {plain(u"Hel"_s), bold(u""_s), plain(u"lo"_s), bold(u" you"_s), bold(u" two"_s)},
         {plain(u"Hello"_s), bold(u" you two"_s)}},
        {"only empty texts", {plain(u""_s), italic(u""_s)}, {}},
        {"nothing", {}, {}},
        {"alternating styles stay apart",
         {plain(u"a"_s), bold(u"b"_s), plain(u"c"_s)},
         {plain(u"a"_s), bold(u"b"_s), plain(u"c"_s)}},
        {"italic and bold is its own style",
         {italic(u"a"_s), fmt::Run(u"b"_s, true, true), fmt::Run(u"c"_s, true, true), italic(u"d"_s)},
         {italic(u"a"_s), fmt::Run(u"bc"_s, true, true), italic(u"d"_s)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normaliseRuns(c.in), c.out);
    }
}

TEST(Paragraph, IsBuiltNormalisedSoCutsDoNotMatter)
{
    const Paragraph a(u"p1"_s, {plain(u"Hel"_s), plain(u"lo"_s), bold(u""_s)});
    const Paragraph b(u"p1"_s, {plain(u"Hello"_s)});
    EXPECT_EQ(a, b);
    // Equal paragraphs must hash alike, or the QSet below would keep both.
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(a.runs(), QList<fmt::Run>{plain(u"Hello"_s)});
    EXPECT_EQ(a.kind(), ParagraphKind::Body);

    // Id, kind and style each count towards equality, even when the text is the same.
    EXPECT_NE(a, Paragraph(u"p2"_s, {plain(u"Hello"_s)}));
    EXPECT_NE(a, Paragraph(u"p1"_s, {plain(u"Hello"_s)}, ParagraphKind::Dialogue));
    EXPECT_NE(a, Paragraph(u"p1"_s, {italic(u"Hello"_s)}));
    EXPECT_EQ((QSet<Paragraph>{a, b}).size(), 1);

    // Runs with no text vanish, so an empty paragraph has an empty list and not one empty run.
    const Paragraph empty(u"e1"_s, {plain(u""_s), bold(u""_s)});
    EXPECT_TRUE(empty.runs().isEmpty());
    EXPECT_EQ(empty.plainText(), u""_s);

    // withRuns() keeps the id and the kind, and normalises the new runs as the constructor does.
    const Paragraph changed = Paragraph(u"h1"_s, {}, ParagraphKind::Heading2).withRuns({bold(u"a"_s), bold(u"b"_s)});
    EXPECT_EQ(changed, Paragraph(u"h1"_s, {bold(u"ab"_s)}, ParagraphKind::Heading2));
}

// Counting run by run would find three words in "Hel" and "lo there"; the joined text "Hello
// there" has two.
TEST(Paragraph, CountsWordsOfItsJoinedTextExceptSceneBreaks)
{
    // A word split by a style change is still one word.
    EXPECT_EQ(Paragraph(u"p1"_s, {plain(u"Hel"_s), bold(u"lo there"_s)}).wordCount(), 2);
    // A scene break counts no words even if it holds text.
    EXPECT_EQ(Paragraph(u"p1"_s, {plain(u"a b c"_s)}, ParagraphKind::SceneBreak).wordCount(), 0);
    EXPECT_EQ(Paragraph(u"p1"_s, {plain(u"one\u2028two"_s)}).plainText(), u"one\u2028two"_s);
}

TEST(Paragraph, SlicesByUtf16Offsets)
{
    // The italic run covers offsets 0 to 2 and the plain one 2 to 6, so the text is six units
    // long.
    const Paragraph p(u"p1"_s, {italic(u"ab"_s), plain(u"cdef"_s)});
    // "a𝐀" is three code units; the math letter is a surrogate pair.
    const Paragraph astral(u"p2"_s, {italic(u"a\U0001D400"_s), plain(u"b"_s)});
    struct Case
    {
        const char *name;
        const Paragraph &paragraph;
        qsizetype start;
        qsizetype end; // -1: to the end
        QList<fmt::Run> out;
    };
    // The end is exclusive: 1 to 3 takes "b" from the first run and "c" from the second. Offsets
    // outside the text are clamped, so -3 acts as 0 and 99 as 6, and a reversed range is empty. In
    // the second paragraph the pair takes offsets 1 and 2, so a start of 2 cuts it and leaves the
    // low half DC00.
    const Case cases[] = {
        {"inside the second run", p, 2, 5, {plain(u"cde"_s)}},
        {"to the end", p, 1, -1, {italic(u"b"_s), plain(u"cdef"_s)}},
        {"whole", p, 0, 6, {italic(u"ab"_s), plain(u"cdef"_s)}},
        {"across the cut", p, 1, 3, {italic(u"b"_s), plain(u"c"_s)}},
        {"empty range", p, 3, 3, {}},
        {"reversed range", p, 4, 2, {}},
        {"past the end", p, 6, 9, {}},
        {"before the start", p, -3, 1, {italic(u"a"_s)}},
        {"end past the text", p, 5, 99, {plain(u"f"_s)}},
        {"a whole surrogate pair", astral, 1, 3, {italic(u"\U0001D400"_s)}},
        {"after the pair", astral, 3, -1, {plain(u"b"_s)}},
        {"inside the pair gives its halves", astral, 2, -1, {italic(QString(QChar(0xDC00))), plain(u"b"_s)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The -1 only selects the call with one argument; it is not passed on as an end.
        EXPECT_EQ(c.end < 0 ? c.paragraph.slice(c.start) : c.paragraph.slice(c.start, c.end), c.out);
    }
    // Slices are not normalised: two plain pieces stay two runs.
    const Paragraph mixed(u"p3"_s, {plain(u"a"_s), bold(u"b"_s), plain(u"c"_s)});
    EXPECT_EQ(mixed.slice(0).size(), 3);
}

TEST(Paragraph, PrintsItsDebugForm)
{
    // The marks for italic and bold follow the text in that order, and a plain run has neither.
    EXPECT_EQ(debugText(fmt::Run(u"abc"_s, true, true)), u"Run(abc,i,b)"_s);
    EXPECT_EQ(debugText(bold(u"x"_s)), u"Run(x,b)"_s);
    EXPECT_EQ(debugText(plain(u"x"_s)), u"Run(x)"_s);
    EXPECT_EQ(debugText(Paragraph(u"p1"_s, {italic(u"a"_s), plain(u"b"_s)}, ParagraphKind::Heading2)),
              u"Paragraph(p1, ParagraphKind.heading2, [Run(a,i), Run(b)])"_s);
    EXPECT_EQ(debugText(Paragraph(u"p1"_s, {})), u"Paragraph(p1, ParagraphKind.body, [])"_s);
}
