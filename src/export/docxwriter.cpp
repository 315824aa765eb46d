/*
 * Builds a WordprocessingML package as strings of XML, one function per part, which exportDocx
 * encodes as UTF-8 and adds to a zip. Manuscript blocks reach the body through writeParagraph,
 * directly or by way of writePlainParagraph, and writeRun turns their text into escaped runs. The
 * parts refer to one another only by matching strings: a style id used in documentXml needs its
 * definition in stylesXml, and a relationship id or part path must agree across the body, the
 * relationship parts, the content types and the zip entry names. Renaming one of these means
 * changing it in each place.
 */
#include "docxwriter.h"

#include "exporttext.h"
#include "packagexml_p.h"
#include "zipwriter.h"

#include "common/text/whitespace.h"

#include <QStringList>

#include <algorithm>

namespace tolvi::exporting {

using namespace Qt::StringLiterals;

using detail::attribute;
using detail::element;

namespace {

QString declaration() { return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"); }
// Starts with a blank, as the other attribute strings here do, so that it can be appended straight
// after an element name or another attribute.
QString wNs() { return QStringLiteral(" xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""); }
QString rNs() { return QStringLiteral(" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""); }

// The paragraph style of each script element, in the order the styles part
// defines them.
struct ScriptStyle
{
    ScriptElementKind kind;
    QStringView id;
    QStringView name;
    // Ready-made XML, inserted without escaping; when empty, styleDef leaves the whole element
    // out.
    QStringView pPr;
    QStringView rPr;
};
constexpr ScriptStyle scriptStyles[] = {
    {ScriptElementKind::SceneHeading, u"TolviSceneHeading", u"Scene Heading",
     u"<w:keepNext/><w:spacing w:before=\"240\"/>", u"<w:caps/><w:b/>"},
    {ScriptElementKind::Action, u"TolviAction", u"Action", u"<w:spacing w:before=\"240\"/>", u""},
    {ScriptElementKind::Character, u"TolviCharacter", u"Character",
     u"<w:keepNext/><w:spacing w:before=\"240\"/><w:ind w:left=\"3168\" w:right=\"0\" w:firstLine=\"0\"/>",
     u"<w:caps/>"},
    {ScriptElementKind::Parenthetical, u"TolviParenthetical", u"Parenthetical",
     u"<w:keepNext/><w:ind w:left=\"2304\" w:right=\"3456\" w:firstLine=\"0\"/>", u""},
    {ScriptElementKind::Dialogue, u"TolviDialogue", u"Dialogue",
     u"<w:ind w:left=\"1440\" w:right=\"2160\" w:firstLine=\"0\"/>", u""},
    {ScriptElementKind::Transition, u"TolviTransition", u"Transition",
     u"<w:spacing w:before=\"240\"/><w:jc w:val=\"right\"/>", u"<w:caps/>"},
    {ScriptElementKind::Shot, u"TolviShot", u"Shot", u"<w:keepNext/><w:spacing w:before=\"240\"/>", u"<w:caps/>"},
    {ScriptElementKind::ActHeading, u"TolviActHeading", u"Act Heading",
     u"<w:keepNext/><w:spacing w:before=\"240\"/><w:jc w:val=\"center\"/>", u"<w:caps/><w:u w:val=\"single\"/>"},
};

// Looks the kind up in scriptStyles, so that the ids written in the body and those defined in the
// styles part come from the same table.
QStringView scriptStyleId(ScriptElementKind kind)
{
    for (const ScriptStyle &s : scriptStyles)
        if (s.kind == kind)
            return s.id;
    // A kind without a row in the table is set as Action.
    return u"TolviAction"_s;
}

// Builds one paragraph style. The schema wants the children in this order: name, basedOn, next,
// qFormat, pPr, rPr.
QString styleDef(QStringView id, QStringView name, QStringView pPr, bool isDefault = false, QStringView rPr = {})
{
    QString attrs = QStringLiteral(" w:type=\"paragraph\"");
    if (isDefault)
        attrs += u" w:default=\"1\""_s;
    attrs += attribute(u"w:styleId"_s, id);
    QString body = element(u"w:name"_s, attribute(u"w:val"_s, name), {});
    // Normal is the root and cannot be based on itself. The other styles inherit its font, spacing
    // and first-line indent, so a style that wants something else has to override it.
    if (id != u"Normal"_s)
        body += u"<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/>"_s;
    body += u"<w:qFormat/>"_s;
    if (!pPr.isEmpty())
        element(body, u"w:pPr"_s, {}, pPr);
    if (!rPr.isEmpty())
        element(body, u"w:rPr"_s, {}, rPr);
    return element(u"w:style"_s, attrs, body);
}

QString scriptStyleDefs()
{
    QString out;
    for (const ScriptStyle &s : scriptStyles)
        out += styleDef(s.id, s.name, s.pPr, false, s.rPr);
    return out;
}

// One run: tabs and line feeds become elements of their own, every other
// piece a w:t that keeps its blanks.
void writeRun(QString &out, QStringView value, bool bold = false, bool italic = false)
{
    QString body;
    // Run properties must come before the run's content.
    if (bold || italic)
        body = element(u"w:rPr"_s, {}, QString(bold ? u"<w:b/>"_s : QString()) + (italic ? u"<w:i/>"_s : QString()));
    // Stripping comes first because the indexes below count characters of the cleaned text, not of
    // the value passed in.
    const QString clean = stripInvalidXml(value);
    qsizetype start = 0;
    // Writes the text from start up to end and skips an empty stretch, so "a\t\tb" gives a text,
    // two tabs and a text with no empty w:t between the tabs. Without xml:space, blanks at the
    // edges of a piece could be lost, and words in neighbouring runs would join.
    auto piece = [&](qsizetype end) {
        if (end > start)
            element(body, u"w:t"_s, u" xml:space=\"preserve\""_s, xmlEscape(QStringView(clean).mid(start, end - start)));
    };
    for (qsizetype i = 0; i < clean.size(); ++i) {
        const QChar c = clean[i];
        if (c != u'\t' && c != u'\n')
            continue;
        piece(i);
        body += c == u'\t' ? u"<w:tab/>"_s : u"<w:br/>"_s;
        start = i + 1;
    }
    // The loop writes a piece only when it meets a tab or line feed, so the text after the last
    // one is still due.
    piece(clean.size());
    element(out, u"w:r"_s, {}, body);
}

void writeParagraph(QString &out, QStringView style, const QList<ExportRun> &runs, bool pageBreak)
{
    QString body;
    // The properties must be the paragraph's first child, with pStyle first inside them. An empty
    // style writes no pStyle, which leaves the paragraph to the default style, Normal.
    if (!style.isEmpty() || pageBreak) {
        QString pPr;
        if (!style.isEmpty())
            pPr += element(u"w:pStyle"_s, attribute(u"w:val"_s, style), {});
        if (pageBreak)
            pPr += u"<w:pageBreakBefore/>"_s;
        element(body, u"w:pPr"_s, {}, pPr);
    }
    for (const ExportRun &run : normalizeRuns(runs))
        writeRun(body, run.text, run.bold, run.italic);
    element(out, u"w:p"_s, {}, body);
}

// Sets the whole value as a single run with no bold or italic of its own, so its look comes from
// the style alone.
void writePlainParagraph(QString &out, QStringView style, const QString &value, bool pageBreak = false)
{
    writeParagraph(out, style, {ExportRun{value, false, false}}, pageBreak);
}

QString documentXml(const ExportManuscript &m)
{
    QString body;
    writePlainParagraph(body, u"TolviWordCount"_s, approximateWordCount(m));
    writePlainParagraph(body, u"TolviTitle"_s, m.title);
    if (m.author && !m.author->isEmpty())
        writePlainParagraph(body, u"TolviByline"_s, u"by "_s + *m.author);

    // The break is a property of the paragraph that follows it, so it is held here until a block
    // is written. It starts true to move the first block off the title page. A document with no
    // blocks hands its break on: if the second of three is empty and starts a new page, the third
    // one's first block gets the break.
    bool pendingBreak = true;
    for (qsizetype d = 0; d < m.documents.size(); ++d) {
        const ExportDocument &doc = m.documents[d];
        // The first document needs no test, since the title page break is already pending.
        if (d > 0 && doc.startsOnNewPage && m.newPagePerChapter)
            pendingBreak = true;
        for (const ExportBlock &block : doc.blocks) {
            if (const auto *p = std::get_if<ParagraphBlock>(&block)) {
                writeParagraph(body, {}, p->runs, pendingBreak);
            } else if (const auto *h = std::get_if<HeadingBlock>(&block)) {
                // The clamp keeps the id within Heading1 to Heading6, the ones stylesXml defines:
                // level 0 becomes Heading1 and level 9 becomes Heading6.
                writePlainParagraph(body, u"Heading"_s + QString::number(std::clamp(h->level, 1, 6)), h->text,
                                    pendingBreak);
            } else if (const auto *s = std::get_if<ScriptBlock>(&block)) {
                writePlainParagraph(body, scriptStyleId(s->kind),
                                    s->kind == ScriptElementKind::Parenthetical ? wrapParens(s->text) : s->text,
                                    pendingBreak);
            } else {
                // Catches whatever is not a paragraph, heading or script block, so a new kind of
                // block would come out as a scene break until it gets a branch of its own.
                writePlainParagraph(body, u"TolviSceneBreak"_s, m.sceneSeparator, pendingBreak);
            }
            pendingBreak = false;
        }
    }

    // The section properties must be the last child of the body. The id rId2 is the header's entry
    // in documentRelsXml. The page is 12240 by 15840 twentieths of a point, or 8.5 by 11 inches.
    body += u"<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId2\"/>"_s
            u"<w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\""_s;
    // Scripts get a left margin of 1.5 inches, which leaves 12240 - 2160 - 1440 = 8640, a 6 inch
    // line; prose has 6.5 inches.
    body += m.isScript() ? u"2160"_s : u"1440"_s;
    // titlePg gives the first page a header of its own, and as none is referenced for it, the
    // title page shows no header.
    body += u"\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/><w:titlePg/></w:sectPr>"_s;
    QString out = declaration();
    element(out, u"w:document"_s, wNs() + rNs(), element(u"w:body"_s, {}, body));
    return out;
}

QString stylesXml(bool isScript)
{
    const QString font = isScript ? u"Courier New"_s : u"Times New Roman"_s;
    // The same font is named for each of these character ranges, because Word picks the font by
    // range and would use another for one left out.
    const QString fonts = u"<w:rFonts"_s + attribute(u"w:ascii"_s, font) + attribute(u"w:hAnsi"_s, font)
        + attribute(u"w:cs"_s, font) + u"/>"_s;
    // Font sizes are in half points, so 24 is 12 points.
    QString body = u"<w:docDefaults><w:rPrDefault><w:rPr>"_s + fonts
        + u"<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:lang w:val=\"en-US\"/></w:rPr></w:rPrDefault>"_s
          u"<w:pPrDefault/></w:docDefaults>"_s;
    // With the auto rule, line counts 240ths of a line: 240 is single and 480 double spacing. The
    // indent of 720 is half an inch. Being the default style, this is also what prose paragraphs
    // get, as they name no style.
    body += styleDef(u"Normal"_s, u"Normal"_s,
                     isScript ? u"<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>"_s
                              : u"<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"480\" w:lineRule=\"auto\"/>"_s
                                u"<w:ind w:firstLine=\"720\"/>"_s,
                     true, fonts + u"<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/>"_s);
    // A first-line indent of 0 cancels the one from Normal, which would push centred text off the
    // middle. Outline levels count from 0, so heading 1 has level 0.
    body += styleDef(u"Heading1"_s, u"heading 1"_s,
                     u"<w:keepNext/><w:spacing w:before=\"2880\" w:after=\"480\"/><w:ind w:firstLine=\"0\"/>"_s
                     u"<w:jc w:val=\"center\"/><w:outlineLvl w:val=\"0\"/>"_s);
    body += styleDef(u"Heading2"_s, u"heading 2"_s,
                     u"<w:keepNext/><w:spacing w:before=\"480\" w:after=\"240\"/><w:ind w:firstLine=\"0\"/>"_s
                     u"<w:jc w:val=\"center\"/><w:outlineLvl w:val=\"1\"/>"_s);
    // The outline level is again one less than the heading number, so heading 4 gets 3. Heading 3
    // is bold, and 4 to 6 are bold italic.
    for (int n = 3; n <= 6; ++n)
        body += styleDef(u"Heading"_s + QString::number(n), u"heading "_s + QString::number(n),
                         u"<w:keepNext/><w:spacing w:before=\"240\"/><w:ind w:firstLine=\"0\"/><w:outlineLvl w:val=\""_s
                             + QString::number(n - 1) + u"\"/>"_s,
                         false, n == 3 ? u"<w:b/>"_s : u"<w:b/><w:i/>"_s);
    body += styleDef(u"TolviSceneBreak"_s, u"Tolvi Scene Break"_s, u"<w:ind w:firstLine=\"0\"/><w:jc w:val=\"center\"/>"_s);
    body += styleDef(u"TolviTitle"_s, u"Tolvi Title"_s,
                     u"<w:spacing w:before=\"4320\"/><w:ind w:firstLine=\"0\"/><w:jc w:val=\"center\"/>"_s, false,
                     u"<w:caps/>"_s);
    body += styleDef(u"TolviByline"_s, u"Tolvi Byline"_s, u"<w:ind w:firstLine=\"0\"/><w:jc w:val=\"center\"/>"_s);
    // Sets single spacing again, since prose would pass on the double spacing of Normal.
    body += styleDef(u"TolviWordCount"_s, u"Tolvi Word Count"_s,
                     u"<w:spacing w:line=\"240\" w:lineRule=\"auto\"/><w:ind w:firstLine=\"0\"/><w:jc w:val=\"right\"/>"_s);
    if (isScript)
        body += scriptStyleDefs();
    QString out = declaration();
    element(out, u"w:styles"_s, wNs(), body);
    return out;
}

// "Surname / TITLE / " before the page number; the surname is the last word
// of the author and is left out when there is none.
QString headerText(const ExportManuscript &m)
{
    QStringList parts;
    // The trim has to come before the scan: with a blank left at the end, the backward search
    // would stop at once and find no surname.
    const QString author = text::trim(m.author.value_or(QString()));
    qsizetype start = author.size();
    while (start > 0 && !text::isTrimSpace(author[start - 1].unicode()))
        --start;
    const QString surname = author.mid(start);
    if (!surname.isEmpty())
        parts << surname;
    // The empty last part makes the join end in " / ", ready for the page number: "Jane Doe" and
    // "Dust" give "Doe / DUST / ", and without an author it is "DUST / ".
    parts << m.title.toUpper() << QString();
    return parts.join(u" / "_s);
}

QString headerXml(const ExportManuscript &m)
{
    // Collects the content of the header's only paragraph in order: properties, then the text run,
    // then the page field.
    QString p = u"<w:pPr><w:spacing w:line=\"240\" w:lineRule=\"auto\"/><w:ind w:firstLine=\"0\"/>"_s
                u"<w:jc w:val=\"right\"/></w:pPr>"_s;
    writeRun(p, headerText(m));
    // The run inside the field is its stored result; Word replaces the 1 with the number of the
    // page being shown.
    QString field;
    writeRun(field, u"1"_s);
    element(p, u"w:fldSimple"_s, u" w:instr=\" PAGE \""_s, field);
    QString out = declaration();
    element(out, u"w:hdr"_s, wNs() + rNs(), element(u"w:p"_s, {}, p));
    return out;
}

QString coreXml(const ExportManuscript &m, const QString &timestamp)
{
    QString body = u"<dc:title>"_s + xmlEscape(m.title) + u"</dc:title>"_s;
    if (m.author)
        body += u"<dc:creator>"_s + xmlEscape(*m.author) + u"</dc:creator>"_s;
    body += u"<dc:language>"_s + xmlEscape(m.language) + u"</dc:language>"_s;
    // Both dates are the time of the export. The dcterms and xsi prefixes used here are declared
    // on the root element below.
    body += u"<dcterms:created xsi:type=\"dcterms:W3CDTF\">"_s + timestamp + u"</dcterms:created>"_s;
    body += u"<dcterms:modified xsi:type=\"dcterms:W3CDTF\">"_s + timestamp + u"</dcterms:modified>"_s;
    return declaration() + u"<cp:coreProperties"_s
           u" xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\""_s
           u" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\""_s
           u" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"_s
        + body + u"</cp:coreProperties>"_s;
}

// Files ending in rels or xml get a type by extension, and the overrides give the Word and core
// property parts their specific ones. Part names here start with a slash, while the zip entry
// names do not.
QString contentTypesXml()
{
    return declaration()
        + u"<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"_s
          u"<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"_s
          u"<Default Extension=\"xml\" ContentType=\"application/xml\"/>"_s
          u"<Override PartName=\"/word/document.xml\" ContentType=\"application/"_s
          u"vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"_s
          u"<Override PartName=\"/word/styles.xml\" ContentType=\"application/"_s
          u"vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"_s
          u"<Override PartName=\"/word/header1.xml\" ContentType=\"application/"_s
          u"vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>"_s
          u"<Override PartName=\"/docProps/core.xml\" ContentType=\"application/"_s
          u"vnd.openxmlformats-package.core-properties+xml\"/></Types>"_s;
}

QString relationshipsXml(const QString &first, const QString &second)
{
    return declaration() + u"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"_s
        + first + second + u"</Relationships>"_s;
}

// Targets are relative to the package root here, and ids count only within their own relationship
// part, so rId1 can appear again in documentRelsXml.
QString packageRelsXml()
{
    return relationshipsXml(u"<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"_s
                            u"relationships/officeDocument\" Target=\"word/document.xml\"/>"_s,
                            u"<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/"_s
                            u"relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"_s);
}

// Targets are relative to the folder of document.xml, so styles.xml means word/styles.xml.
QString documentRelsXml()
{
    return relationshipsXml(u"<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"_s
                            u"relationships/styles\" Target=\"styles.xml\"/>"_s,
                            u"<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"_s
                            u"relationships/header\" Target=\"header1.xml\"/>"_s);
}

} // namespace

QByteArray exportDocx(const ExportManuscript &manuscript, const Clock &clock)
{
    // Read once, so that the created and modified dates agree.
    const QString timestamp = isoSeconds(clock.wallMicros());
    ZipWriter zip(clock);
    zip.add(u"[Content_Types].xml"_s, detail::utf8(contentTypesXml()));
    zip.add(u"_rels/.rels"_s, detail::utf8(packageRelsXml()));
    zip.add(u"word/_rels/document.xml.rels"_s, detail::utf8(documentRelsXml()));
    zip.add(u"word/document.xml"_s, detail::utf8(documentXml(manuscript)));
    zip.add(u"word/styles.xml"_s, detail::utf8(stylesXml(manuscript.isScript())));
    zip.add(u"word/header1.xml"_s, detail::utf8(headerXml(manuscript)));
    zip.add(u"docProps/core.xml"_s, detail::utf8(coreXml(manuscript, timestamp)));
    return zip.finish();
}

} // namespace tolvi::exporting
