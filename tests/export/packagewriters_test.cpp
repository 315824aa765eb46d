/*
 * These tests hold the DOCX and EPUB writers to exact output. Manuscripts, either the shared
 * fixtures or ones built by hand, go through docx() or epub(), which pin the clock and, for EPUB,
 * the random seed, so the same input gives the same bytes. readZip then takes the package apart,
 * and small helpers cut a part down to a short text that is compared with the expected string.
 * Golden copies, the outside tools unzip, zipinfo and xmllint, the DOCX importer and random
 * manuscripts check the same writers from other sides. The checks hold no state between tests.
 */
#include "export/docximporter.h"
#include "export/docxwriter.h"
#include "export/epubwriter.h"

#include "exporttestsupport.h"
#include "packagetestsupport.h"
#include "testsupport.h"

#include "common/fakeclock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::exporting;
namespace et = tolvi::exporting::test;

namespace {

// 2024-05-01T10:20:30Z
constexpr qint64 fixedMicros = 1714558830'000000;

// The clock stands at fixedMicros, so the times written into the package do not change from run to
// run and golden copies can match.
QByteArray docx(const ExportManuscript &m)
{
    const FakeClock clock(fixedMicros);
    return exportDocx(m, clock);
}

// Each call starts a new generator from the seed, so two calls with one seed draw the same
// identifier. The golden EPUBs are written with the default 7; another default would change their
// identifier and call for new golden copies.
QByteArray epub(const ExportManuscript &m, quint32 seed = 7)
{
    const FakeClock clock(fixedMicros);
    QRandomGenerator random(seed);
    return exportEpub(m, clock, random);
}

// Looks an entry up by its full path inside the zip. A missing entry fails the test without
// stopping it: the caller goes on with an empty text, so further failures after "no entry" usually
// follow from it.
QString entryText(const QByteArray &zip, const QString &name)
{
    for (const et::ZipEntry &e : et::readZip(zip))
        if (e.name == name)
            return QString::fromUtf8(e.data);
    ADD_FAILURE() << "no entry " << name.toStdString();
    return {};
}

// The order counts as well as the names: the list is compared with the entries in archive order,
// both as libzip reads them and as unzip prints them.
const QStringList docxEntries = {u"[Content_Types].xml"_qs, u"_rels/.rels"_qs, u"word/_rels/document.xml.rels"_qs,
                                 u"word/document.xml"_qs,   u"word/styles.xml"_qs, u"word/header1.xml"_qs,
                                 u"docProps/core.xml"_qs};

// The expected entries in archive order, with mimetype first. Chapter numbers are padded to at
// least three digits, so 7 gives chapter-007 and 1000 stays chapter-1000; with 0 chapters the
// title page is followed directly by nav.xhtml.
QStringList epubEntries(int chapters)
{
    QStringList names = {u"mimetype"_qs, u"META-INF/container.xml"_qs, u"OEBPS/title.xhtml"_qs};
    for (int k = 1; k <= chapters; ++k)
        names << u"OEBPS/chapter-%1.xhtml"_qs.arg(k, 3, 10, QLatin1Char('0'));
    names << u"OEBPS/nav.xhtml"_qs << u"OEBPS/style.css"_qs << u"OEBPS/content.opf"_qs;
    return names;
}

// Goes by the file ending. Of the names listed above, mimetype and OEBPS/style.css are not XML and
// must stay away from the XML parsers.
bool isXmlPart(const QString &name)
{
    return name.endsWith(u".xml"_qs) || name.endsWith(u".rels"_qs) || name.endsWith(u".xhtml"_qs)
        || name.endsWith(u".opf"_qs);
}

// Every XML part of a package parses as well-formed XML; the first error otherwise.
QString xmlErrors(const QByteArray &zip)
{
    // Stops at the first broken part and names it in the result, so comparing with an empty string
    // both checks the package and shows where it failed.
    for (const et::ZipEntry &e : et::readZip(zip)) {
        if (!isXmlPart(e.name))
            continue;
        QXmlStreamReader reader(e.data);
        // atEnd() also turns true after a parse error, so the loop ends on a broken part too and
        // hasError() tells the two apart.
        while (!reader.atEnd())
            reader.readNext();
        if (reader.hasError())
            return e.name + u": "_qs + reader.errorString();
    }
    return {};
}

// Every part of the package against the committed golden copy under
// export/packages/<name>/; TOLVI_WRITE_GOLDEN=1 writes them afresh.
void expectGolden(const QString &name, const QByteArray &zip)
{
    // An unset variable or one that is not a number reads as 0, so a normal run compares.
    const bool write = qEnvironmentVariableIntValue("TOLVI_WRITE_GOLDEN") == 1;
    // Walks the entries the package has, so a part that is missing from it goes unnoticed here;
    // the caller's check of the entry list finds that.
    for (const et::ZipEntry &e : et::readZip(zip)) {
        const QString relative = u"export/packages/"_qs + name + u'/' + e.name;
        SCOPED_TRACE(relative.toStdString());
        // A writing run compares nothing, so it passes whatever the content is. The changed golden
        // files have to be read before they are committed.
        if (write) {
            et::writeFile(tolvi::test::fixture(relative), e.data);
            continue;
        }
        EXPECT_EQ(QString::fromUtf8(e.data), QString::fromUtf8(tolvi::test::readFixture(relative)));
    }
}

} // namespace

