/*
 * Feeds short RTF strings to ScrivRtfConverter::convert and checks the text, notes, counts and
 * warnings in the ConvertedText that comes back. Two helpers flatten a result into plain strings,
 * summary for paragraphs and lines for notes, so that a table row can hold its whole expectation
 * as text. The fixtures annot and comment build the two kinds of note markup, one written as
 * literal text and one as a hyperlink field. Linked comments also need a matching entry in the
 * options passed to convert, and each test builds its own options, so the tests can run in any
 * order.
 */
#include "scriv/scrivrtfconverter.h"

#include "scrivtest.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

using namespace tolvi::scriv;
using tolvi::format::ParagraphKind;
using tolvi::format::Run;

namespace {

// Paragraphs joined by " / ": italic runs in _underscores_, bold in *stars*,
// a kind other than body as its name in brackets before the text.
QString summary(const ConvertedText &t)
{
    // Indexed by the numeric value of ParagraphKind, so the names must stay in enumerator order
    // and a new kind needs an entry here; otherwise the lookup below reads the wrong name or runs
    // past the end.
    static const char *kinds[] = {"body", "h1", "h2", "h3", "break", "scene", "action", "character",
                                  "dialogue", "paren", "transition", "shot"};
    QStringList out;
    for (const ConvertedParagraph &p : t.paragraphs) {
        QString s;
        if (p.kind != ParagraphKind::Body)
            s = QStringLiteral("[%1]").arg(QLatin1String(kinds[int(p.kind)]));
        for (const Run &r : p.runs) {
            QString x = r.text;
            // Italic is wrapped before bold, so a run with both comes out as *_x_*. Adjacent runs
            // get no separator, which makes an unexpected split of styled text visible, as in
            // _b_*c*.
            if (r.italic)
                x = u'_' + x + u'_';
            if (r.bold)
                x = u'*' + x + u'*';
            s += x;
        }
        out << s;
    }
    return out.join(u" / ");
}

// Notes in order, joined by " | ", each as its label followed by line(). The label has to be added
// here because line() starts after it, for example with " after" or ": ". No notes give an empty
// string.
QString lines(const ConvertedText &t)
{
    QStringList out;
    for (const CarriedNote &n : t.notes)
        out << carriedNoteLabel(n.kind) + n.line();
    return out.join(u" | ");
}

// After C++ unescaping this holds \{ and \\, which RTF reads as literal braces and backslashes.
// The converter therefore meets the annotation as ordinary text, not as control words, and has to
// find its end past the inner braces of the colour table.
const QByteArray annot = "\\{\\\\Scrv_annot\\\\color=\\{\\\\colortbl;\\\\red0\\}\\\\text=check this\\\\end_Scrv_annot\\}";

// Builds a hyperlink field whose target carries the note id and whose result is the visible text.
// The words are pasted in as raw RTF, so they may contain control words such as \line, and any
// braces in them must balance.
QByteArray comment(const char *id, const char *words)
{
    return QByteArray("{\\field{\\*\\fldinst{HYPERLINK \"scrivcmt://") + id + "\"}}{\\fldrslt " + words + "}}";
}

TEST(ScrivRtfConverter, ConvertsText)
{
    // An empty notes column asserts that no note was carried, not that the column is unchecked.
    struct Case { const char *name; QByteArray in; QString text; QString notes; };
    const Case cases[] = {
        {"styled runs", "{\\rtf1 a {\\i b}{\\b c} d\\par e}", "a _b_*c* d / e", ""},
        {"runs trimmed, empty paragraphs gone", "{\\rtf1    a  \\par    \\par\\par {\\i  }b}", "a / b", ""},
        {"scene breaks", "{\\rtf1 a\\par  * * * \\par \\'a7\\par #\\par ---\\par b}", "a / [break] / [break] / [break] / [break] / b", ""},
        {"not a scene break", "{\\rtf1 ****\\par *-*}", "**** / *-*", ""},
        {"only an object", "{\\rtf1 {\\object\\objemb{\\*\\objdata 0102}{\\result x}}}", "", ""},
        {"control characters removed, line ends kept as line breaks",
         "{\\rtf1 a\\u1?\\u127?b\\uc0\\u65279 c\\u65532 d\\line e\\page f\\u8233 g\\tab h}",
         "abcd\u2028e\u2028f\u2028g\th", ""},
        {"image link", "{\\rtf1 see \\{$SCRImageLink=pic.png\\} here}", "see [image] here", ""},
        {"annotation between words", "{\\rtf1 alpha " + annot + " beta}", "alpha beta",
         "Annotation after \u201C\u2026alpha\u201D: check this"},
        {"annotation at the start", "{\\rtf1 " + annot + " beta}", "beta", "Annotation: check this"},
        {"footnote", "{\\rtf1 one two\\{\\\\Scrv_fn=see <$Scr_Cs::1>page 4\\\\end_Scrv_fn\\}.}", "one two.",
         "Footnote after \u201C\u2026one two\u201D: see <$Scr_Cs::1>page 4"},
        {"empty footnote", "{\\rtf1 x\\{\\\\Scrv_fn=\\\\end_Scrv_fn\\}}", "x", "Footnote after \u201C\u2026x\u201D: (empty)"},
        {"context keeps the last six words across paragraphs",
         "{\\rtf1 one two three\\par four five six seven" + annot + "}", "one two three / four five six seven",
         "Annotation after \u201C\u2026two three four five six seven\u201D: check this"},
        {"linked comment", "{\\rtf1 open " + comment("ab12", "the door") + " now}", "open the door now",
         "Comment on \u201Cthe door\u201D: knock first"},
        {"linked footnote", "{\\rtf1 " + comment("FN1", "here") + "}", "here", "Footnote on \u201Chere\u201D: a source"},
        {"unknown comment keeps its words", "{\\rtf1 " + comment("zz", "kept words") + "}", "kept words", ""},
        {"annotation over a paragraph break",
         "{\\rtf1 before \\{\\\\Scrv_annot\\\\color=\\{\\\\colortbl;\\\\red0\\}\\\\text=note one\\par note two\\\\end_Scrv_annot\\} after\\par next}",
         "before after / next", "Annotation after \u201C\u2026before\u201D: note one note two"},
        {"preserved formatting stays text", "{\\rtf1 \\{\\\\Scrv_ps=one\\par two\\\\end_Scrv_ps\\}}", "one / two", ""},
        {"hyperlink over a break", "{\\rtf1 x {\\field{\\*\\fldinst HYPERLINK \"https://a.example/\"}{\\fldrslt one\\par two}} y\\par z}",
         "x one / two y / z", ""},
    };
    ScrivConvertOptions options;
    // The key is upper case while the link says ab12, so the lookup has to ignore the case of the
    // id in the link. The last field chooses between a linked comment (false) and a linked
    // footnote (true). The id zz is deliberately absent from the map.
    options.comments.insert("AB12", {"ab12", "knock first", false});
    options.comments.insert("FN1", {"fn1", "a source", true});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ConvertedText t = ScrivRtfConverter::convert(c.in, options);
        EXPECT_EQ(summary(t), c.text);
        EXPECT_EQ(lines(t), c.notes);
        // Catches input that yields the right text but is still reported as damaged.
        EXPECT_EQ(t.unreadable, std::nullopt);
    }
}

