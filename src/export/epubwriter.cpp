/*
 * Builds the whole EPUB in memory: splitChapters groups document indices into chapters, the page
 * functions turn the title, the chapters and the contents into XHTML strings, and exportEpub zips
 * them. File names and section ids are not stored; chapterFile and docId derive them again from
 * the same 0-based indices wherever a page, a link or the manifest needs them, so all those places
 * must count alike. Manuscript text is escaped where it enters element content, and content handed
 * to element is already XML. The random source serves the identifier alone.
 */
#include "epubwriter.h"

#include "exporttext.h"
#include "packagexml_p.h"
#include "zipwriter.h"

#include <algorithm>

namespace tolvi::exporting {

using namespace Qt::StringLiterals;
using detail::attribute;
using detail::element;
using detail::isBlankForXml;

namespace {

// The encoding declared here has to match the bytes that exportEpub makes with detail::utf8.
QString xmlDeclaration()
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
}

// Escaped, every line feed a line break.
QString withLineBreaks(QStringView value)
{
    // Escaping comes first: after the replacement it would turn the inserted break elements into
    // visible text.
    return xmlEscape(value).replace(u'\n', u"<br/>"_s);
}

// Reading systems and the package schema refuse an empty title, so a title
// with nothing to show falls back: a document's to the book's, the book's to
// "Untitled".
QString bookTitle(const ExportManuscript &m)
{
    return isBlankForXml(m.title) ? u"Untitled"_s : m.title;
}

QString pageTitle(const ExportManuscript &m, const QString &title)
{
    return isBlankForXml(title) ? bookTitle(m) : title;
}

// chapter-001.xhtml from the 0-based chapter number; zeros fill three digits only.
QString chapterFile(qsizetype chapter)
{
    // Chapter 0 gives chapter-001.xhtml and chapter 999 gives chapter-1000.xhtml: the width is a
    // minimum, so names stay distinct past three digits.
    return u"chapter-"_s + u"%1"_s.arg(chapter + 1, 3, 10, QLatin1Char('0')) + u".xhtml"_s;
}

// The index counts through the whole manuscript, not through one chapter, so an id is unique
// across all chapter files.
QString docId(qsizetype index)
{
    return u"doc-"_s + QString::number(index + 1);
}

// Turns a member name into the tail of a style class: sceneHeading gives scene-heading. Only A to
// Z are changed, and a leading capital would yield a leading hyphen.
QString kebab(QStringView name)
{
    QString out;
    for (QChar c : name) {
        if (c >= u'A' && c <= u'Z') {
            out += u'-';
            out += c.toLower();
        } else {
            out += c;
        }
    }
    return out;
}

// One XHTML file of the book. splitChapters never leaves one without documents, and chapterPage
// relies on that.
struct Chapter
{
    QList<qsizetype> documents;   // indices into the manuscript
};

// Puts every document into exactly one chapter, in manuscript order. A manuscript without
// documents gives no chapters.
QList<Chapter> splitChapters(const ExportManuscript &m)
{
    QList<Chapter> chapters;
    for (qsizetype i = 0; i < m.documents.size(); ++i) {
        // The first document opens a chapter even without its flag, so last() below never meets an
        // empty list. Flags false, false, true, false give the chapters 0, 1 and 2, 3.
        if (chapters.isEmpty() || m.documents[i].startsOnNewPage)
            chapters.append(Chapter{});
        chapters.last().documents.append(i);
    }
    return chapters;
}

// Wraps a body in a complete page. The title is raw text and is escaped here, while the body must
// already be XML. The style sheet is linked by its bare name because the pages lie in the same
// folder as it.
QString xhtml(const ExportManuscript &m, const QString &title, QStringView body)
{
    QString out = xmlDeclaration() + u"<!DOCTYPE html>\n"_s;
    QString head = u"<meta charset=\"UTF-8\"/>"_s;
    element(head, u"title"_s, {}, xmlEscape(title));
    head += u"<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>"_s;
    const QString inner = element(u"head"_s, {}, head) + element(u"body"_s, {}, body);
    element(out, u"html"_s,
            u" xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\""_s
                + attribute(u"xml:lang"_s, m.language) + attribute(u"lang"_s, m.language),
            inner);
    return out;
}

QString runsHtml(const QList<ExportRun> &runs)
{
    QString out;
    for (const ExportRun &run : normalizeRuns(runs)) {
        QString piece = withLineBreaks(run.text);
        // Italic is applied before bold, so a run with both styles nests em inside strong.
        if (run.italic)
            piece = element(u"em"_s, {}, piece);
        if (run.bold)
            piece = element(u"strong"_s, {}, piece);
        out += piece;
    }
    return out;
}

// Appends one document to the page as a section whose id is the target of its link in nav; both
// sides build it from the same index.
void documentSection(QString &out, const ExportManuscript &m, qsizetype index, const ExportDocument &doc)
{
    QString body;
    for (const ExportBlock &block : doc.blocks) {
        if (const auto *p = std::get_if<ParagraphBlock>(&block)) {
            element(body, u"p"_s, {}, runsHtml(p->runs));
        } else if (const auto *h = std::get_if<HeadingBlock>(&block)) {
            // XHTML knows h1 to h6 only: level 0 becomes h1 and level 9 becomes h6.
            element(body, u"h"_s + QString::number(std::clamp(h->level, 1, 6)), {}, xmlEscape(h->text));
        } else if (const auto *s = std::get_if<ScriptBlock>(&block)) {
            element(body, u"p"_s, u" class=\"script-"_s + kebab(memberName(s->kind)) + u'"',
                    withLineBreaks(displayScriptText(*s)));
        } else {
            // Whatever is none of the three kinds above is written as a scene break, so a new kind
            // of block needs its own branch before this one.
            element(body, u"p"_s, u" class=\"scene-break\" role=\"separator\""_s, xmlEscape(m.sceneSeparator));
        }
    }
    QString attrs = u" id=\""_s + docId(index) + u'"';
    // A nested document stays a plain section, even when it opens a file of its own.
    if (doc.depth == 0)
        attrs += u" epub:type=\"chapter\""_s;
    element(out, u"section"_s, attrs, body);
}

QString titlePage(const ExportManuscript &m)
{
    QString body = element(u"h1"_s, u" class=\"book-title\""_s, xmlEscape(m.title));
    if (m.author)
        element(body, u"p"_s, u" class=\"author\""_s, xmlEscape(*m.author));
    return xhtml(m, bookTitle(m),
                 element(u"section"_s, u" class=\"titlepage\" epub:type=\"titlepage\""_s, body));
}

QString chapterPage(const ExportManuscript &m, const Chapter &chapter)
{
    QString body;
    for (qsizetype index : chapter.documents)
        documentSection(body, m, index, m.documents[index]);
    return xhtml(m, pageTitle(m, m.documents[chapter.documents.first()].title), body);
}

// Builds a two-level list by hand; the two flags tell which elements are still open and carry over
// from one chapter file to the next. Depths 0, 1, 2, 0 give an entry with a sub-list of two, then
// a second entry: everything deeper than 0 lands on the second level.
QString nav(const ExportManuscript &m, const QList<Chapter> &chapters)
{
    QString entries;
    bool entryOpen = false;
    bool subListOpen = false;
    for (qsizetype k = 0; k < chapters.size(); ++k) {
        for (qsizetype index : chapters[k].documents) {
            const ExportDocument &doc = m.documents[index];
            const QString link = element(u"a"_s, attribute(u"href"_s, chapterFile(k) + u'#' + docId(index)),
                                         isBlankForXml(doc.title) ? u"Untitled"_s : xmlEscape(doc.title));
            // A sub-list has to sit inside an entry, so a nested document with no entry before it
            // becomes a top-level entry itself.
            if (doc.depth > 0 && entryOpen) {
                if (!subListOpen)
                    entries += u"<ol>"_s;
                element(entries, u"li"_s, {}, link);
                subListOpen = true;
            } else {
                // The sub-list closes before the entry that holds it, or the XML would not be well
                // formed. The new entry stays open because a sub-list may follow.
                if (subListOpen)
                    entries += u"</ol>"_s;
                if (entryOpen)
                    entries += u"</li>"_s;
                entries += u"<li>"_s + link;
                subListOpen = false;
                entryOpen = true;
            }
        }
    }
    if (subListOpen)
        entries += u"</ol>"_s;
    if (entryOpen)
        entries += u"</li>"_s;
    // A contents list must not be empty, so without documents it points at the title page.
    if (m.documents.isEmpty())
        element(entries, u"li"_s, {}, element(u"a"_s, u" href=\"title.xhtml\""_s, xmlEscape(bookTitle(m))));

    QString landmarks = u"<li><a epub:type=\"titlepage\" href=\"title.xhtml\">Title Page</a></li>"_s;
    // Without chapters there is no first chapter file to link to.
    if (!chapters.isEmpty())
        landmarks += u"<li>"_s + element(u"a"_s, u" epub:type=\"bodymatter\""_s + attribute(u"href"_s, chapterFile(0)),
                                          u"Start"_s) + u"</li>"_s;
    const QString body = element(u"nav"_s, u" epub:type=\"toc\" id=\"toc\""_s,
                                 u"<h1>Contents</h1>"_s + element(u"ol"_s, {}, entries))
        + element(u"nav"_s, u" epub:type=\"landmarks\" hidden=\"\""_s, element(u"ol"_s, {}, landmarks));
    return xhtml(m, bookTitle(m), body);
}

QString uuidUrn(QRandomGenerator &random)
{
    quint8 bytes[16];
    // The sixteen draws and their order are part of the output: changing them changes the
    // identifier that a seeded source gives.
    for (quint8 &b : bytes)
        b = quint8(random.bounded(256u));
    // Version 4 goes into the high half of byte 6 and the variant into the top two bits of byte 8:
    // 0xAB becomes 0x4B, and 0xFF becomes 0xBF. The other bits stay random.
    bytes[6] = quint8((bytes[6] & 0x0F) | 0x40);
    bytes[8] = quint8((bytes[8] & 0x3F) | 0x80);
    QString hex;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            hex += u'-';
        hex += u"%1"_s.arg(bytes[i], 2, 16, QLatin1Char('0'));
    }
    return u"urn:uuid:"_s + hex;
}