TEST(PackageWriters, GoldenPackagesWithFixedClockAndRandomSource)
{
    struct Case
    {
        const char *name;
        QByteArray zip;
        QStringList entries;
    };
    // The entry counts follow the page choice: the novel's front matter, two chapters and back
    // matter give four chapter files, while with the choice off the whole book shares one. The
    // screenplay's single act folder gives one file, and a manuscript without documents gives
    // none.
    const Case cases[] = {
        {"novel-docx", docx(et::fixtureNovel(true)), docxEntries},
        {"novel-epub", epub(et::fixtureNovel(true)), epubEntries(4)},
        {"novel-one-chapter-epub", epub(et::fixtureNovel(false)), epubEntries(1)},
        {"screenplay-docx", docx(et::fixtureScreenplay(true)), docxEntries},
        {"screenplay-epub", epub(et::fixtureScreenplay(true)), epubEntries(1)},
        {"empty-docx", docx(et::emptyManuscript()), docxEntries},
        {"empty-epub", epub(et::emptyManuscript()), epubEntries(0)},
    };
    QTemporaryDir dir;
    // The checks go from the inside out: entry names and golden content first, then the zip
    // headers, then what unzip, xmllint and zipinfo say of the same bytes written to disk.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<et::ZipEntry> entries = et::readZip(c.zip);
        EXPECT_EQ(et::entryNames(entries), c.entries);
        expectGolden(QString::fromLatin1(c.name), c.zip);
        for (const et::ZipEntry &e : entries) {
            SCOPED_TRACE(e.name.toStdString());
            // The EPUB container format wants mimetype uncompressed, and every other entry must be
            // deflated. A DOCX has no mimetype, so none of its entries may be stored.
            EXPECT_EQ(e.stored, e.name == u"mimetype");
            // The clock counts microseconds and the zip time is in seconds: 1714558830000000 /
            // 1000000 = 1714558830.
            EXPECT_EQ(e.mtime, time_t(fixedMicros / 1000000));
            // The upper 16 bits hold the Unix file mode: octal 0100644, a regular file with
            // rw-r--r--, is 0x81A4, which gives 0x81A40000 after the shift. The cast to quint32
            // comes first because that value does not fit a signed int.
            EXPECT_EQ(e.externalAttributes, quint32(0100644) << 16);
            EXPECT_EQ(e.localExtraFields, 0);
            EXPECT_EQ(e.centralExtraFields, 0);
        }
        // Byte-stable: the same manuscript, clock and seed give the same package.
        const bool isEpub = QByteArray(c.name).endsWith("epub");
        // Only the two empty manuscripts are written a second time. For the other cases the golden
        // copies already show that the content repeats.
        if (QByteArray(c.name).startsWith("empty")) {
            EXPECT_EQ(c.zip, isEpub ? epub(et::emptyManuscript()) : docx(et::emptyManuscript()));
        }

        // What the outside zip and XML tools make of it.
        const QString file = dir.filePath(QString::fromLatin1(c.name) + (isEpub ? u".epub"_qs : u".docx"_qs));
        et::writeFile(file, c.zip);
        // With -Z1 unzip prints one name per line in archive order and ends the last line too,
        // hence the extra line break on the expected side.
        const et::ToolResult list = et::runTool(u"unzip"_qs, {u"-Z1"_qs, file});
        EXPECT_EQ(QString::fromUtf8(list.out), c.entries.join(u'\n') + u'\n');
        // -t unpacks every entry in memory and compares its checksum, which a plain listing would
        // not do.
        const et::ToolResult integrity = et::runTool(u"unzip"_qs, {u"-t"_qs, file});
        EXPECT_EQ(integrity.exitCode, 0) << integrity.out.toStdString();
        const QString unpacked = dir.filePath(QString::fromLatin1(c.name));
        // -o overwrites without asking, so unzip cannot stop at a prompt and run into the tool's
        // time limit.
        EXPECT_EQ(et::runTool(u"unzip"_qs, {u"-q"_qs, u"-o"_qs, file, u"-d"_qs, unpacked}).exitCode, 0);
        QStringList xmlParts;
        for (const QString &name : c.entries)
            if (isXmlPart(name))
                xmlParts << QDir(unpacked).filePath(name);
        // All parts go to xmllint in one call. --noout keeps it from printing the documents, so
        // stderr is left with the errors for the failure message.
        const et::ToolResult lint = et::runTool(u"xmllint"_qs, QStringList{u"--noout"_qs} + xmlParts);
        EXPECT_EQ(lint.exitCode, 0) << lint.err.toStdString();
        EXPECT_EQ(xmlErrors(c.zip), QString());
        if (isEpub) {
            // Readers tell an EPUB by fixed byte positions: the local header takes 30 bytes and
            // the name "mimetype" 8, so the content starts at byte 38. That holds only when the
            // entry is first, stored and without an extra field. The searched texts must match
            // zipinfo's own wording and column spacing.
            const QString info = QString::fromUtf8(et::runTool(u"zipinfo"_qs, {u"-v"_qs, file, u"mimetype"_qs}).out);
            EXPECT_TRUE(info.contains(u"offset of local header from start of archive:   0"_qs)) << info.toStdString();
            EXPECT_TRUE(info.contains(u"compression method:                             none (stored)"_qs))
                << info.toStdString();
            EXPECT_TRUE(info.contains(u"length of extra field:                          0 bytes"_qs))
                << info.toStdString();
        }
    }
}

