#include "scriv/textreadback.h"

#include "format/fountaincodec.h"
#include "format/projectfolder.h"

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::scriv;
using format::DocumentText;
using format::Paragraph;
using format::ParagraphKind;
using R = format::Run;
using namespace Qt::StringLiterals;

namespace {

// Long enough to be read back in several pieces.
DocumentText longText(ParagraphKind kind, int paragraphs = 30000)
{
    QList<Paragraph> out;
    for (int k = 0; k < paragraphs; ++k)
        out.append(Paragraph(u"p%1"_s.arg(k, 6, 10, QChar(u'0')),
                             {R(u"The road ran "_s), R(u"west"_s, true), R(u" past the flats, number %1."_s.arg(k))},
                             kind));
    return DocumentText(out);
}

} // namespace

TEST(TextReadBack, ALongTextIsComparedPieceByPieceAsAWhole)
{
    for (const QString &path : {u"text/abc.md"_s, u"text/abc.fountain"_s}) {
        SCOPED_TRACE(path.toStdString());
        const bool script = format::ProjectFolder::isFountain(path);
        const DocumentText given = longText(script ? ParagraphKind::Action : ParagraphKind::Body);
        const DocumentText meant = script ? format::FountainCodec::storedForm(given) : given;
        const QString encoded = format::ProjectFolder::encodeText(path, meant);
        ASSERT_LT(readBackPieceEnd(encoded, 0, 1 << 20), encoded.size()) << "the text fits one piece";

        QList<Paragraph> changedLast = meant.paragraphs();
        changedLast.last() = Paragraph(changedLast.last().id(), {R(u"another ending"_s)}, changedLast.last().kind());
        QList<Paragraph> oneFewer = meant.paragraphs();
        oneFewer.removeLast();
        // The last two paragraphs as one holding a line feed: the same text, one paragraph fewer.
        QList<Paragraph> joined = meant.paragraphs();
        const QString lastTwo = joined[joined.size() - 2].plainText() + u'\n' + joined.last().plainText();
        joined.removeLast();
        joined.last() = Paragraph(joined.last().id(), {R(lastTwo)}, joined.last().kind());

        struct Case { const char *name; DocumentText meant; bool sameCount; bool readsBack; };
        const Case cases[] = {
            {"as written", meant, true, true},
            {"another last paragraph", DocumentText(changedLast), true, false},
            {"a paragraph fewer", DocumentText(oneFewer), true, false},
            {"the same text in fewer paragraphs", DocumentText(joined), true, false},
            {"the same text when the count does not matter", DocumentText(joined), false, true},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(readsBackAs(path, encoded, c.meant, c.sameCount), c.readsBack);
        }
    }
}

TEST(TextReadBack, PiecesEndAtABlankLineAfterALineOfText)
{
    struct Case { const char *name; QString text; qsizetype from; qsizetype size; qsizetype end; };
    const Case cases[] = {
        {"at the first blank line", u"a\n\nb\n\nc"_s, 0, 0, 1},
        {"at least size characters on", u"a\n\nb\n\nc"_s, 0, 2, 4},
        {"not after spaces a blank line already took", u"a \n\nb"_s, 0, 0, 5},
        {"not at the piece's own start", u"\n\nb"_s, 0, 0, 3},
        {"at the end without a blank line", u"abc"_s, 0, 10, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readBackPieceEnd(c.text, c.from, c.size), c.end);
    }
}