// The manifest has to name the parts that exportEpub adds, so chapterCount must be the number of
// chapter pages written. The spine sets the reading order: the title page, then the chapters; the
// contents page is in the manifest only.
QString opf(const ExportManuscript &m, qsizetype chapterCount, const QString &identifier, const QString &modified)
{
    QString metadata = u"<dc:identifier id=\"bookid\">"_s + xmlEscape(identifier) + u"</dc:identifier>"_s;
    metadata += u"<dc:title>"_s + xmlEscape(bookTitle(m)) + u"</dc:title>"_s;
    // An empty creator is refused by the package schema: no creator is written then.
    if (m.author && !isBlankForXml(*m.author))
        metadata += u"<dc:creator>"_s + xmlEscape(*m.author) + u"</dc:creator>"_s;
    metadata += u"<dc:language>"_s + xmlEscape(m.language) + u"</dc:language>"_s;
    metadata += u"<meta property=\"dcterms:modified\">"_s + modified + u"</meta>"_s;

    QString manifest = u"<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"_s
                       u"<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>"_s
                       u"<item id=\"title\" href=\"title.xhtml\" media-type=\"application/xhtml+xml\"/>"_s;
    QString spine = u"<itemref idref=\"title\"/>"_s;
    for (qsizetype k = 0; k < chapterCount; ++k) {
        const QString id = u"ch"_s + QString::number(k + 1);
        manifest += u"<item id=\""_s + id + u"\" href=\""_s + chapterFile(k)
            + u"\" media-type=\"application/xhtml+xml\"/>"_s;
        spine += u"<itemref idref=\""_s + id + u"\"/>"_s;
    }
    QString out = xmlDeclaration();
    // The unique-identifier attribute refers to the id of the dc:identifier element above; the two
    // must stay equal.
    element(out, u"package"_s,
            u" xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"bookid\""_s
                + attribute(u"xml:lang"_s, m.language),
            element(u"metadata"_s, u" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""_s, metadata)
                + element(u"manifest"_s, {}, manifest) + element(u"spine"_s, {}, spine));
    return out;
}

// Reading systems start here to find the package document, so full-path must be the name under
// which exportEpub adds it.
QString containerXml()
{
    return xmlDeclaration()
        + u"<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"_s
          u"<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"_s
          u"</rootfiles></container>"_s;
}

// Each h1 starts a new page except the one on the title page, whose class selector outranks the
// plain h1 rule. Paragraphs are indented unless they follow a heading down to h4 or a scene break.
QString proseCss()
{
    return u"body { font-family: serif; line-height: 1.5; margin: 0 5%; }\n"_s
           u"h1 { text-align: center; margin: 3em 0 1.5em; page-break-before: always; break-before: page; }\n"_s
           u"h2 { text-align: center; margin: 2em 0 1em; }\n"_s
           u"h3, h4, h5, h6 { margin: 1.5em 0 0.5em; }\n"_s
           u"p { margin: 0; text-indent: 1.5em; }\n"_s
           u"h1 + p, h2 + p, h3 + p, h4 + p, .scene-break + p { text-indent: 0; }\n"_s
           u".scene-break { text-align: center; text-indent: 0; margin: 1em 0; }\n"_s
           u".titlepage { text-align: center; margin-top: 30%; }\n"_s
           u".book-title { page-break-before: auto; break-before: auto; }\n"_s
           u".author { text-align: center; text-indent: 0; font-style: italic; }\n"_s;
}

// The script- classes have to match what documentSection makes from the member names; a kind
// without a rule here gets the plain paragraph style.
QString scriptCss()
{
    return u"body { font-family: \"Courier New\", Courier, monospace; margin: 0 5%; }\n"_s
           u"h1, h2 { text-align: center; }\n"_s
           u"p { margin: 0; }\n"_s
           u".script-scene-heading { font-weight: bold; margin-top: 1.5em; }\n"_s
           u".script-action, .script-shot { margin-top: 1em; }\n"_s
           u".script-character { margin: 1em 0 0 40%; }\n"_s
           u".script-parenthetical { margin-left: 30%; margin-right: 25%; }\n"_s
           u".script-dialogue { margin-left: 20%; margin-right: 20%; }\n"_s
           u".script-transition { text-align: right; margin-top: 1em; }\n"_s
           u".script-act-heading { text-align: center; text-decoration: underline; margin-top: 2em; }\n"_s
           u".scene-break { text-align: center; margin: 1em 0; }\n"_s
           u".titlepage { text-align: center; margin-top: 30%; }\n"_s
           u".author { text-align: center; }\n"_s;
}

} // namespace