TEST(ScrivRtfConverter, CountsAndNoteFlags)
{
    // The braces fill the options by position: comments, inline flag, script style. Both the line
    // break in the linked words and the padding and newline in the comment text must come out as
    // single spaces or be trimmed away.
    const ConvertedText t = ScrivRtfConverter::convert(
        "{\\rtf1 a \\{$SCRImageLink=p.png\\} {\\object{\\*\\objdata 01}} {\\pict\\pngblip 89}"
        " b " + comment("ab12", "the\\line door") + "}",
        {{{"AB12", {"ab12", " knock\nfirst ", false}}}, false, std::nullopt});
    EXPECT_EQ(t.objects, 1);
    EXPECT_GE(t.images, 1);
    // Stops the test here on a wrong count, since the next line indexes the list.
    ASSERT_EQ(t.notes.size(), 1);
    EXPECT_EQ(t.notes[0], (CarriedNote{CarriedNoteKind::Comment, "knock first", "the door", true}));
}

TEST(ScrivRtfConverter, NotesInline)
{
    ScrivConvertOptions options;
    // With this set, the footnote is written into the text in square brackets at its own position
    // and the notes list stays empty. The linked comment leaves just its words, "door".
    options.notesInline = true;
    options.comments.insert("AB12", {"ab12", "knock first", false});
    const ConvertedText t = ScrivRtfConverter::convert(
        "{\\rtf1 one\\{\\\\Scrv_fn=a source\\\\end_Scrv_fn\\} two " + comment("ab12", "door") + "}", options);
    EXPECT_EQ(summary(t), "one [Footnote: a source] two door");
    EXPECT_TRUE(t.notes.isEmpty());
    ASSERT_EQ(t.paragraphs.size(), 1);
    EXPECT_EQ(t.paragraphs[0].runs.size(), 1); // the inline note is plain and merges
}

