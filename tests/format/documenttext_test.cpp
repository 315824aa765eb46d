/*
 * Checks the document as a value: an ordered list of paragraphs, which have an id, a kind and runs
 * of text. splitParagraph and replaceParagraph return a new document and leave the receiver as it
 * was. The tests cover joined text and word counts, then equality and hashing, then the two
 * changes and the indexes they refuse.
 */
#include "format/documenttext.h"

#include "printers.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;
using tolvi::format::DocumentText;
using tolvi::format::Paragraph;
using tolvi::format::ParagraphKind;
namespace fmt = tolvi::format;
using Run = fmt::Run;

namespace {

Paragraph para(const QString &id, const QList<fmt::Run> &runs, ParagraphKind kind = ParagraphKind::Body)
{
    return Paragraph(id, runs, kind);
}

bool isGeneratedId(const QString &id)
{
    // The anchors hold the match to the whole id; a dollar sign at the end would let a trailing
    // line feed through.
    static const QRegularExpression form(u"\\A[0-9a-f]{6}\\z"_s);
    return form.match(id).hasMatch();
}

} // namespace

TEST(DocumentText, JoinsParagraphsWithLineFeedsAndSumsWords)
{
    const DocumentText doc({para(u"a1"_s, {fmt::Run(u"One"_s)}), para(u"b2"_s, {fmt::Run(u"Two\u2028lines"_s)}),
                            para(u"c3"_s, {fmt::Run(u"* * *"_s)}, ParagraphKind::SceneBreak)});
    EXPECT_EQ(doc.plainText(), u"One\nTwo\u2028lines\n* * *"_s);
    // One counts 1, Two and lines are parted by U+2028 and count 2, and the asterisks count 0.
    EXPECT_EQ(doc.wordCount(), 3);
    EXPECT_EQ(doc.ids(), (QSet<QString>{u"a1"_s, u"b2"_s, u"c3"_s}));

    EXPECT_EQ(DocumentText().plainText(), u""_s);
    EXPECT_EQ(DocumentText().wordCount(), 0);
    EXPECT_EQ(DocumentText({para(u"a1"_s, {})}).plainText(), u""_s);
}

TEST(DocumentText, EqualsAndHashesRegardlessOfRunCuts)
{
    // Both spell Hello you with the third argument set on the last four characters; they differ in
    // where the runs are cut.
    const DocumentText cutOne({para(u"a1"_s, {fmt::Run(u"Hel"_s), fmt::Run(u"lo"_s), fmt::Run(u" you"_s, false, true)})});
    const DocumentText cutTwo({para(u"a1"_s, {fmt::Run(u"Hello"_s), fmt::Run(u" yo"_s, false, true), fmt::Run(u"u"_s, false, true)})});
    EXPECT_EQ(cutOne, cutTwo);
    EXPECT_EQ(qHash(cutOne), qHash(cutTwo));
    // Equal documents must hash alike under the same seed, or a QSet or QHash could fail to find
    // them.
    EXPECT_EQ(qHash(cutOne, 7), qHash(cutTwo, 7));
    EXPECT_NE(cutOne, DocumentText({para(u"a1"_s, {fmt::Run(u"Hello you"_s)})}));
    // Order matters.
    const Paragraph x = para(u"x1"_s, {fmt::Run(u"x"_s)});
    const Paragraph y = para(u"y1"_s, {fmt::Run(u"y"_s)});
    EXPECT_NE(DocumentText({x, y}), DocumentText({y, x}));
}

TEST(DocumentText, SplitsAParagraphAtAnOffset)
{
    const Paragraph before = para(u"p0"_s, {fmt::Run(u"first"_s)});
    const Paragraph target = para(u"p1"_s, {fmt::Run(u"ab"_s, false, true), fmt::Run(u"cd"_s)});
    const Paragraph after = para(u"p2"_s, {fmt::Run(u"last"_s)});
    const DocumentText doc({before, target, after});

    // Offset 1 falls inside the first run, ab. The part before it keeps the id p1; b, with its
    // flag, and cd move to a new paragraph under a new id.
    const DocumentText split = doc.splitParagraph(1, 1);
    ASSERT_EQ(split.paragraphs().size(), 4);
    EXPECT_EQ(split.paragraphs()[0], before);
    EXPECT_EQ(split.paragraphs()[1], para(u"p1"_s, {fmt::Run(u"a"_s, false, true)}));
    const Paragraph &second = split.paragraphs()[2];
    EXPECT_TRUE(isGeneratedId(second.id())) << second.id().toStdString();
    EXPECT_FALSE(doc.ids().contains(second.id()));
    // The new id is not known beforehand, so the expected paragraph borrows it.
    EXPECT_EQ(second, para(second.id(), {fmt::Run(u"b"_s, false, true), fmt::Run(u"cd"_s)}));
    EXPECT_EQ(split.paragraphs()[3], after);
    // The receiver is unchanged.
    EXPECT_EQ(doc.paragraphs().size(), 3);
}