QByteArray exportEpub(const ExportManuscript &manuscript, const Clock &clock, QRandomGenerator &random)
{
    const QList<Chapter> chapters = splitChapters(manuscript);
    ZipWriter zip(clock);
    // The EPUB container format wants this entry first and uncompressed, so that the file type can
    // be read at a fixed place near the start.
    zip.add(u"mimetype"_s, QByteArrayLiteral("application/epub+zip"), ZipWriter::Method::Stored);
    zip.add(u"META-INF/container.xml"_s, detail::utf8(containerXml()));
    zip.add(u"OEBPS/title.xhtml"_s, detail::utf8(titlePage(manuscript)));
    for (qsizetype k = 0; k < chapters.size(); ++k)
        zip.add(u"OEBPS/"_s + chapterFile(k), detail::utf8(chapterPage(manuscript, chapters[k])));
    zip.add(u"OEBPS/nav.xhtml"_s, detail::utf8(nav(manuscript, chapters)));
    zip.add(u"OEBPS/style.css"_s, detail::utf8(manuscript.isScript() ? scriptCss() : proseCss()));
    const QString identifier = uuidUrn(random);
    zip.add(u"OEBPS/content.opf"_s,
            detail::utf8(opf(manuscript, chapters.size(), identifier, isoSeconds(clock.wallMicros()))));
    return zip.finish();
}

} // namespace tolvi::exporting
