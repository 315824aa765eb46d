/*
 * Checks importDocx by its results: archives are built in memory or read from fixtures, imported,
 * and flattened by et::summary into one string that is compared whole. There a document reads
 * title/level = blocks, with newlines between documents and bars between blocks; P: marks a
 * paragraph, H1: to H3: a heading inside a document, and ~ a scene break. The XML helpers nest: r
 * makes a run for p, p a paragraph for documentXml, and import zips the result. Refusals go
 * through failure, which turns the thrown message into a string to compare.
 */
#include "export/docximporter.h"

#include "exporttestsupport.h"
#include "testsupport.h"

#include <gtest/gtest.h>


using namespace tolvi::exporting;
namespace et = tolvi::exporting::test;

namespace {

// Each XML part is parsed on its own, so every root element that uses the w: prefix has to declare
// it; without this the part would not be namespace-well-formed.
const QByteArray wNs = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

QByteArray documentXml(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document " + wNs + "><w:body>" + body
        + "</w:body></w:document>";
}

QByteArray stylesXml(const QByteArray &styles)
{
    return "<?xml version=\"1.0\"?><w:styles " + wNs + ">" + styles + "</w:styles>";
}

// An empty style leaves out w:pStyle altogether, so the paragraph is unstyled rather than styled
// with an empty id. pPrExtra lands inside w:pPr after the style, which is where a direct outline
// level belongs.
QByteArray p(const QByteArray &style, const QByteArray &runs, const QByteArray &pPrExtra = {})
{
    const QByteArray pStyle = style.isEmpty() ? QByteArray() : "<w:pStyle w:val=\"" + style + "\"/>";
    return "<w:p><w:pPr>" + pStyle + pPrExtra + "</w:pPr>" + runs + "</w:p>";
}

// The text goes in unescaped, which lets the refusal cases plant raw entities and bad bytes.
// xml:space="preserve" marks leading and trailing blanks as content, so any trimming seen in the
// results is done by the importer.
QByteArray r(const QByteArray &text, const QByteArray &rPr = {})
{
    return "<w:r><w:rPr>" + rPr + "</w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

// Leaving styles out produces an archive with no word/styles.xml at all, which is a different case
// from an empty style sheet. The title "File" shows up in a summary when text comes before any
// level 1 or 2 heading, as in "File/1 = P:x".
QString import(const QByteArray &body, const std::optional<QByteArray> &styles = std::nullopt)
{
    QList<QPair<QString, QByteArray>> entries = {{u"word/document.xml"_qs, documentXml(body)}};
    if (styles)
        entries.append({u"word/styles.xml"_qs, stylesXml(*styles)});
    return et::summary(importDocx(et::makeZip(entries), u"File"_qs));
}

// Only DocxFormatError is caught, so an exception of another type escapes and fails the test.
// Success gives the marker "(imported)", which lets the same helper also assert that an archive is
// accepted.
QString failure(const QByteArray &zip, const DocxLimits &limits = {})
{
    try {
        importDocx(zip, u"File"_qs, limits);
    } catch (const DocxFormatError &e) {
        return e.message();
    }
    return u"(imported)"_qs;
}

} // namespace

TEST(DocxImporter, ReadsLibreOfficeAndPandocFiles)
{
    // Both fixtures must agree on this opening and differ only in the paragraph after it. Part One
    // has no blocks because the level 2 heading follows it at once and starts a document of its
    // own.
    const QString expected = u"Part One/1 = \nThe Road/2 = P:She walked *slowly* and **then ran**. | "_qs;
    EXPECT_EQ(et::summary(importDocx(tolvi::test::readFixture(u"export/libreoffice.docx"_qs), u"F"_qs)),
              expected + u"P:An *emphasised* word and a **strong** one. | ~ | P:Café au lait, naïve résumé.\n"
                         "The River/2 = P:Water."_qs);
    EXPECT_EQ(et::summary(importDocx(tolvi::test::readFixture(u"export/pandoc.docx"_qs), u"F"_qs)),
              expected + u"P:A ***bold italic*** word. | ~ | P:Café au lait, naïve résumé.\n"
                         "The River/2 = P:Water."_qs);
}

TEST(DocxImporter, HeadingLevelsFromStylesAndOutlines)
{
    // S1 to S8 form a basedOn chain of eight styles with Heading1 as the ninth, one step past the
    // limit, so S1 stays body text while Chap reaches Heading1 in two. Out has only an outline
    // level, and Body has an id that says nothing but a name that does, with a capital that must
    // not matter.
    const QByteArray styles = "<w:style w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/></w:style>"
                              "<w:style w:styleId=\"Chap\"><w:name w:val=\"My Chapter\"/><w:basedOn w:val=\"Heading1\"/></w:style>"
                              "<w:style w:styleId=\"Out\"><w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr></w:style>"
                              "<w:style w:styleId=\"Body\"><w:name w:val=\"Heading 1\"/></w:style>"
                              "<w:style w:styleId=\"S1\"><w:basedOn w:val=\"S2\"/></w:style>"
                              "<w:style w:styleId=\"S2\"><w:basedOn w:val=\"S3\"/></w:style>"
                              "<w:style w:styleId=\"S3\"><w:basedOn w:val=\"S4\"/></w:style>"
                              "<w:style w:styleId=\"S4\"><w:basedOn w:val=\"S5\"/></w:style>"
                              "<w:style w:styleId=\"S5\"><w:basedOn w:val=\"S6\"/></w:style>"
                              "<w:style w:styleId=\"S6\"><w:basedOn w:val=\"S7\"/></w:style>"
                              "<w:style w:styleId=\"S7\"><w:basedOn w:val=\"S8\"/></w:style>"
                              "<w:style w:styleId=\"S8\"><w:basedOn w:val=\"Heading1\"/></w:style>";
    struct Case
    {
        const char *name;
        QByteArray body;
        std::optional<QByteArray> styles;
        QString out;
    };
    // Outline levels count from zero: 1 in a style gives level 2, and 0 on a paragraph gives level
    // 1. A direct 9 means body text and overrides even Heading1. Levels 1 and 2 start documents;
    // deeper ones become blocks two levels lower, capped at 3, so Heading4 gives H2, Heading3
    // gives H1 and Heading9 gives H3. The text is trimmed first, so a heading of blanks disappears
    // instead of opening an untitled document.
    const Case cases[] = {
        {"ids stand in for missing styles", p("Heading1", r("One")) + p("Title", r("Two")) + p("heading 2", r("Sub")),
         std::nullopt, u"One/1 = \nTwo/1 = \nSub/2 = "_qs},
        {"chain through basedOn, at most 8 styles", p("Chap", r("Mine")) + p("S1", r("Too deep")), styles,
         u"Mine/1 = P:Too deep"_qs},
        {"style outline level; a style name wins", p("Out", r("Two")) + p("Body", r("Named")), styles,
         u"Two/2 = \nNamed/1 = "_qs},
        {"own outline level decides alone", p("Normal", r("Lvl0"), "<w:outlineLvl w:val=\"0\"/>")
                                                + p("Heading1", r("Lvl9"), "<w:outlineLvl w:val=\"9\"/>"),
         styles, u"Lvl0/1 = P:Lvl9"_qs},
        {"deep headings inside the document; blank ones dropped",
         p("Heading1", r("Ch")) + p("Heading4", r(" Scene notes ")) + p("Heading3", r("A")) + p("Heading9", r("B"))
             + p("Heading2", r("  ")),
         std::nullopt, u"Ch/1 = H2:Scene notes | H1:A | H3:B"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(import(c.body, c.styles), c.out);
    }
}

TEST(DocxImporter, RunsTrackedChangesAndContainers)
{
    // Emph is recognised by its name, Loud by its own toggles, where w:b without a value means on.
    // Strong is left undefined on purpose of the first case, which relies on its id alone.
    const QByteArray styles = "<w:style w:styleId=\"Emph\"><w:name w:val=\"Emphasis\"/></w:style>"
                              "<w:style w:styleId=\"Loud\"><w:rPr><w:b/><w:i w:val=\"false\"/></w:rPr></w:style>";
    struct Case
    {
        const char *name;
        QByteArray body;
        QString out;
    };
    // A direct toggle beats the character style, so run a is plain despite Emph, and neighbours
    // with equal formatting merge: b and c come out as one bold stretch. The replace call only
    // assembles the expected text, turning the final "e*" into "**e**". Page breaks and soft
    // hyphens leave nothing, while w:br and w:cr both give a newline. A scene break is dropped
    // when no content precedes it, including one just before the first chapter heading.
    // Parentheticals lose their brackets and padding, "( beat )" becoming "beat".
    const Case cases[] = {
        {"character styles and direct toggles",
         p("", r("a", "<w:rStyle w:val=\"Emph\"/><w:i w:val=\"0\"/>") + r("b", "<w:rStyle w:val=\"Strong\"/>")
                   + r("c", "<w:rStyle w:val=\"Loud\"/>") + r("d", "<w:rStyle w:val=\"Emph\"/>")
                   + r("e", "<w:i w:val=\"off\"/><w:b w:val=\"1\"/>")),
         u"File/1 = P:a**bc***d*e*"_qs.replace(u"e*"_qs, u"**e**"_qs)},
        {"insertions kept, deletions dropped, links plain",
         p("", r("keep ") + "<w:ins>" + r("in ") + "</w:ins><w:del><w:r><w:delText>out</w:delText></w:r></w:del>"
                   + "<w:moveFrom>" + r("moved ") + "</w:moveFrom><w:hyperlink>" + r("link", "<w:i/>")
                   + "</w:hyperlink>"),
         u"File/1 = P:keep in *link*"_qs},
        {"breaks, tabs and hyphens",
         p("", "<w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:br w:type=\"page\"/><w:tab/><w:noBreakHyphen/><w:cr/>"
               "<w:softHyphen/><w:t>c</w:t></w:r>"),
         u"File/1 = P:a\nb\t-\nc"_qs},
        {"text boxes skipped, table cells read in order",
         p("", r("outer") + "<w:r><w:pict><w:txbxContent>" + p("", r("boxed")) + "</w:txbxContent></w:pict></w:r>")
             + "<w:tbl><w:tr><w:tc>" + p("", r("cell 1")) + "</w:tc><w:tc>" + p("", r("cell 2"))
             + "</w:tc></w:tr></w:tbl>",
         u"File/1 = P:outer | P:cell 1 | P:cell 2"_qs},
        {"scene breaks not at the start", p("", r("***")) + p("", r("x")) + p("", r("* * *")) + p("", r("y")),
         u"File/1 = P:x | ~ | P:y"_qs},
        {"our own styles", p("TolviTitle", r("T")) + p("TolviByline", r("by")) + p("TolviWordCount", r("n"))
                               + p("TolviSceneBreak", r("")) + p("Heading1", r("Ch"))
                               + p("TolviSceneHeading", r(" INT. ROOM ")) + p("TolviCharacter", r(" BOB "))
                               + p("TolviParenthetical", r("( beat )")) + p("TolviDialogue", r("Hi."))
                               + p("TolviSceneBreak", r("")) + p("TolviAction", r("  ")) + p("TolviAction", r("Go."))
                               + p("TolviActHeading", r("ACT I")) + p("TolviTransition", r("CUT TO:"))
                               + p("TolviShot", r("WIDE")),
         u"Ch/1 = sceneHeading:INT. ROOM | character:BOB | parenthetical:beat | dialogue:Hi. | ~ | action:Go. | "
         "actHeading:ACT I | transition:CUT TO: | shot:WIDE"_qs},
        {"nothing usable", p("", r("  ")), u""_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(import(c.body, styles), c.out);
    }
}

TEST(DocxImporter, FindsTheMainPartThroughRelationships)
{
    // The officeDocument relationship comes second and its target starts with a slash, so the
    // reader must select by type and resolve a package-absolute path. The archive also holds a
    // word/document.xml saying "wrong", which would surface if the usual path were tried first.
    const QByteArray rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/"
                            "package/2006/relationships\"><Relationship Id=\"r1\" Type=\"http://x/thumbnail\" "
                            "Target=\"a.png\"/><Relationship Id=\"r2\" Type=\"http://schemas.openxmlformats.org/"
                            "officeDocument/2006/relationships/officeDocument\" Target=\"/word/document2.xml\"/>"
                            "</Relationships>";
    const QByteArray zip = et::makeZip({{u"_rels/.rels"_qs, rels},
                                          {u"word/document2.xml"_qs, documentXml(p("Ch", r("Two")))},
                                          {u"word/styles.xml"_qs,
                                           stylesXml("<w:style w:styleId=\"Ch\"><w:name w:val=\"Heading 1\"/></w:style>")},
                                          {u"word/document.xml"_qs, documentXml(p("", r("wrong")))}});
    EXPECT_EQ(et::summary(importDocx(zip, u"F"_qs)), u"Two/1 = "_qs);
    // A broken relationships part falls back to the usual path.
    const QByteArray broken = et::makeZip({{u"_rels/.rels"_qs, "<Relationships"},
                                             {u"word/document.xml"_qs, documentXml(p("", r("usual")))}});
    EXPECT_EQ(et::summary(importDocx(broken, u"F"_qs)), u"F/1 = P:usual"_qs);
}

TEST(DocxImporter, RefusesWhatIsNotAWordDocument)
{
    // The entity is both declared and used, so a parser that processed the declaration would yield
    // "BOOM" as text instead of a refusal.
    const QByteArray dtd = "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY boom \"BOOM\">]>"
                           "<w:document " + wNs + "><w:body>" + p("", r("&boom;")) + "</w:body></w:document>";
    struct Case
    {
        const char *name;
        QByteArray zip;
        QString startsWith;
    };
    // Expected texts are prefixes because what follows, such as parser detail or a byte position,
    // is not pinned down. The byte E9 is é in Latin-1 but here lacks the continuation bytes UTF-8
    // requires, and &nbsp; is an HTML entity that XML does not predefine.
    const Case cases[] = {
        {"not a zip", "PK\x03\x04 but no more", u"Not a DOCX (zip) file: "_qs},
        {"empty", QByteArray(), u"Not a DOCX (zip) file: "_qs},
        {"no main part", et::makeZip({{u"word/other.xml"_qs, "<x/>"}}),
         u"DOCX has no main document part (word/document.xml)"_qs},
        {"malformed XML", et::makeZip({{u"word/document.xml"_qs, "<w:document " + wNs + "><w:p>"}}),
         u"Malformed document.xml: "_qs},
        {"not UTF-8", et::makeZip({{u"word/document.xml"_qs, documentXml(p("", r("caf\xe9")))}}),
         u"Malformed document.xml: the text is not valid UTF-8 (byte "_qs},
        {"a DTD is never read", et::makeZip({{u"word/document.xml"_qs, dtd}}),
         u"Malformed document.xml: a document type declaration is not allowed"_qs},
        {"undeclared entity", et::makeZip({{u"word/document.xml"_qs, documentXml(p("", r("&nbsp;")))}}),
         u"Malformed document.xml: "_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString message = failure(c.zip);
        EXPECT_TRUE(message.startsWith(c.startsWith)) << message.toStdString();
    }
}

TEST(DocxImporter, RefusesZipBombsAndHugeDirectories)
{
    // 4 MB of zeros deflate to a few kilobytes.
    const QByteArray bomb = et::makeZip({{u"word/document.xml"_qs, documentXml(QByteArray(4 << 20, ' '))}});
    // Guards the test itself: the archive must really be compressed, so that the refusal below can
    // only come from the inflated size and not from the size of the zip.
    ASSERT_LT(bomb.size(), 64 * 1024);
    DocxLimits small;
    small.maxEntryBytes = 1 << 20;
    EXPECT_TRUE(failure(bomb, small).startsWith(u"Malformed document.xml: word/document.xml "
                                                "inflates to more than 1 MB, which no Word document needs"_qs))
        << failure(bomb, small).toStdString();
    // The same archive passes under the default limits, since blanks between tags are well-formed
    // XML. This shows that the lowered limit caused the refusal.
    EXPECT_EQ(failure(bomb), u"(imported)"_qs);

    QList<QPair<QString, QByteArray>> many;
    for (int i = 0; i < 12; ++i)
        many.append({QStringLiteral("f%1").arg(i), "x"});
    // The main part is the thirteenth entry, so the archive would be importable if the limit of 10
    // did not stop it.
    many.append({u"word/document.xml"_qs, documentXml(p("", r("x")))});
    DocxLimits few;
    few.maxEntries = 10;
    EXPECT_TRUE(failure(et::makeZip(many), few).startsWith(u"Not a DOCX (zip) file: it holds 13 entries"_qs));
}

TEST(DocxImporter, DeepNestingNeedsNoDeepRecursion)
{
    // A reader that called itself once per element could exhaust the stack at 100000 levels. The
    // markup adds about 1.5 MB, less than the 4 MB body accepted above under default limits, so
    // size does not interfere.
    QByteArray open;
    QByteArray close;
    for (int i = 0; i < 100000; ++i) {
        open += "<w:ins>";
        close += "</w:ins>";
    }
    EXPECT_EQ(import(p("", open + r("deep") + close)), u"File/1 = P:deep"_qs);
}