TEST(DocumentText, SplitKeepsKindsExceptThatHeadingsContinueAsBody)
{
    struct Case
    {
        const char *name;
        ParagraphKind kind;
        qsizetype offset;
        QString first;
        QString second;
        ParagraphKind secondKind;
    };
    // The first part keeps its kind. A heading's second part becomes Body, while the other kinds
    // here carry over. Offsets 0 and 5 are both allowed and leave an empty paragraph on one side;
    // even at 0 the old id stays with the empty first part.
    const Case cases[] = {
        {"heading2", ParagraphKind::Heading2, 2, u"Ti"_s, u"tle"_s, ParagraphKind::Body},
        {"heading1", ParagraphKind::Heading1, 2, u"Ti"_s, u"tle"_s, ParagraphKind::Body},
        {"dialogue", ParagraphKind::Dialogue, 3, u"Tit"_s, u"le"_s, ParagraphKind::Dialogue},
        {"scene break", ParagraphKind::SceneBreak, 1, u"T"_s, u"itle"_s, ParagraphKind::SceneBreak},
        {"at offset 0", ParagraphKind::Body, 0, u""_s, u"Title"_s, ParagraphKind::Body},
        {"at the end", ParagraphKind::Body, 5, u"Title"_s, u""_s, ParagraphKind::Body},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentText split = DocumentText({para(u"h1"_s, {fmt::Run(u"Title"_s)}, c.kind)}).splitParagraph(0, c.offset);
        ASSERT_EQ(split.paragraphs().size(), 2);
        EXPECT_EQ(split.paragraphs()[0].id(), u"h1"_s);
        EXPECT_EQ(split.paragraphs()[0].kind(), c.kind);
        EXPECT_EQ(split.paragraphs()[0].plainText(), c.first);
        EXPECT_EQ(split.paragraphs()[1].kind(), c.secondKind);
        EXPECT_EQ(split.paragraphs()[1].plainText(), c.second);
        EXPECT_NE(split.paragraphs()[1].id(), u"h1"_s);
    }
}

TEST(DocumentText, SplitsAfterAnAstralCharacterByCodeUnits)
{
    const DocumentText doc({para(u"p1"_s, {fmt::Run(u"\U0001F600x"_s, true)})});
    // The emoji takes two UTF-16 units, so offset 2 falls right after it. Counted in characters, 2
    // would be the end of the text and leave the second part empty.
    const DocumentText split = doc.splitParagraph(0, 2);
    EXPECT_EQ(split.paragraphs()[0].plainText(), u"\U0001F600"_s);
    EXPECT_EQ(split.paragraphs()[1].runs(), QList<fmt::Run>{fmt::Run(u"x"_s, true)});
}

TEST(DocumentText, ReplacesOneParagraphAndRefusesIndexesOutside)
{
    const DocumentText doc({para(u"a1"_s, {fmt::Run(u"a"_s)}), para(u"b2"_s, {fmt::Run(u"b"_s)})});
    const Paragraph replacement = para(u"c3"_s, {fmt::Run(u"c"_s)}, ParagraphKind::Heading1);
    EXPECT_EQ(doc.replaceParagraph(1, replacement), DocumentText({doc.paragraphs()[0], replacement}));
    // One below the first index and one past the last, as the document has two paragraphs.
    for (qsizetype index : {qsizetype(-1), qsizetype(2)}) {
        EXPECT_THROW(doc.replaceParagraph(index, replacement), std::out_of_range);
        EXPECT_THROW(doc.splitParagraph(index, 0), std::out_of_range);
    }
    EXPECT_THROW(DocumentText().splitParagraph(0, 0), std::out_of_range);
}