// Pins the wording of line() without the converter. The flag picks "on" with the exact words over
// "after" with a leading ellipsis; an empty context drops that part whatever the flag says, and an
// empty text becomes "(empty)".
TEST(ScrivRtfConverter, NoteLines)
{
    struct Case { CarriedNote note; QString line; };
    const Case cases[] = {
        {{CarriedNoteKind::Annotation, "x", "a b", false}, " after \u201C\u2026a b\u201D: x"},
        {{CarriedNoteKind::Comment, "x", "a b", true}, " on \u201Ca b\u201D: x"},
        {{CarriedNoteKind::Footnote, "", "", false}, ": (empty)"},
        {{CarriedNoteKind::LinkedFootnote, "y", "", true}, ": y"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.note.line(), c.line);
    EXPECT_EQ(carriedNoteLabel(CarriedNoteKind::LinkedFootnote), "Footnote");
}

TEST(ScrivRtfConverter, OddParagraphsAndUnreadable)
{
    // The cell is longer than the preview limit: 70 letters in, 60 plus an ellipsis in the
    // preview, while the converted paragraph keeps all 70.
    const QByteArray longCell = "{\\rtf1 \\trowd\\cellx9000\\intbl " + QByteArray(70, 'w') + "\\cell\\row\\pard after}";
    const ConvertedText table = ScrivRtfConverter::convert(longCell);
    ASSERT_EQ(table.oddParagraphs.size(), 1);
    EXPECT_EQ(table.oddParagraphs[0].reason, "a table cell (imported as a plain paragraph)");
    EXPECT_EQ(table.oddParagraphs[0].preview, QString(60, u'w') + QChar(0x2026));
    EXPECT_EQ(summary(table), QString(70, u'w') + " / after");

    const ConvertedText crossing = ScrivRtfConverter::convert(
        "{\\rtf1 x{\\field{\\*\\fldinst HYPERLINK \"scrivcmt://c\"}{\\fldrslt y\\par z}}}");
    ASSERT_EQ(crossing.oddParagraphs.size(), 2); // both paragraphs the result spans
    EXPECT_EQ(crossing.oddParagraphs[1].reason, "a comment or link runs over the paragraph break");

    // 10214 is U+27E6, and the question mark after it is the skipped fallback. The character stays
    // in the text and is merely reported.
    const ConvertedText marks = ScrivRtfConverter::convert("{\\rtf1 a \\u10214?b}");
    ASSERT_EQ(marks.oddParagraphs.size(), 1);
    EXPECT_EQ(marks.oddParagraphs[0], (OddParagraph{"contains the characters \u27E6 or \u27E7", "a \u27E6b"}));

    struct Case { QByteArray in; std::optional<QString> unreadable; QString text; };
    // Text read before the damage is kept with its styling, even when the bold group is never
    // closed. The undecodable byte in the last row becomes U+FFFD.
    const Case cases[] = {
        {"", "not readable text (empty, cut short, or not downloaded)", ""},
        {"hello", "not readable text (empty, cut short, or not downloaded)", ""},
        {"{\\rtf1 cut {\\b short", "the file is cut short or damaged; what could be read was imported", "cut *short*"},
        // Refused as a whole only at its end, after the table cell was read.
        {"{\\rtf1 \\intbl a\\cell\\pard b\\par cut {\\b short", "the file is cut short or damaged; what could be read was imported",
         "a / b / cut *short*"},
        {"{\\rtf1\\ansi\\ansicpg1251 ab\\'e9c}", "written in a character set Tolvi cannot read yet; some letters may be wrong", "ab\uFFFDc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.constData());
        const ConvertedText t = ScrivRtfConverter::convert(c.in);
        EXPECT_EQ(t.unreadable, c.unreadable);
        EXPECT_EQ(summary(t), c.text);
        // A reason covering the whole file replaces the paragraph warnings, so the table cell row
        // expects none although a cell is normally reported.
        EXPECT_TRUE(t.oddParagraphs.isEmpty());
    }
    EXPECT_TRUE(ScrivRtfConverter::convert("").isEmpty());
}

TEST(ScrivRtfConverter, LoneSurrogatesBecomeReplacementCharacters)
{
    const ConvertedText t = ScrivRtfConverter::convert(
        "{\\rtf1\\uc0 a\\u55357 b\\u55357\\u56832 c}");
    EXPECT_EQ(summary(t), QString::fromUtf16(u"a\uFFFDb\U0001F600c"));
    ScrivConvertOptions options;
    // This stray surrogate arrives through the options, not the RTF, so note text needs the same
    // repair as paragraph text.
    options.comments.insert("C", {"c", QStringLiteral("x") + QChar(0xDC00) + QStringLiteral("y"), false});
    const ConvertedText note = ScrivRtfConverter::convert("{\\rtf1 " + comment("c", "w") + "}", options);
    ASSERT_EQ(note.notes.size(), 1);
    EXPECT_EQ(note.notes[0].text, u"x\uFFFDy");
}

TEST(ScrivRtfConverter, ScriptParagraphs)
{
    struct Case { const char *name; ScriptStyle style; QByteArray in; QString text; };
    // Brackets depend on style and context: a stage play strips them and makes an action, a
    // screenplay keeps them unless the previous paragraph is a character cue, where they mark a
    // parenthetical and are stripped. \li3600 persists over \par, so JOHN is still a cue until
    // \pard resets the indent. A paragraph holding nothing but a style tag disappears.
    const Case cases[] = {
        {"stage play name with colon", ScriptStyle::StagePlay, "{\\rtf1 \\li3600 JOHN:\\par}", "[character]JOHN"},
        {"stage play name, tab, speech", ScriptStyle::StagePlay, "{\\rtf1 JOHN\\tab Hello there.}",
         "[character]JOHN / [dialogue]Hello there."},
        {"stage play bracketed action", ScriptStyle::StagePlay, "{\\rtf1 (He exits.)}", "[action]He exits."},
        {"screenplay bracketed action", ScriptStyle::Screenplay, "{\\rtf1 (He exits.)}", "[action](He exits.)"},
        {"screenplay parenthetical after a cue", ScriptStyle::Screenplay,
         "{\\rtf1 \\li3600 MARY\\par\\pard (quietly)\\par\\li1800 Go.}", "[character]MARY / [paren]quietly / [dialogue]Go."},
        {"layout carried until pard", ScriptStyle::Screenplay, "{\\rtf1 \\li3600 MARY\\par JOHN\\par\\pard INT. HOUSE - DAY}",
         "[character]MARY / [character]JOHN / [scene]INT. HOUSE - DAY"},
        {"style tags dropped", ScriptStyle::Screenplay, "{\\rtf1 <$Scr_Ps::1>Walks in.<!$Scr_Ps::1>\\par <$Scr_Ps::2>}",
         "[action]Walks in."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScrivConvertOptions options;
        options.script = c.style;
        EXPECT_EQ(summary(ScrivRtfConverter::convert(c.in, options)), c.text);
    }
}

// The scene break keeps its place as a paragraph with an id but adds no text, hence the blank line
// between "one" and "two three".
TEST(ScrivRtfConverter, ToDocument)
{
    const ConvertedText t = ScrivRtfConverter::convert("{\\rtf1 one\\par * * *\\par two {\\i three}}");
    const auto doc = t.toDocument();
    ASSERT_EQ(doc.paragraphs().size(), 3);
    EXPECT_EQ(doc.ids().size(), 3);
    for (const auto &p : doc.paragraphs())
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{6}$").match(p.id()).hasMatch()) << p.id().toStdString();
    EXPECT_EQ(doc.paragraphs()[1].kind(), ParagraphKind::SceneBreak);
    EXPECT_EQ(doc.plainText(), "one\n\ntwo three");
}

} // namespace
