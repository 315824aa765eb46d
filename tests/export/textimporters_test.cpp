/*
 * Feeds short inputs to the plain text, Markdown and Fountain readers and to the emphasis parser,
 * and compares the results with a compact summary string. A summary gives a document as title,
 * slash, level and its blocks joined by bars, one document to a line. The tables for the three
 * readers go through run; emphasis has its own loop, and the last test feeds in broken Unicode.
 */
#include "export/textimporters.h"

#include "export/emphasis.h"
#include "exporttestsupport.h"

#include "common/text/utf8.h"

#include <gtest/gtest.h>

using namespace tolvi::exporting;

namespace {
struct Case
{
    const char *name;
    QString in;
    QString out;
};

// The importers share this signature, so one loop serves all three. The second argument titles
// text that stands before any heading, hence File/1 in the expected strings.
void run(const Case *begin, const Case *end,
         QList<ImportedDocument> (*reader)(QStringView, const QString &))
{
    for (const Case *c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        EXPECT_EQ(test::summary(reader(c->in, u"File"_qs)), c->out);
    }
}
} // namespace

TEST(TextImporters, PlainText)
{
    // With a blank line somewhere in the text, neighbouring lines join into a paragraph; without
    // one, each line stands alone. A chapter is level 1, or level 2 after a part. The long row has
    // 12 + 69 = 81 characters, too many for a heading. Scene breaks at either end are dropped, so
    // one of four is left.
    const Case cases[] = {
        {"chapter with a paragraph of two lines", u"Chapter 1\n\nOne line\nand another"_qs,
         u"Chapter 1/1 = P:One line and another"_qs},
        {"part then chapter; prologue before any part", u"Prologue\n\nx\n\nPart One\n\nChapter 2: The Road\n\ny"_qs,
         u"Prologue/1 = P:x\nPart One/1 = \nChapter 2: The Road/2 = P:y"_qs},
        {"no blank line: every line a paragraph", u"a\nChapter 3\nb\r\nc\rd"_qs,
         u"File/1 = P:a\nChapter 3/1 = P:b | P:c | P:d"_qs},
        {"heading directly followed by text", u"CHAPTER TWENTY-ONE. Home\nShe came.\n\nMore."_qs,
         u"CHAPTER TWENTY-ONE. Home/1 = P:She came. | P:More."_qs},
        {"heading of 81 characters is text", u"Chapter 1 - "_qs + QString(69, u'x'),
         u"File/1 = P:Chapter 1 - "_qs + QString(69, u'x')},
        {"chapter needs a number word", u"Chapters\n\nChapter onex"_qs, u"File/1 = P:Chapters | P:Chapter onex"_qs},
        {"scene breaks between paragraphs only", u"* * *\n\na\n\n\u2042\n\nb\n\n- - -\n\n  ***  "_qs,
         u"File/1 = P:a | ~ | P:b"_qs},
        {"empty and blank texts", u" \n\t\n "_qs, u""_qs},
    };
    run(std::begin(cases), std::end(cases), importPlainText);
    EXPECT_TRUE(importPlainText(u""_qs, u"x"_qs).isEmpty());
}

TEST(TextImporters, Markdown)
{
    // Depths 1 and 2 start documents; deeper headings become blocks, so ### gives H1, #### gives
    // H2 and ###### stops at H3. A --- line makes a heading directly under text, but a scene break
    // after a blank line. An open fence runs to the end.
    const Case cases[] = {
        {"front matter dropped", u"---\ntitle: X\n---\nText"_qs, u"File/1 = P:Text"_qs},
        {"unclosed front matter read whole", u"---\ntitle: X\n"_qs, u"File/1 = P:title: X"_qs},
        {"atx levels", u"# One\ntext\n## Two\nmore\n### Three\n#### Four ##\n###### Six"_qs,
         u"One/1 = P:text\nTwo/2 = P:more | H1:Three | H2:Four | H3:Six"_qs},
        {"setext", u"Title\n=====\nx\n\nSub\n---\ny\n\n---\n\n===\n"_qs,
         u"Title/1 = P:x\nSub/2 = P:y | ~ | P:==="_qs},
        {"empty atx heading is a scene break", u"a\n\n#\n\nb\n\n##\n"_qs, u"File/1 = P:a | ~ | P:b"_qs},
        {"headings lose their markup", u"# *The* [Road](x.md) \\#1"_qs, u"The Road #1/1 = "_qs},
        {"quotes, lists and hard breaks", u"> quoted\n>> twice\n- item\nend\\\n\nkeep\\\\"_qs,
         u"File/1 = P:quoted twice - item end | P:keep\\"_qs},
        {"fenced code keeps its text", u"```\n  code *x*\n\n# not\n```\n~~~\nopen"_qs,
         u"File/1 = P:  code *x* | P:# not | P:open"_qs},
        {"paragraph joins lines with emphasis", u"*a* and\n**b**"_qs, u"File/1 = P:*a* and **b**"_qs},
    };
    run(std::begin(cases), std::end(cases), importMarkdown);
}