namespace {

// The two flags are italic and then bold: a run {u"i", true, false} comes out as <em>i</em> in the
// EPUB test below.
ExportRun plain(const QString &t) { return {t, false, false}; }

// newPage marks this one document as starting a page. It is separate from the manuscript's
// newPagePerChapter, and several tests set the two differently on purpose.
ExportDocument document(const QString &title, QList<ExportBlock> blocks, bool newPage = false, int depth = 0)
{
    return ExportDocument{title, newPage, depth, std::move(blocks)};
}

ExportManuscript manuscript(QList<ExportDocument> documents, bool newPage = false, const QString &type = u"novel"_qs)
{
    ExportManuscript m = et::emptyManuscript();
    m.documents = std::move(documents);
    m.newPagePerChapter = newPage;
    m.type = type;
    return m;
}

ParagraphBlock para(const QString &t) { return ParagraphBlock{{plain(t)}}; }

// The body paragraphs of a DOCX after its title page, one per line:
// «style» (none for a plain one), «!» for a page break, «:» and the text with
// tabs as \t and breaks as \n.
QString docxBody(const QByteArray &zip, bool withTitlePage = false)
{
    // Reads the XML as a stream and keeps the state of the current paragraph in three variables,
    // which are reset at its start tag and turned into one line at its end tag.
    QXmlStreamReader r(entryText(zip, u"word/document.xml"_qs));
    QStringList lines;
    QString style, textOf;
    bool pageBreak = false;
    while (!r.atEnd()) {
        r.readNext();
        // name() leaves out the prefix, so w:p is "p" here. The view points into the reader and
        // holds only until the reader moves on, so it must not be used after readElementText().
        const QStringView name = r.name();
        if (r.isStartElement()) {
            if (name == u"p") {
                style.clear();
                textOf.clear();
                pageBreak = false;
            } else if (name == u"pStyle") {
                style = r.attributes().value(u"w:val"_qs).toString();
            } else if (name == u"pageBreakBefore") {
                // The element's presence is enough; a w:val on it is not looked at.
                pageBreak = true;
            } else if (name == u"t") {
                // Moves the reader to the closing tag of w:t. Texts are joined over all runs, so
                // run borders do not show in the line; tests that care about them look at the raw
                // XML.
                textOf += r.readElementText();
            } else if (name == u"tab") {
                textOf += u"\\t"_qs;
            } else if (name == u"br") {
                textOf += u"\\n"_qs;
            }
        } else if (r.isEndElement() && name == u"p") {
            // A plain paragraph starts with a bare colon, such as ":a", and a first heading with a
            // page break reads "Heading1!:One".
            lines << style + (pageBreak ? u"!"_qs : QString()) + u':' + textOf;
        }
    }
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    // The title page has two paragraphs, word count and title, and a third when there is a byline.
    // The size is tested first so that lines[2] exists.
    if (!withTitlePage)
        lines = lines.mid(lines.size() >= 3 && lines[2].startsWith(u"TolviByline"_qs) ? 3 : 2);
    return lines.join(u'\n');
}

} // namespace

