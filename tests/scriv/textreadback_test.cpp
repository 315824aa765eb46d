/*
 * Checks the reading back of a stored text in pieces, for Markdown and for Fountain. The first
 * test encodes a text longer than one piece and compares the bytes with texts that differ from it
 * only at the very end, where a slip in joining pieces or counting paragraphs would show. The
 * second pins down where a piece may end.
 */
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

// Long enough to be read back in several pieces; now and then a heading, a
// scene break or an empty paragraph in prose.
DocumentText longText(bool script, int paragraphs = 30000)
{
    QList<Paragraph> out;
    for (int k = 0; k < paragraphs; ++k) {
        // Padded to six digits, so paragraph 42 has the id p000042.
        const QString id = u"p%1"_s.arg(k, 6, 10, QChar(u'0'));
        const QList<R> runs{R(u"The road ran "_s), R(u"west"_s, true), R(u" past the caf\u00e9, number %1."_s.arg(k))};
        if (script)
            out.append(Paragraph(id, runs, ParagraphKind::Action));
        else if (k % 1000 == 1)
            out.append(Paragraph(id, {R(u"Part %1"_s.arg(k))}, ParagraphKind::Heading1));
        else if (k % 1000 == 2)
            out.append(Paragraph(id, {}, ParagraphKind::SceneBreak));
        else
            out.append(Paragraph(id, k % 1000 == 3 ? QList<R>() : runs, ParagraphKind::Body));
    }
    return DocumentText(out);
}

} // namespace

// Each variant differs from the stored text in its last paragraphs only, so every piece before
// them matches and the answer depends on the comparison reaching the end.
TEST(TextReadBack, ALongTextIsComparedPieceByPieceAsAWhole)
{
    for (const QString &path : {u"text/abc.md"_s, u"text/abc.fountain"_s}) {
        SCOPED_TRACE(path.toStdString());
        const bool script = format::ProjectFolder::isFountain(path);
        const DocumentText given = longText(script);
        // A script is expected back in the codec's stored form, so that form, not the text as
        // given, is what gets encoded and compared.
        const DocumentText meant = script ? format::FountainCodec::storedForm(given) : given;
        // Encoded a stretch at a time, the bytes are those of the whole.
        const QByteArray bytes = storedBytes(path, meant);
        EXPECT_TRUE(bytes == format::ProjectFolder::encodeText(path, meant).toUtf8());
        // 1 << 20 is one mebibyte. If the whole text fitted into that, the cases below would no
        // longer cross from one piece to the next.
        ASSERT_LT(readBackPieceEnd(bytes, 0, 1 << 20), bytes.size()) << "the text fits one piece";

        QList<Paragraph> changedLast = meant.paragraphs();
        changedLast.last() = Paragraph(changedLast.last().id(), {R(u"another ending"_s)}, changedLast.last().kind());
        QList<Paragraph> oneFewer = meant.paragraphs();
        oneFewer.removeLast();
        // The last two paragraphs as one holding a line feed: the same text, one paragraph fewer.
        QList<Paragraph> joined = meant.paragraphs();
        // Joined by a line feed, the two paragraphs yield the same plain text as before, so only
        // the paragraph count can tell this variant apart.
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
            EXPECT_EQ(readsBackAs(path, bytes, c.meant, c.sameCount), c.readsBack);
        }
    }
}

// An end is the offset just after a line's text, before its line feeds. In "a\n\nb\n\nc" the
// candidates are 1 and 4: a size of 0 takes the first, while a size of 2 passes over 1 and takes
// 4.
TEST(TextReadBack, PiecesEndAtABlankLineAfterALineOfText)
{
    // Here from is where the piece starts, size the least number of bytes wanted and end the
    // expected offset. Offsets count bytes, so the two-byte letter in the fourth case moves the
    // end after "b" to 5.
    struct Case { const char *name; QByteArray text; qsizetype from; qsizetype size; qsizetype end; };
    const Case cases[] = {
        {"at the first blank line", "a\n\nb\n\nc", 0, 0, 1},
        {"at least size bytes on", "a\n\nb\n\nc", 0, 2, 4},
        {"not after spaces a blank line already took", "a \n\nb", 0, 0, 5},
        {"not inside a character of several bytes", "\xc3\xa9\n\nb\n\nc", 0, 0, 5},
        {"not at the piece's own start", "\n\nb", 0, 0, 3},
        {"at the end without a blank line", "abc", 0, 10, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readBackPieceEnd(c.text, c.from, c.size), c.end);
    }
}
