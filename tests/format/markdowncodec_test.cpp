/*
 * Checks how MarkdownCodec turns a document into Markdown text and back, and how it reads text
 * typed by hand. Several tests build a DocumentText with para() and the run helpers, encode it,
 * and decode the result for sameDocument() to compare. Where the ids come out fresh, shape()
 * compares kinds and runs alone and isFreshId() checks the form of the ids. The inline parser is
 * also driven directly through parseInline(), and the last test sends seeded random documents
 * through a full round trip.
 */
#include "format/markdowncodec.h"

#include "codectesting.h"
#include "printers.h"
#include "testsupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi::format;
using codectest::sameDocument;
using TextRun = tolvi::format::Run;

namespace {

Paragraph para(const QString &id, QList<Run> runs, ParagraphKind kind = ParagraphKind::Body)
{
    return Paragraph(id, runs, kind);
}

Run plain(const QString &t) { return Run(t); }
// The two flags of Run are italic first, then bold.
Run italic(const QString &t) { return Run(t, true, false); }
Run bold(const QString &t) { return Run(t, false, true); }
Run both(const QString &t) { return Run(t, true, true); }

// Has to agree with format/example.md character for character, so a change here goes together with
// a change to that fixture. The last paragraph is full of characters that Markdown could take for
// markup, and it must still come back as one plain run.
DocumentText workedExample()
{
    return DocumentText({
        para(u"a1b2c3"_s, {plain(u"Chapter One"_s)}, ParagraphKind::Heading2),
        para(u"0f9e8d"_s, {plain(u"She said "_s), italic(u"no"_s), plain(u". Then "_s), bold(u"left"_s), plain(u"."_s)}),
        para(u"77ce01"_s, {}, ParagraphKind::SceneBreak),
        para(u"c0ffee"_s, {plain(u"Line one\u2028line two"_s)}),
        para(u"5e5e5e"_s, {plain(u"5 * 3 [approx] #2 <b> x_y \\ z"_s)}),
    });
}

bool isFreshId(const QString &id)
{
    // The \A and \z anchors make the whole string count, so a longer id that merely contains six
    // hex digits fails, and so do capital letters.
    static const QRegularExpression form(u"\\A[0-9a-f]{6}\\z"_s);
    return form.match(id).hasMatch();
}

// Kinds and runs only, for files whose ids are fresh.
QString shape(const DocumentText &d)
{
    QStringList out;
    for (const Paragraph &p : d.paragraphs())
        out.append(wireName(p.kind()).toString() + u':' + debugText(p.runs()));
    return out.join(u" | ");
}

} // namespace

TEST(MarkdownCodec, WritesAndReadsTheWorkedExample)
{
    const QString file = QString::fromUtf8(tolvi::test::readFixture(u"format/example.md"_s));
    EXPECT_EQ(MarkdownCodec::encode(workedExample()), file);
    EXPECT_TRUE(sameDocument(MarkdownCodec::decode(file), workedExample()));
    // An empty document gives no text at all, not even a line feed.
    EXPECT_EQ(MarkdownCodec::encode(DocumentText()), QString());
    EXPECT_TRUE(MarkdownCodec::decode(u"").isEmpty());
}