TEST(DocxWriter, TitlePageHeaderAndPropertiesByAuthorAndTitle)
{
    // titlePage is the whole docxBody text, header the text of the header's first w:t, and core a
    // piece that must occur in docProps/core.xml.
    struct Case
    {
        const char *name;
        QString title;
        std::optional<QString> author;
        QString titlePage, header, core;
    };
    // An absent creator is proved by the title being followed directly by dc:language. For "Jane
    // Q. Public " the last word, Public, goes into the header although a space follows it. U+0001
    // cannot stand in XML and is dropped, but the space before it stays, so "Salt & <Sea> " and "
    // / " leave two spaces before the slash.
    const Case cases[] = {
        {"absent author: no byline, no surname, no creator", u"Winter Road"_qs, std::nullopt,
         u"TolviWordCount:about 0 words\nTolviTitle:Winter Road"_qs, u"WINTER ROAD / "_qs,
         u"<dc:title>Winter Road</dc:title><dc:language>"_qs},
        {"empty author: an empty creator", u"Winter Road"_qs, u""_qs,
         u"TolviWordCount:about 0 words\nTolviTitle:Winter Road"_qs, u"WINTER ROAD / "_qs,
         u"<dc:title>Winter Road</dc:title><dc:creator></dc:creator><dc:language>"_qs},
        {"the surname is the last word, in its own case", u"Winter Road"_qs, u"Jane  Q. Public "_qs,
         u"TolviWordCount:about 0 words\nTolviTitle:Winter Road\nTolviByline:by Jane  Q. Public "_qs,
         u"Public / WINTER ROAD / "_qs, u"<dc:creator>Jane  Q. Public </dc:creator>"_qs},
        {"& and < escaped everywhere, capitals in the header", u"Salt & <Sea> \u0001"_qs, u"Ann"_qs,
         u"TolviWordCount:about 0 words\nTolviTitle:Salt & <Sea> \nTolviByline:by Ann"_qs, u"Ann / SALT & <SEA>  / "_qs,
         u"<dc:title>Salt &amp; &lt;Sea&gt; </dc:title>"_qs},
        {"an empty title: a title paragraph without runs", QString(), std::nullopt,
         u"TolviWordCount:about 0 words\nTolviTitle:"_qs, u" / "_qs, u"<dc:title></dc:title>"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExportManuscript m = et::emptyManuscript();
        m.title = c.title;
        m.author = c.author;
        const QByteArray zip = docx(m);
        EXPECT_EQ(docxBody(zip, true), c.titlePage);
        const QString header = entryText(zip, u"word/header1.xml"_qs);
        QXmlStreamReader r(header);
        QString shown;
        // readNextStartElement() returns false at an end tag, and the second condition then keeps
        // the loop going. Together they visit the elements at every depth until the part ends.
        while (r.readNextStartElement() || !r.atEnd())
            if (r.isStartElement() && r.name() == u"t")
                shown += r.readElementText() + u'|';
        // Each w:t adds its text and a bar, so this also checks that the header text sits in a
        // single w:t, followed by the 1 that the page number field holds.
        EXPECT_EQ(shown, c.header + u"|1|"_qs);
        EXPECT_TRUE(header.contains(u"<w:fldSimple w:instr=\" PAGE \"><w:r><w:t xml:space=\"preserve\">1</w:t></w:r>"
                                    u"</w:fldSimple>"_qs));
        EXPECT_TRUE(entryText(zip, u"docProps/core.xml"_qs).contains(c.core));
    }
}

TEST(DocxWriter, PageBreaks)
{
    // chapter2 is marked as starting a page but opens with a scene break, and emptyChapter is
    // marked but has no paragraph that could carry the break.
    const ExportDocument chapter1 = document(u"One"_qs, {HeadingBlock{1, u"One"_qs}, para(u"a"_qs)}, true);
    const ExportDocument scene = document(u"S"_qs, {SceneBreakBlock{}, para(u"b"_qs)}, false, 1);
    const ExportDocument chapter2 = document(u"Two"_qs, {SceneBreakBlock{}, para(u"c"_qs)}, true);
    const ExportDocument emptyChapter = document(u"E"_qs, {}, true);
    struct Case
    {
        const char *name;
        ExportManuscript m;
        QString body;
    };
    // The first body paragraph always breaks, to part it from the title page. After that a break
    // needs both the manuscript's choice and the document's mark: with the choice off chapter2
    // gets none in spite of its mark. A marked document without blocks passes its break on, so in
    // chapter1, emptyChapter, scene it lands on the scene's separator.
    const Case cases[] = {
        {"no documents: only the title page", manuscript({}), QString()},
        {"documents without blocks: only the title page", manuscript({emptyChapter, emptyChapter}, true), QString()},
        {"new page per chapter off: only the first body paragraph", manuscript({chapter1, scene, chapter2}),
         u"Heading1!:One\n:a\nTolviSceneBreak:\u2042\n:b\nTolviSceneBreak:\u2042\n:c"_qs},
        {"on: every later chapter, also when it opens with a scene break", manuscript({chapter1, scene, chapter2}, true),
         u"Heading1!:One\n:a\nTolviSceneBreak:\u2042\n:b\nTolviSceneBreak!:\u2042\n:c"_qs},
        {"a chapter without blocks hands its break on", manuscript({chapter1, emptyChapter, scene}, true),
         u"Heading1!:One\n:a\nTolviSceneBreak!:\u2042\n:b"_qs},
        {"a first document without blocks leaves the break to the next paragraph", manuscript({emptyChapter, scene}),
         u"TolviSceneBreak!:\u2042\n:b"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray zip = docx(c.m);
        EXPECT_EQ(docxBody(zip), c.body);
        // docxBody leaves the title page out, so a stray break there would not show in the empty
        // body; the raw XML is searched for it.
        if (c.body.isEmpty()) {
            EXPECT_FALSE(entryText(zip, u"word/document.xml"_qs).contains(u"pageBreakBefore"_qs));
        }
    }
}

TEST(DocxWriter, BlocksRunsAndScriptStyles)
{
    using K = ScriptElementKind;
    // Covers the edges of each rule: heading level 0 is raised to 1, and 7 and 9 are lowered to 6;
    // a parenthetical is trimmed and gets brackets only if it has none; runs without text add
    // nothing, but a paragraph made of them remains as an empty one.
    const ExportManuscript prose = manuscript({document(
        u"D"_qs,
        {HeadingBlock{0, u"zero"_qs}, HeadingBlock{2, u"two"_qs}, HeadingBlock{7, u"seven"_qs},
         HeadingBlock{9, u"nine"_qs}, ParagraphBlock{{plain(u"word\tword\nword"_qs)}},
         ParagraphBlock{{{u"both"_qs, true, true}, plain(u" a "_qs), plain(QString()), plain(u"b"_qs)}},
         ParagraphBlock{{plain(QString()), plain(QString())}},
         ScriptBlock{K::Parenthetical, u"  (beat)  "_qs}, ScriptBlock{K::Parenthetical, u"beat"_qs},
         ScriptBlock{K::Character, u"bob"_qs}, ScriptBlock{K::ActHeading, u"act one"_qs}})});
    const QByteArray zip = docx(prose);
    // In this raw string \t and \n are a backslash and a letter, as docxBody writes them, while
    // the real line breaks separate paragraphs.
    EXPECT_EQ(docxBody(zip), uR"(Heading1!:zero
Heading2:two
Heading6:seven
Heading6:nine
:word\tword\nword
:both a b
:
TolviParenthetical:(beat)
TolviParenthetical:(beat)
TolviCharacter:bob
TolviActHeading:act one)"_qs);
    const QString xml = entryText(zip, u"word/document.xml"_qs);
    // Tabs and line breaks become elements of their own between the w:t pieces, all within the
    // same run.
    EXPECT_TRUE(xml.contains(u"<w:r><w:t xml:space=\"preserve\">word</w:t><w:tab/><w:t xml:space=\"preserve\">word"
                             u"</w:t><w:br/><w:t xml:space=\"preserve\">word</w:t></w:r>"_qs));
    // Neighbouring runs with the same formatting are joined and empty ones dropped: " a ", "" and
    // "b" come out as the one run " a b".
    EXPECT_TRUE(xml.contains(u"<w:r><w:rPr><w:b/><w:i/></w:rPr><w:t xml:space=\"preserve\">both</w:t></w:r>"
                             u"<w:r><w:t xml:space=\"preserve\"> a b</w:t></w:r>"_qs));

    // Script styles only in a script's styles part, which sets Courier New single-spaced.
    const QString proseStyles = entryText(zip, u"word/styles.xml"_qs);
    // The manuscript's type alone picks the styles, so one without documents is enough here.
    const QString scriptStyles = entryText(docx(manuscript({}, false, u"stage_play"_qs)), u"word/styles.xml"_qs);
    EXPECT_FALSE(proseStyles.contains(u"TolviDialogue"_qs));
    EXPECT_TRUE(proseStyles.contains(u"w:ascii=\"Times New Roman\""_qs));
    EXPECT_TRUE(scriptStyles.contains(u"w:ascii=\"Courier New\""_qs));
    // Indents are in twentieths of a point, 1440 to the inch: dialogue is set in 1 inch from the
    // left and 1.5 inches from the right.
    EXPECT_TRUE(scriptStyles.contains(u"<w:style w:type=\"paragraph\" w:styleId=\"TolviDialogue\"><w:name "
                                      u"w:val=\"Dialogue\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/>"
                                      u"<w:qFormat/><w:pPr><w:ind w:left=\"1440\" w:right=\"2160\" w:firstLine=\"0\"/>"
                                      u"</w:pPr></w:style>"_qs));
}

namespace {

// The part between <body> and </body> of an XHTML entry.
QString epubBody(const QByteArray &zip, const QString &entry)
{
    // The 6 is the length of "<body>", which must stand there without attributes. For
    // "<body>ab</body>" the start is 0 and the end tag is at 8, so 8 - 0 - 6 = 2 characters are
    // taken.
    const QString page = entryText(zip, u"OEBPS/"_qs + entry);
    const qsizetype start = page.indexOf(u"<body>"_qs);
    return page.mid(start + 6, page.lastIndexOf(u"</body>"_qs) - start - 6);
}

// Returns the title as it stands in the markup, so & is still &amp; in expected values. The dot
// does not match a line break, so a title has to stay on one line to be found.
QString pageTitleOf(const QByteArray &zip, const QString &entry)
{
    const QString page = entryText(zip, u"OEBPS/"_qs + entry);
    static const QRegularExpression title(u"<title>(.*)</title>"_qs);
    return title.match(page).captured(1);
}

// Cuts out what stands between the identifier and the language, that is the title and the creator
// if there is one; 16 is the length of "</dc:identifier>". Comparing the whole piece shows a
// missing or an extra creator alike.
QString metadataOf(const QByteArray &zip)
{
    const QString opf = entryText(zip, u"OEBPS/content.opf"_qs);
    const qsizetype start = opf.indexOf(u"</dc:identifier>"_qs) + 16;
    return opf.mid(start, opf.indexOf(u"<dc:language>"_qs) - start);
}

} // namespace

TEST(EpubWriter, ChaptersSectionsAndMarkup)
{
    using K = ScriptElementKind;
    // The first and third documents start a page, which gives two files; the second and fourth, at
    // depth 1, join the file of the document before them.
    const ExportManuscript m = manuscript(
        {document(u"One"_qs,
                  {HeadingBlock{0, u"zero"_qs}, HeadingBlock{7, u"seven"_qs},
                   ParagraphBlock{{{u"both"_qs, true, true}, plain(u" & a\nb"_qs), {u"i"_qs, true, false}}},
                   ScriptBlock{K::Parenthetical, u"beat"_qs}, ScriptBlock{K::SceneHeading, u"int. hut\nday"_qs}},
                  true),
         document(u"Scene"_qs, {SceneBreakBlock{}, para(u"s"_qs)}, false, 1),
         document(QString(), {para(u"t"_qs)}, true), document(u"Empty"_qs, {}, false, 1)},
        true);
    const QByteArray zip = epub(m);
    EXPECT_EQ(et::entryNames(et::readZip(zip)), epubEntries(2));
    // Sections stand side by side whatever their depth, and the doc numbers run through the whole
    // book, so the second file begins with doc-3. Bold is written outside italic, a line break
    // becomes <br/>, and scene headings are put in capitals in the text itself: "int. hut\nday"
    // gives INT. HUT<br/>DAY.
    EXPECT_EQ(epubBody(zip, u"chapter-001.xhtml"_qs),
              u"<section id=\"doc-1\" epub:type=\"chapter\"><h1>zero</h1><h6>seven</h6><p><strong><em>both</em>"
              u"</strong> &amp; a<br/>b<em>i</em></p><p class=\"script-parenthetical\">(beat)</p>"
              u"<p class=\"script-scene-heading\">INT. HUT<br/>DAY</p></section><section id=\"doc-2\">"
              u"<p class=\"scene-break\" role=\"separator\">\u2042</p><p>s</p></section>"_qs);
    // An untitled chapter takes the book's title; a document without blocks is an empty section.
    EXPECT_EQ(pageTitleOf(zip, u"chapter-002.xhtml"_qs), u"Winter Road"_qs);
    EXPECT_EQ(epubBody(zip, u"chapter-002.xhtml"_qs),
              u"<section id=\"doc-3\" epub:type=\"chapter\"><p>t</p></section><section id=\"doc-4\"/>"_qs);
    // The same untitled chapter is listed as "Untitled" here, although its page takes the book's
    // title.
    EXPECT_TRUE(epubBody(zip, u"nav.xhtml"_qs).contains(
        u"<li><a href=\"chapter-002.xhtml#doc-3\">Untitled</a><ol><li><a href=\"chapter-002.xhtml#doc-4\">Empty</a>"
        u"</li></ol></li>"_qs));

    // With the choice off the compile step marks no document, so all share one file.
    ExportManuscript off = m;
    // newPagePerChapter stays true in the copy, so the single file results from the cleared marks
    // on the documents.
    for (ExportDocument &d : off.documents)
        d.startsOnNewPage = false;
    EXPECT_EQ(et::entryNames(et::readZip(epub(off))), epubEntries(1));

    QList<ExportDocument> many;
    for (int i = 0; i < 1000; ++i)
        many.append(document(u"C"_qs, {para(u"x"_qs)}, true));
    const QStringList names = et::entryNames(et::readZip(epub(manuscript(many, true))));
    // Three entries come before the chapters, so chapter k is at index k + 2. Past 999 the number
    // grows to four digits instead of being cut or starting over.
    EXPECT_EQ(names[3], u"OEBPS/chapter-001.xhtml"_qs);
    EXPECT_EQ(names[1001], u"OEBPS/chapter-999.xhtml"_qs);
    EXPECT_EQ(names[1002], u"OEBPS/chapter-1000.xhtml"_qs);
}

TEST(EpubWriter, TableOfContentsByDepth)
{
    struct Case
    {
        const char *name;
        QList<int> depths;
        QString entries;
    };
    // arg() replaces both %1, so a(2) links to doc-2 with the title D2. The loop below numbers its
    // titles from 1 in the same way.
    const auto a = [](int n) { return u"<a href=\"chapter-001.xhtml#doc-%1\">D%1</a>"_qs.arg(n); };
    // The contents have two levels at most. In 0 1 2 1 0, D3 with depth 2 stands beside D2 and D4
    // in the list under D1, and D5 opens a new top entry. In 2 0 no entry is open yet that could
    // hold D1, so it goes to the top.
    const Case cases[] = {
        {"0 1 2 1 0: the first entry holds three", {0, 1, 2, 1, 0},
         u"<li>"_qs + a(1) + u"<ol><li>"_qs + a(2) + u"</li><li>"_qs + a(3) + u"</li><li>"_qs + a(4)
             + u"</li></ol></li><li>"_qs + a(5) + u"</li>"_qs},
        {"a deep document first is a top-level entry", {2, 0},
         u"<li>"_qs + a(1) + u"</li><li>"_qs + a(2) + u"</li>"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<ExportDocument> docs;
        for (int i = 0; i < c.depths.size(); ++i)
            docs.append(document(u"D%1"_qs.arg(i + 1), {para(u"x"_qs)}, false, c.depths[i]));
        // Only the start of the page is compared, up to the end of the contents list; whatever
        // follows it is left open.
        EXPECT_TRUE(epubBody(epub(manuscript(docs)), u"nav.xhtml"_qs)
                        .startsWith(u"<nav epub:type=\"toc\" id=\"toc\"><h1>Contents</h1><ol>"_qs + c.entries
                                    + u"</ol></nav>"_qs));
    }
}

// Titles and authors that would leave an element the package schema or the
// XHTML rules need filled fall back; every other text is written as it is.
TEST(EpubWriter, TitlesAndAuthorsByContent)
{
    // bookTitle is the <title> of the title and contents pages. titlePage is the visible markup,
    // which keeps a blank title where bookTitle falls back to "Untitled". navEntry and
    // chapterTitle are apart because an empty document title gives "Untitled" in the contents but
    // the book's title on the chapter page.
    struct Case
    {
        const char *name;
        QString title;
        std::optional<QString> author;
        QString documentTitle;
        QString metadata, bookTitle, titlePage, navEntry, chapterTitle;
    };
    // Characters that XML 1.0 does not allow. They are dropped on writing, so the text counts as
    // filled in the manuscript but ends up empty in the package.
    const QString nothing = u"\u0001\u0002\uFFFE"_qs;
    const Case cases[] = {
        {"absent author: neither creator nor author line", u"Winter Road"_qs, std::nullopt, u"Night"_qs,
         u"<dc:title>Winter Road</dc:title>"_qs, u"Winter Road"_qs,
         u"<h1 class=\"book-title\">Winter Road</h1>"_qs, u"Night"_qs, u"Night"_qs},
        {"empty author: the author line stays, no creator", u"Winter Road"_qs, u""_qs, u"Night"_qs,
         u"<dc:title>Winter Road</dc:title>"_qs, u"Winter Road"_qs,
         u"<h1 class=\"book-title\">Winter Road</h1><p class=\"author\"/>"_qs, u"Night"_qs, u"Night"_qs},
        {"blank author", u"Winter Road"_qs, u" \u00a0"_qs, u"Night"_qs, u"<dc:title>Winter Road</dc:title>"_qs,
         u"Winter Road"_qs, u"<h1 class=\"book-title\">Winter Road</h1><p class=\"author\"> \u00a0</p>"_qs, u"Night"_qs,
         u"Night"_qs},
        {"author of removed characters", u"Winter Road"_qs, nothing, u"Night"_qs,
         u"<dc:title>Winter Road</dc:title>"_qs, u"Winter Road"_qs,
         u"<h1 class=\"book-title\">Winter Road</h1><p class=\"author\"/>"_qs, u"Night"_qs, u"Night"_qs},
        {"escaping", u"A & B <C> \"D\"\u0007"_qs, u"Ann & Bo"_qs, u"x < y"_qs,
         u"<dc:title>A &amp; B &lt;C&gt; &quot;D&quot;</dc:title><dc:creator>Ann &amp; Bo</dc:creator>"_qs,
         u"A &amp; B &lt;C&gt; &quot;D&quot;"_qs,
         u"<h1 class=\"book-title\">A &amp; B &lt;C&gt; &quot;D&quot;</h1><p class=\"author\">Ann &amp; Bo</p>"_qs,
         u"x &lt; y"_qs, u"x &lt; y"_qs},
        {"empty title", QString(), u"Ann"_qs, u"Night"_qs, u"<dc:title>Untitled</dc:title><dc:creator>Ann</dc:creator>"_qs,
         u"Untitled"_qs, u"<h1 class=\"book-title\"/><p class=\"author\">Ann</p>"_qs, u"Night"_qs, u"Night"_qs},
        {"blank title, blank document title", u"  "_qs, u"Ann"_qs, u" "_qs,
         u"<dc:title>Untitled</dc:title><dc:creator>Ann</dc:creator>"_qs, u"Untitled"_qs,
         u"<h1 class=\"book-title\">  </h1><p class=\"author\">Ann</p>"_qs, u"Untitled"_qs, u"Untitled"_qs},
        {"titles of removed characters", nothing, u"Ann"_qs, nothing,
         u"<dc:title>Untitled</dc:title><dc:creator>Ann</dc:creator>"_qs, u"Untitled"_qs,
         u"<h1 class=\"book-title\"/><p class=\"author\">Ann</p>"_qs, u"Untitled"_qs, u"Untitled"_qs},
        {"an empty document title gives way to the book's", u"Winter Road"_qs, u"Ann"_qs, QString(),
         u"<dc:title>Winter Road</dc:title><dc:creator>Ann</dc:creator>"_qs, u"Winter Road"_qs,
         u"<h1 class=\"book-title\">Winter Road</h1><p class=\"author\">Ann</p>"_qs, u"Untitled"_qs,
         u"Winter Road"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExportManuscript m = manuscript({document(c.documentTitle, {para(u"x"_qs)}, true)});
        m.title = c.title;
        m.author = c.author;
        const QByteArray zip = epub(m);
        EXPECT_EQ(metadataOf(zip), c.metadata);
        EXPECT_EQ(pageTitleOf(zip, u"title.xhtml"_qs), c.bookTitle);
        EXPECT_EQ(pageTitleOf(zip, u"nav.xhtml"_qs), c.bookTitle);
        EXPECT_EQ(epubBody(zip, u"title.xhtml"_qs),
                  u"<section class=\"titlepage\" epub:type=\"titlepage\">"_qs + c.titlePage + u"</section>"_qs);
        EXPECT_TRUE(epubBody(zip, u"nav.xhtml"_qs).contains(u"#doc-1\">"_qs + c.navEntry + u"</a>"_qs));
        EXPECT_EQ(pageTitleOf(zip, u"chapter-001.xhtml"_qs), c.chapterTitle);

        // Without documents the single entry leads to the title page.
        m.documents.clear();
        EXPECT_TRUE(epubBody(epub(m), u"nav.xhtml"_qs)
                        .contains(u"<ol><li><a href=\"title.xhtml\">"_qs + c.bookTitle + u"</a></li></ol>"_qs));
    }
}

TEST(EpubWriter, IdentifierIsARandomVersion4Uuid)
{
    // The third group must begin with 4, the version, and the fourth with 8, 9, a or b, the
    // variant, whose digit is captured for the count below.
    static const QRegularExpression uuid(
        u"<dc:identifier id=\"bookid\">urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-([89ab])[0-9a-f]{3}-[0-9a-f]{12}"
        u"</dc:identifier>"_qs);
    QSet<QString> seen, variants;
    const FakeClock clock(fixedMicros);
    for (int i = 0; i < 200; ++i) {
        // No generator is passed here, unlike in epub(), so this tests the writer's own random
        // source.
        const QString opf = entryText(exportEpub(et::emptyManuscript(), clock), u"OEBPS/content.opf"_qs);
        const QRegularExpressionMatch match = uuid.match(opf);
        ASSERT_TRUE(match.hasMatch()) << opf.toStdString();
        seen.insert(match.captured(0));
        variants.insert(match.captured(1));
    }
    EXPECT_EQ(seen.size(), 200);
    // All four variant digits have to turn up. With evenly drawn digits the chance that one is
    // missing after 200 draws is about 4 * 0.75^200, far too small to fail by accident.
    EXPECT_EQ(variants.size(), 4);
    // One seed gives an identical package, another seed a different one.
    EXPECT_EQ(epub(et::emptyManuscript(), 1), epub(et::emptyManuscript(), 1));
    EXPECT_NE(epub(et::emptyManuscript(), 1), epub(et::emptyManuscript(), 2));
}

// Our DOCX importer reads our DOCX back: the title page goes, headings cut
// documents again (level 1 and 2 start one, deeper ones stay inside), and
// scene breaks, script elements and styled runs return.
TEST(DocxWriter, OurImporterReadsItBack)
{
    struct Case
    {
        const char *name;
        ExportManuscript m;
        QString documents;
    };
    // The raw strings hold a real tab and a real line break inside the road sign's paragraph, so
    // the line "Winter Road ... ten miles." still belongs to Chapter One. An editor that turns
    // tabs into spaces breaks this test. The brackets the writer puts around parentheticals are
    // gone again after the import.
    const Case cases[] = {
        {"novel", et::fixtureNovel(true), uR"(Dedication/1 = P:For everyone who walked the road.
Chapter One/1 = P:The road ran *north* past the **old mill**, and ***nobody*** followed. | P:The sign said:
Winter Road	ten miles.
The Inn/2 = P:Smoke & sparks rose; the door stood "open". | ~ | P:Later, the fire went out. | ~ | P:Night fell *early*.
Chapter Two/1 = H1:Notes | P:Morning came **slowly**.
Later/1 = P:The lamps were lit.
Afterword/1 = P:Thanks for reading.)"_qs},
        {"screenplay", et::fixtureScreenplay(true), uR"(Winter Road/1 = actHeading:Act One | sceneHeading:INT. CABIN - NIGHT | action:Snow against the glass. Jane waits. | character:JANE | parenthetical:quietly | dialogue:He isn't coming. | character:TOM | parenthetical:beat | dialogue:I know. | transition:CUT TO: | sceneHeading:EXT. ROAD - DAY | shot:CLOSE ON THE TRACKS | action:Tracks lead away into the snow.)"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(et::summary(importDocx(docx(c.m), u"Winter Road"_qs)), c.documents);
    }
}

namespace {

// Text made of words and the characters XML cannot hold or UTF-8 cannot
// encode alone.
QString hostileText(QRandomGenerator &random, int length)
{
    // Control characters, the two noncharacters, lone halves of surrogate pairs, markup characters
    // and unusual white space. Two halves can land next to each other and form a valid pair, so
    // that case is met too.
    static const QList<char16_t> awkward = {0x0000, 0x0001, 0x0008, 0x000B, 0x000C, 0x000E, 0x001F, 0xFFFE,
                                            0xFFFF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, u'&',  u'<',   u'>',
                                            u'"',   u'\'',  u'\t',  u'\n',  u'\r',  0x2028, u' ',  0x00A0};
    QString out;
    for (int i = 0; i < length; ++i) {
        // One third each: a character from the list, a control character from 0 to 0x1F, or a
        // lowercase letter, so that good text is mixed with what must be dropped.
        const quint32 pick = random.bounded(3u);
        if (pick == 0)
            out += QChar(awkward[random.bounded(qsizetype(awkward.size()))]);
        else if (pick == 1)
            out += QChar(char16_t(random.bounded(0x20u)));
        else
            out += QChar(char16_t(u'a' + random.bounded(26u)));
    }
    return out;
}

ExportManuscript hostileManuscript(QRandomGenerator &random)
{
    using K = ScriptElementKind;
    ExportManuscript m;
    m.title = hostileText(random, 8);
    // About one manuscript in three has no author at all; the others get 0 to 5 characters, so an
    // empty author occurs as well as an absent one.
    if (random.bounded(3u) != 0)
        m.author = hostileText(random, int(random.bounded(6u)));
    m.type = random.bounded(2u) ? u"novel"_qs : u"screenplay"_qs;
    m.sceneSeparator = hostileText(random, 3);
    m.newPagePerChapter = random.bounded(2u);
    const int documents = int(random.bounded(5u));
    for (int d = 0; d < documents; ++d) {
        // The order in which the arguments draw from the generator is up to the compiler, so one
        // seed may give different manuscripts elsewhere. The checks must therefore hold for any
        // manuscript.
        ExportDocument doc = document(hostileText(random, int(random.bounded(5u))), {}, random.bounded(2u),
                                      int(random.bounded(3u)));
        const int blocks = int(random.bounded(6u));
        for (int b = 0; b < blocks; ++b) {
            switch (random.bounded(4u)) {
            case 0: {
                ParagraphBlock p;
                for (int r = int(random.bounded(4u)); r > 0; --r)
                    p.runs.append({hostileText(random, int(random.bounded(10u))), bool(random.bounded(2u)),
                                   bool(random.bounded(2u))});
                doc.blocks.append(p);
                break;
            }
            case 1:
                // Levels run from 0 to 9, beyond the 1 to 6 that headings have in XHTML, so the
                // limiting is exercised too.
                doc.blocks.append(HeadingBlock{int(random.bounded(10u)), hostileText(random, 6)});
                break;
            case 2:
                // Only the values 0 to 7 are drawn; a kind with a higher value would need a larger
                // bound to be covered.
                doc.blocks.append(ScriptBlock{K(random.bounded(8u)), hostileText(random, 6)});
                break;
            default:
                doc.blocks.append(SceneBreakBlock{});
            }
        }
        m.documents.append(doc);
    }
    return m;
}

} // namespace

TEST(PackageWriters, EveryXmlPartIsWellFormedWhateverTheText)
{
    // The fixed seed lets a failure be repeated, and the manuscript number in the message tells
    // which round to stop at.
    QRandomGenerator random(2024);
    QByteArray sampleDocx, sampleEpub;
    for (int i = 0; i < 300; ++i) {
        const ExportManuscript m = hostileManuscript(random);
        const QByteArray d = docx(m);
        const QByteArray e = epub(m);
        ASSERT_EQ(xmlErrors(d), QString()) << "manuscript " << i;
        ASSERT_EQ(xmlErrors(e), QString()) << "manuscript " << i;
        // Keeps the last manuscript with at least three documents, so that xmllint gets a sample
        // with some content. Documents number 0 to 4, so about two in five qualify.
        if (m.documents.size() >= 3) {
            sampleDocx = d;
            sampleEpub = e;
        }
    }
    // xmllint, which reads bytes rather than Qt's decoded text, on a sample.
    QTemporaryDir dir;
    QStringList files;
    for (const QByteArray &zip : {sampleDocx, sampleEpub})
        for (const et::ZipEntry &e : et::readZip(zip))
            if (isXmlPart(e.name)) {
                // Plain numbered names, 0.xml, 1.xml and so on, keep parts of the two packages
                // from overwriting each other in the one folder.
                files << dir.filePath(QString::number(files.size()) + u".xml"_qs);
                et::writeFile(files.last(), e.data);
            }
    const et::ToolResult lint = et::runTool(u"xmllint"_qs, QStringList{u"--noout"_qs} + files);
    EXPECT_EQ(lint.exitCode, 0) << lint.err.toStdString();
}

// Bad input still gives packages: blank runs, a 1 MB paragraph, titles of
// nothing but removed characters.
TEST(PackageWriters, LargeAndEmptyInputGivesPackages)
{
    // 1 << 20 is 1048576 characters in a single run. The other paragraphs are one of spaces and
    // one without any runs, and both titles are empty once the characters XML forbids are dropped.
    ExportManuscript m = manuscript({document(u"\u0001"_qs,
                                              {ParagraphBlock{{plain(QString(1 << 20, u'x'))}},
                                               ParagraphBlock{{plain(u"   "_qs), plain(QString())}}, ParagraphBlock{}},
                                              true)},
                                    true);
    m.title = u"\u0002\u0003"_qs;
    for (const QByteArray &zip : {docx(m), epub(m)}) {
        EXPECT_EQ(xmlErrors(zip), QString());
        qsizetype total = 0;
        for (const et::ZipEntry &e : et::readZip(zip))
            total += e.data.size();
        // The long paragraph alone fills 1 << 20 bytes and the markup comes on top, so a smaller
        // total would mean that text was lost.
        EXPECT_GT(total, 1 << 20);
        EXPECT_LT(zip.size(), 64 * 1024);   // deflated
    }
}