TEST(TextImporters, ParsesEmphasis)
{
    // The summary writes italic as one asterisk, whichever marker the source used. Kind means the
    // number of markers, not the character: in *a_ _b* the first underscore closes the first
    // asterisk, and the last asterisk closes the second underscore.
    const Case cases[] = {
        {"italic, plain, bold", u"*a* and **b**"_qs, u"P:*a* and **b**"_qs},
        {"both", u"***c***"_qs, u"P:***c***"_qs},
        {"intraword underscores", u"snake_case_name"_qs, u"P:snake_case_name"_qs},
        {"spaced asterisks", u"2 * 3 * 4"_qs, u"P:2 * 3 * 4"_qs},
        {"escapes", u"\\*x\\* \\a"_qs, u"P:*x* \\a"_qs},
        {"link and image text", u"[the site](page.md) ![alt *x*](i.png) [no](link"_qs,
         u"P:the site alt x [no](link"_qs},
        {"code span unparsed", u"`` code *x* `` `open"_qs, u"P:code *x* `open"_qs},
        {"markers pair by kind", u"*a_ _b*"_qs, u"P:*a* *b*"_qs},
        {"unclosed marker stays", u"**a *b*"_qs, u"P:**a *b*"_qs},
        {"four markers are text", u"****x****"_qs, u"P:****x****"_qs},
        {"underscore emphasis", u"_a_ __b__"_qs, u"P:*a* **b**"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::summary(ExportBlock(ParagraphBlock{parseEmphasis(c.in)})), c.out);
    }
}

TEST(TextImporters, Fountain)
{
    // The first scene heading below a section joins its document, so Act One holds INT. HOUSE,
    // while EXT. YARD starts another at level 2. Title: opens a title page, which is dropped;
    // Note: does not and stays action.
    const Case cases[] = {
        {"title page and a speech", u"Title: X\nAuthor: Y\n\nINT. HOUSE - DAY\n\nBOB\n(quietly)\nHello.\n"_qs,
         u"INT. HOUSE - DAY/1 = sceneHeading:INT. HOUSE - DAY | character:BOB | parenthetical:quietly | "
         "dialogue:Hello."_qs},
        {"forced and lower-case scene headings", u".flashback\n\nint. car\n\nINT. HOUSE #12A#"_qs,
         u"flashback/1 = sceneHeading:flashback\nINT. CAR/1 = sceneHeading:INT. CAR\n"
         "INT. HOUSE/1 = sceneHeading:INT. HOUSE"_qs},
        {"transition, shot, act heading", u"x\n\nCUT TO:\n\nTHE END\n\n> THE END <\n\n> FADE OUT"_qs,
         u"File/1 = action:x | transition:CUT TO: | shot:THE END | actHeading:THE END | transition:FADE OUT"_qs},
        {"forced cue with dual caret", u"@McDonald ^\nHi.\n(beat)\nBye."_qs,
         u"File/1 = character:McDonald | dialogue:Hi. | parenthetical:beat | dialogue:Bye."_qs},
        {"sections nest scenes", u"# Act One\n\nINT. HOUSE\n\nx\n\nEXT. YARD\n\n## Part\n\n.ROOF"_qs,
         u"Act One/1 = sceneHeading:INT. HOUSE | action:x\nEXT. YARD/2 = sceneHeading:EXT. YARD\n"
         "Part/2 = sceneHeading:ROOF"_qs},
        {"comments, notes, synopses and page breaks", u"a /* gone\n */b [[note\nhere]]c\n\n= synopsis\n\n===\n\nd"_qs,
         u"File/1 = action:a b c | action:d"_qs},
        {"action lines joined; forced markers removed", u"!LOUD\n~lyric\nINT. NOT"_qs,
         u"File/1 = action:LOUD\nlyric\nINT. NOT"_qs},
        {"no title-page key", u"Note: x\n\ny"_qs, u"File/1 = action:Note: x | action:y"_qs},
        {"nothing", u"\n\n/* only */\n"_qs, u""_qs},
    };
    run(std::begin(cases), std::end(cases), importFountain);
}

TEST(TextImporters, NeverFailOnBadText)
{
    // A stray FF, the overlong pair C0 AF and the encoded surrogate ED A0 80. Each bad byte
    // becomes its own U+FFFD. The 15 counts the bytes and must change with the literal.
    const QString bad = tolvi::text::decodeUtf8Lenient(QByteArray("# T\xff\n\n*\xc0\xaf*\n\n\xed\xa0\x80", 15));
    EXPECT_EQ(test::summary(importMarkdown(bad, u"F"_qs)), u"T\uFFFD/1 = P:*\uFFFD\uFFFD* | P:\uFFFD\uFFFD\uFFFD"_qs);
    const QString lone = QString(QChar(0xD800)) + u"_a_"_qs + QChar(0xDC00);
    for (auto reader : {importMarkdown, importPlainText, importFountain})
        EXPECT_NO_THROW(reader(lone, u"F"_qs));
    // CR LF is one line end, but LF CR is two.
    EXPECT_EQ(normalizeNewlines(u"a\r\nb\rc\n\r"_qs), u"a\nb\nc\n\n"_qs);
}