TEST(MarkdownCodec, WritesLinesThatReadBackAsTheyWere)
{
    struct Case { const char *name; Paragraph p; QString line; };
    // The id marker needs a space before it, so an empty body is a space and the marker, and an
    // empty heading has two spaces: one ends the "#" prefix, the other belongs to the marker. A
    // backslash at the start keeps leading white space from being trimmed and keeps "---" or the
    // asterism from reading as a scene break. A heading needs no such backslash, since the space
    // after its prefix already marks where the text begins.
    const Case cases[] = {
        {"bold italic", para(u"beef07"_s, {both(u"a"_s)}), u"***a*** <!-- p:beef07 -->"_s},
        {"empty body", para(u"beef07"_s, {}), u" <!-- p:beef07 -->"_s},
        {"asterism text", para(u"d00d42"_s, {plain(u"\u2042"_s)}), u"\\\u2042 <!-- p:d00d42 -->"_s},
        {"script kind as body", para(u"beef07"_s, {plain(u"INT. HOUSE"_s)}, ParagraphKind::SceneHeading),
         u"INT. HOUSE <!-- p:beef07 -->"_s},
        // Forms the reader would otherwise trim away or take for a scene break.
        {"leading space", para(u"beef07"_s, {plain(u"  indented"_s)}), u"\\  indented <!-- p:beef07 -->"_s},
        {"leading no-break space", para(u"beef07"_s, {plain(u"\u00a0x"_s)}), u"\\\u00a0x <!-- p:beef07 -->"_s},
        {"three hyphens", para(u"beef07"_s, {plain(u"---"_s)}), u"\\--- <!-- p:beef07 -->"_s},
        {"asterism and space", para(u"beef07"_s, {plain(u"\u2042 "_s)}), u"\\\u2042  <!-- p:beef07 -->"_s},
        {"empty heading", para(u"beef07"_s, {}, ParagraphKind::Heading1), u"#  <!-- p:beef07 -->"_s},
        {"heading keeps leading space", para(u"beef07"_s, {plain(u" x"_s)}, ParagraphKind::Heading3),
         u"###  x <!-- p:beef07 -->"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentText d({c.p});
        // The writer ends the line with a line feed, but the decode below gets the line without
        // one, so a last line that lacks it has to read the same.
        EXPECT_EQ(MarkdownCodec::encode(d), c.line + u'\n');
        // A scene heading is written as bare text with its id, with nothing to tell its kind, so
        // it reads back as body with the same id and runs.
        const DocumentText expected = c.p.kind() == ParagraphKind::SceneHeading
            ? DocumentText({para(c.p.id(), c.p.runs())})
            : d;
        EXPECT_TRUE(sameDocument(MarkdownCodec::decode(c.line), expected));
    }
}

TEST(MarkdownCodec, MovesWhiteSpaceOutsideTheMarkers)
{
    // A closing marker after a space does not end emphasis in Markdown, so the space in bold "left
    // " is written after the stars. On reading it joins the plain run, giving bold "left" and
    // plain " x".
    const DocumentText d({para(u"beef07"_s, {bold(u"left "_s), plain(u"x"_s)})});
    EXPECT_EQ(MarkdownCodec::encode(d), u"**left** x <!-- p:beef07 -->\n"_s);
    const DocumentText back = MarkdownCodec::decode(MarkdownCodec::encode(d));
    EXPECT_TRUE(sameDocument(back, DocumentText({para(u"beef07"_s, {bold(u"left"_s), plain(u" x"_s)})})));
    // Only the style of the space may change; the text stays "left x".
    EXPECT_EQ(back.plainText(), d.plainText());
}

TEST(MarkdownCodec, ReadsHandWrittenFiles)
{
    struct Case { const char *name; QString file; QString shape; };
    // A marker switches its style on or off. In "*a***b**" the three stars end the italic and
    // start the bold in one go, and in "a *b" the italic with no closing star runs to the end of
    // the paragraph. An underscore inside a word stays text. In the last row the first id is too
    // long, the second has capitals and the third lacks the space before its marker.
    const Case cases[] = {
        {"wrapped paragraph and breaks", u"Title line\n\nSome *text*\nwrapped here.\n\n***\n"_s,
         u"body:[Run(Title line)] | body:[Run(Some ), Run(text,i), Run( wrapped here.)] | sceneBreak:[]"_s},
        {"scene break forms", u"* * *\n\n---\n\n#\n\n \u2042 \n"_s,
         u"sceneBreak:[] | sceneBreak:[] | sceneBreak:[] | sceneBreak:[]"_s},
        {"crlf and blank lines with spaces", u"a\r\n \t\r\n\r\nb\r\n"_s, u"body:[Run(a)] | body:[Run(b)]"_s},
        {"headings", u"# One\n\n### Three\n\n#### Four\n\n#NoSpace\n"_s,
         u"heading1:[Run(One)] | heading3:[Run(Three)] | body:[Run(#### Four)] | body:[Run(#NoSpace)]"_s},
        {"underscores", u"snake_case_name _word_ __b__\n"_s,
         u"body:[Run(snake_case_name ), Run(word,i), Run( ), Run(b,b)]"_s},
        {"mixed markers", u"**a*****b***\n\n*a***b**\n"_s,
         u"body:[Run(a,b), Run(b,i,b)] | body:[Run(a,i), Run(b,b)]"_s},
        {"unmatched marker", u"a *b\n"_s, u"body:[Run(a ), Run(b,i)]"_s},
        {"four stars", u"****x\n"_s, u"body:[Run(x,b)]"_s},
        {"br forms", u"\\<br> and <br>\n"_s, u"body:[Run(<br> and \u2028)]"_s},
        {"trailing backslash", u"end\\\n"_s, u"body:[Run(end\\)]"_s},
        {"escaped scene break", u"\\*\\*\\*\n"_s, u"body:[Run(***)]"_s},
        {"bad markers stay text", u"x <!-- p:abcdefghijklm -->\n\ny <!-- p:ABCD -->\n\nz<!-- p:abcd -->\n"_s,
         u"body:[Run(x <!-- p:abcdefghijklm -->)] | body:[Run(y <!-- p:ABCD -->)] | body:[Run(z<!-- p:abcd -->)]"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DocumentText d = MarkdownCodec::decode(c.file);
        EXPECT_EQ(shape(d), c.shape);
        // No row holds an id marker that the reader accepts, so each paragraph must have been
        // given a generated id.
        for (const Paragraph &p : d.paragraphs())
            EXPECT_TRUE(isFreshId(p.id())) << p.id().toStdString();
    }
}

// The reader looks for markup several characters at a time; each kind of
// markup is found wherever it falls in a line, on either side of the seams
// between those steps, and at the line's very end.
TEST(MarkdownCodec, FindsMarkupAtEveryPlaceInALine)
{
    // A styled form reads as its plain edges around one styled run; the
    // others read as plain text.
    struct Form { const char *name; QString markup; QString plainWith; QString edge; QList<TextRun> styled; };
    // The underscore form brings a space on both sides, because underscores between letters stay
    // text. With two characters before and one after, the line is "xx _b_ y" and the runs are
    // plain "xx ", italic "b" and plain " y".
    const Form forms[] = {
        {"bold", u"**b**"_s, {}, {}, {bold(u"b"_s)}},
        {"italic underscores", u" _b_ "_s, {}, u" "_s, {italic(u"b"_s)}},
        {"escaped star", u"\\*"_s, u"*"_s, {}, {}},
        {"line break", u"<br>"_s, u"\u2028"_s, {}, {}},
        {"lone angle", u"<b"_s, u"<b"_s, {}, {}},
    };
    for (const Form &f : forms) {
        // Start offsets from 0 to 18 carry the markup across a seam at 8 or at 16 characters, and
        // a tail of 0 leaves it at the very end of the line.
        for (int before = 0; before < 19; ++before) {
            for (const int after : {0, 1, 9}) {
                SCOPED_TRACE(std::string(f.name) + " after " + std::to_string(before) + ", then "
                             + std::to_string(after));
                const QString head(before, u'x');
                const QString tail(after, u'y');
                QList<TextRun> expected;
                if (f.styled.isEmpty()) {
                    expected = {plain(head + f.plainWith + tail)};
                } else {
                    if (!(head + f.edge).isEmpty())
                        expected.append(plain(head + f.edge));
                    expected.append(f.styled);
                    if (!(f.edge + tail).isEmpty())
                        expected.append(plain(f.edge + tail));
                }
                EXPECT_EQ(MarkdownCodec::parseInline(head + f.markup + tail), normaliseRuns(expected));
            }
        }
    }
}

TEST(MarkdownCodec, KeepsIdsOfParagraphsWithLoneSurrogates)
{
    // Half a surrogate pair is malformed UTF-16, yet a QString can hold it. One half stands at the
    // end of its text, next to the id marker, and the other at the start of a styled run, next to
    // the opening star.
    const DocumentText d({para(u"abcd12"_s, {plain(u"half "_s + QChar(0xD800))}, ParagraphKind::Heading1),
                          para(u"abcd13"_s, {italic(QString(QChar(0xDC00)) + u"x"_s)})});
    EXPECT_TRUE(sameDocument(MarkdownCodec::decode(MarkdownCodec::encode(d)), d));
}

TEST(MarkdownCodec, KeepsTheFirstOfTwoEqualIds)
{
    const DocumentText d = MarkdownCodec::decode(u"a <!-- p:abcd -->\n\nb <!-- p:abcd -->\n\nc\n"_s);
    // The lines below index the list, so a wrong size has to stop the test here.
    ASSERT_EQ(d.paragraphs().size(), 3);
    EXPECT_EQ(d.paragraphs()[0].id(), u"abcd"_s);
    // A fresh id has six digits, so the repeated four-digit "abcd" could not pass this check.
    EXPECT_TRUE(isFreshId(d.paragraphs()[1].id()));
    EXPECT_EQ(d.ids().size(), 3);
}

// Prose kinds with styled runs that have no white space at their edges read
// back exactly as they were written.
TEST(MarkdownCodec, RoundTripsGeneratedProse)
{
    // Pieces are joined at random, so markup can also arise between them: "-" next to "---", or
    // the two lone surrogates meeting as a valid pair.
    const QStringList pieces = {
        u"a"_s, u"Word"_s, u"é"_s, u"\U0001D4B3"_s, u"7"_s, u" "_s, u"  "_s, u"\t"_s, u"\u00a0"_s, u"\u3000"_s,
        u"\u0085"_s, u"\uFEFF"_s, u"\\"_s, u"*"_s, u"_"_s, u"#"_s, u"<"_s, u">"_s, u"["_s, u"]"_s, u"`"_s,
        u"\u2042"_s, u"-"_s, u"---"_s, u"<br>"_s, u"\u2028"_s, u"!"_s, u"."_s, u"<!-- p:abcd -->"_s, u"x_y"_s,
        u"***"_s, u"* * *"_s, QString(QChar(0xD83D)), QString(QChar(0xDC00)),
    };
    // Used as the entire text of a paragraph, where they look most like a scene break, a heading
    // or a blank line.
    const QStringList whole = {u"---"_s, u"\u2042"_s, u"#"_s, u"***"_s, u" "_s, u"--- "_s, u" ---"_s,
                               u"\u2042\u3000"_s, u"# x"_s, u"\u0085"_s};
    // The script kinds are left out because they would read back as body.
    const ParagraphKind kinds[] = {ParagraphKind::Body, ParagraphKind::Heading1, ParagraphKind::Heading2,
                                   ParagraphKind::Heading3, ParagraphKind::SceneBreak};
    // U+FEFF has to be named, since isSpace() is false for it.
    const auto isEdgeSpace = [](QChar c) { return c.isSpace() || c == QChar(0x2028) || c == QChar(0xFEFF); };

    for (quint32 seed = 1; seed <= 400; ++seed) {
        codectest::Generator g(seed);
        QSet<QString> used;
        QList<Paragraph> ps;
        const int n = 1 + g.below(6);
        for (int i = 0; i < n; ++i) {
            const ParagraphKind kind = kinds[g.below(std::size(kinds))];
            QList<TextRun> runs;
            // A scene break reads back without runs, so it is built without them.
            if (kind != ParagraphKind::SceneBreak) {
                if (g.chance(15)) {
                    runs.append(TextRun(g.pick(whole)));
                } else {
                    const int count = g.below(5);
                    for (int r = 0; r < count; ++r) {
                        // Bit 1 is italic and bit 2 is bold, so 3 is both and 0 is plain.
                        const int style = g.below(4);
                        QString t = g.text(pieces, 4);
                        if (style != 0) {
                            // The writer moves white space at the edges of a styled run outside
                            // the markers, which would change the runs. Trimming may leave the
                            // text empty; Paragraph then drops the run.
                            while (!t.isEmpty() && isEdgeSpace(t.front()))
                                t.remove(0, 1);
                            while (!t.isEmpty() && isEdgeSpace(t.back()))
                                t.chop(1);
                        }
                        runs.append(TextRun(t, style & 1, style & 2));
                    }
                }
            }
            // The set of used ids is shared by the paragraphs of one document, because a repeated
            // id would be replaced on reading.
            ps.append(Paragraph(g.id(used), runs, kind));
        }
        const DocumentText d(ps);
        SCOPED_TRACE(seed);
        // The trace gives the seed and the message gives the written text, which is enough to
        // repeat a failure; the first one ends the test.
        ASSERT_TRUE(sameDocument(MarkdownCodec::decode(MarkdownCodec::encode(d)), d))
            << MarkdownCodec::encode(d).toStdString();
    }
}
