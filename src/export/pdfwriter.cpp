/*
 * Turns a manuscript into the bytes of a PDF, and can tell which of its characters no face will
 * show. Both jobs start by loading the faces into a fresh document, which also fixes the filter
 * that rewrites text those faces cannot show. The renderer then lays out a title page, groups the
 * documents into flows of pages and turns each block into one styled element of filtered text. The
 * search for missing characters runs the manuscript's texts through the same filter but draws
 * nothing, so a change to the filter reaches both.
 */
#include "pdfwriter.h"

#include "exporttext.h"
#include "pdf/pdfdocument.h"
#include "pdf/textlayout.h"

#include "common/text/whitespace.h"

#include <QSet>

#include <memory>

namespace tolvi::exporting {

namespace {

using namespace pdf;

struct Substitution
{
    char32_t codePoint;
    const char *replacement;
};
// Replacements are plain ASCII, since printableText tests them byte by byte and reads them as
// Latin-1. A code point should stand here once: the lookup runs through the whole table and keeps
// the last match.
constexpr Substitution substitutions[] = {
    {0x2018, "'"}, {0x2019, "'"}, {0x201A, "'"}, {0x201B, "'"}, {0x2032, "'"},
    {0x201C, "\""}, {0x201D, "\""}, {0x201E, "\""}, {0x201F, "\""}, {0x2033, "\""},
    {0x2010, "-"}, {0x2011, "-"}, {0x2012, "-"}, {0x2013, "-"}, {0x2212, "-"},
    {0x2014, "--"}, {0x2015, "--"},
    {0x2026, "..."},
    {0x2022, "*"}, {0x2023, ">"}, {0x2043, "-"}, {0x2042, "* * *"},
    {0x2039, "<"}, {0x203A, ">"},
    {0x20AC, "EUR"}, {0x2122, "TM"},
    {0x0152, "OE"}, {0x0153, "oe"}, {0xFB01, "fi"}, {0xFB02, "fl"},
    {0x2002, " "}, {0x2003, " "}, {0x2007, " "}, {0x2008, " "}, {0x2009, " "}, {0x200A, " "}, {0x202F, " "},
    {0x3000, " "},
};
static_assert(std::size(substitutions) == 38);

// These characters vanish even when a face has a glyph for them, because printableText asks this
// before it looks at the faces. Line feed and tab lie in the first range but are let through
// before the test; a carriage return is not, and disappears.
bool isDropped(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    switch (c) {
    case 0x00AD: case 0x200B: case 0x200C: case 0x200D: case 0x2060: case 0xFE0E: case 0xFE0F: case 0xFEFF:
        return true;
    default:
        return c >= 0x1F3FB && c <= 0x1F3FF;
    }
}

bool latin1Printable(char32_t c)
{
    // Leaves out 127 to 159, the control codes between ASCII and the upper half of Latin-1.
    return (c >= 32 && c <= 126) || (c >= 160 && c <= 255);
}

// The four faces of one export and the test that decides what they can show.
struct FontSet
{
    FontId regular = 0;
    FontId italic = 0;
    FontId bold = 0;
    FontId boldItalic = 0;
    // Rewrites a text into what the faces, or the fallback faces after them, are to show. The
    // renderer puts no text into a span without it.
    std::function<QString(QStringView)> printable;

    FontId face(bool isItalic, bool isBold) const
    {
        return isItalic ? (isBold ? boldItalic : italic) : (isBold ? bold : regular);
    }
};

// With keepOthers, a character outside printable Latin-1 that has no substitution stays in the
// text for the fallback faces; without it, that character becomes a question mark.
FontSet standardSet(PdfDocument &doc, bool courier, bool keepOthers)
{
    const auto add = [&](StandardFace f) { return doc.addStandardFont(f); };
    FontSet set;
    set.regular = add(courier ? StandardFace::Courier : StandardFace::TimesRoman);
    set.italic = add(courier ? StandardFace::CourierOblique : StandardFace::TimesItalic);
    set.bold = add(courier ? StandardFace::CourierBold : StandardFace::TimesBold);
    set.boldItalic = add(courier ? StandardFace::CourierBoldOblique : StandardFace::TimesBoldItalic);
    if (keepOthers)
        set.printable = [](QStringView t) { return printableText(t, latin1Printable, true); };
    else
        set.printable = [](QStringView t) { return latin1Fallback(t); };
    return set;
}

// The regular face is loaded first because its id stands in for each style whose file is not
// given, so no second font is added for such a style.
FontSet trueTypeSet(PdfDocument &doc, const PdfFonts &fonts, bool keepOthers)
{
    auto regular = std::make_shared<const TrueTypeFont>(fonts.regular, QStringLiteral("regular"));
    FontSet set;
    set.regular = doc.addTrueTypeFont(regular);
    const auto other = [&](const std::optional<QByteArray> &bytes, const QString &role) {
        if (!bytes)
            return set.regular;
        return doc.addTrueTypeFont(std::make_shared<const TrueTypeFont>(*bytes, role));
    };
    set.italic = other(fonts.italic, QStringLiteral("italic"));
    set.bold = other(fonts.bold, QStringLiteral("bold"));
    set.boldItalic = other(fonts.boldItalic, QStringLiteral("bold italic"));
    // The regular face's map decides for all four.
    set.printable = [regular, keepOthers](QStringView t) {
        // The outer function holds its own copy of the shared pointer, so the map lives as long as
        // the FontSet does.
        return printableText(t, [&regular](char32_t c) { return regular->hasGlyph(c); }, keepOthers);
    };
    return set;
}

// Ties two settings to one pointer: the document gets the fallback faces, and the filter keeps
// unknown characters only when that pointer is set. Set apart, they could leave characters in the
// text with no fallback to draw them. A script takes the Courier set even when fonts are given.
FontSet fontSet(PdfDocument &doc, const ExportManuscript &manuscript, const std::optional<PdfFonts> &fonts,
                FallbackFaces *fallback)
{
    doc.setFallbackFaces(fallback);
    const bool script = manuscript.isScript();
    return (fonts && !script) ? trueTypeSet(doc, *fonts, fallback != nullptr)
                              : standardSet(doc, script, fallback != nullptr);
}

// Lays out one manuscript in one document. The manuscript is held by reference and the page groups
// point into it, so it must outlive the renderer and stay unchanged while build runs.
class Renderer
{
public:
    Renderer(const ExportManuscript &m, PdfDocument &doc, FontSet fonts)
        : m_m(m), m_doc(doc), m_fonts(std::move(fonts)), m_script(m.isScript())
    {
        // Left, top, width and height in points, 72 to the inch. Scripts start at 108 and prose at
        // 72, and both end at 540, which leaves 72 of the 612 points of a US Letter page.
        m_frame = m_script ? PageFrame{108, 72, 432, 648} : PageFrame{72, 72, 468, 648};
    }

    void build()
    {
        titlePage();
        for (const QList<const ExportDocument *> &group : pageGroups()) {
            // Each group gets its own flow, which is how a chapter comes to start on a new page.
            // The header is given the page number less one, so the title page is not counted.
            Flow flow(m_doc, m_frame, [this](int page) { return header(page - 1); }, 18);
            for (const ExportDocument *d : group)
                for (const ExportBlock &b : d->blocks)
                    flow.add(block(b));
        }
    }

private:
    // The starting point for everything but prose paragraphs: one span of filtered text. Callers
    // change size, spacing or alignment on the result.
    TextElement base(const QString &text, FontId font) const
    {
        TextElement e;
        e.spans.append({font, m_fonts.printable(text)});
        e.lineSpacing = m_script ? 0 : 12;
        return e;
    }

    // Splits the documents into runs that share pages. With newPagePerChapter and flags no, yes,
    // no, yes, the groups are the first document, the second with the third, and the fourth;
    // without it all four form one group. The first document opens a group whatever its flag,
    // since back() needs one to exist. No documents give no groups, and the title page stands
    // alone.
    QList<QList<const ExportDocument *>> pageGroups() const
    {
        QList<QList<const ExportDocument *>> groups;
        for (const ExportDocument &d : m_m.documents) {
            if (groups.isEmpty() || (d.startsOnNewPage && m_m.newPagePerChapter))
                groups.append(QList<const ExportDocument *>());
            groups.back().append(&d);
        }
        return groups;
    }

    // Works in three passes: break each element into lines and measure it, shrink the title block
    // until all fits, then draw. Drawing has to wait because the place of the title depends on the
    // total height.
    void titlePage()
    {
        m_doc.beginPage();
        struct Item
        {
            TextElement element;
            QList<TextLine> lines;
            double height = 0;
        };
        QList<Item> items;
        const auto add = [&](TextElement e) {
            Item item{e, breakLines(m_doc, e, m_frame.width), 0};
            // Counts the same two amounts that the drawing loop adds to y, so measured and drawn
            // heights agree.
            item.height = e.spaceAbove + linesHeight(e, int(item.lines.size()));
            items.append(std::move(item));
        };
        // Index of the title among the items. What stands before it, the word count of a prose
        // manuscript, stays at the top of the page and is left out of the shrinking.
        int titleAt = 0;
        if (!m_script) {
            TextElement count = base(approximateWordCount(m_m), m_fonts.regular);
            count.lineSpacing = 0;
            count.align = Align::Right;
            add(count);
            titleAt = 1;
        }
        TextElement title = base(m_m.title.toUpper(), m_fonts.regular);
        title.size = m_script ? 12 : 16;
        title.align = Align::Centre;
        add(title);
        if (m_m.author && !m_m.author->isEmpty()) {
            TextElement by = base(m_script ? QStringLiteral("Written by") : QStringLiteral("by"), m_fonts.regular);
            by.align = Align::Centre;
            by.spaceAbove = 24;
            add(by);
            TextElement author = base(*m_m.author, m_fonts.regular);
            author.align = Align::Centre;
            author.spaceAbove = 12;
            add(author);
        }
        const auto heightOf = [&items] {
            double used = 0;
            for (const Item &i : items)
                used += i.height;
            return used;
        };
        // A title block taller than the page is set smaller, all of it by the
        // same step, until it fits: every word stays on the title page. Sixty
        // steps take 16 pt below a twentieth of a point, room for any title.
        for (int step = 0; step < 60 && heightOf() > m_frame.height; ++step) {
            for (qsizetype i = titleAt; i < items.size(); ++i) {
                TextElement &e = items[i].element;
                e.size *= 0.9;
                e.lineSpacing *= 0.9;
                e.spaceAbove *= 0.9;
                // Smaller type fits more words on a line, so the lines are broken anew; the old
                // breaks would overstate the height.
                items[i].lines = breakLines(m_doc, e, m_frame.width);
                items[i].height = e.spaceAbove + linesHeight(e, int(items[i].lines.size()));
            }
        }
        // Held at zero so that the title cannot move up if the block is still too tall after the
        // last step. With 108 of the 648 points used, 540 are free and the title moves down by
        // 180.
        const double free = std::max(0.0, m_frame.height - heightOf());
        double y = m_frame.top;
        for (int i = 0; i < items.size(); ++i) {
            if (i == titleAt)
                y += free / 3; // the rest, two thirds, stays below the title block
            const Item &item = items[i];
            y += item.element.spaceAbove;
            drawLines(m_doc, item.element, item.lines, 0, int(item.lines.size()), m_frame.left, m_frame.width, y);
            y += linesHeight(item.element, int(item.lines.size()));
        }
    }

    // Running header for body page n. On page 3 a script shows "3." and prose shows "Writer / MY
    // BOOK / 3". The first script page gets an element with empty text.
    TextElement header(int n) const
    {
        QString text;
        if (m_script) {
            if (n != 1)
                text = QString::number(n) + u'.';
        } else {
            // Trimmed first: a trailing space would end the search below at once with an empty
            // surname, and the whole name would be used.
            const QString author = text::trim(m_m.author.value_or(QString()));
            QString surname;
            // Walks back to the last space: in "A Writer" it stops at i = 2 and takes "Writer". A
            // name without a space is used whole, and with no author the header is title and
            // number.
            for (qsizetype i = author.size(); i > 0; --i)
                if (text::isTrimSpace(author[i - 1].unicode())) {
                    surname = author.mid(i);
                    break;
                }
            if (surname.isEmpty())
                surname = author;
            QStringList parts;
            if (!surname.isEmpty())
                parts.append(surname);
            parts.append(m_m.title.toUpper());
            parts.append(QString::number(n));
            text = parts.join(QStringLiteral(" / "));
        }
        TextElement e = base(text, m_fonts.regular);
        e.lineSpacing = 0;
        e.align = Align::Right;
        return e;
    }

    // Tests for one kind of block after the other. What is no paragraph, heading or script element
    // is set as the scene separator, so a new kind of block needs a test of its own before that
    // point.
    TextElement block(const ExportBlock &b) const
    {
        if (const auto *p = std::get_if<ParagraphBlock>(&b))
            return paragraph(p->runs);
        if (const auto *h = std::get_if<HeadingBlock>(&b)) {
            TextElement e = base(h->text, h->level == 1 ? m_fonts.bold : m_fonts.boldItalic);
            e.size = h->level == 1 ? 13 : 12;
            e.lineSpacing = 0;
            e.spaceAbove = 12;
            e.spaceBelow = 6;
            return e;
        }
        if (const auto *s = std::get_if<ScriptBlock>(&b))
            return scriptElement(*s);
        TextElement e = base(m_m.sceneSeparator, m_fonts.regular);
        e.align = Align::Centre;
        e.spaceAbove = 6;
        e.spaceBelow = 6;
        return e;
    }

    // Each run stays a span of its own, so that italic and bold can change within a line. The
    // filter is applied run by run, after normalizeRuns.
    TextElement paragraph(const QList<ExportRun> &runs) const
    {
        TextElement e;
        e.lineSpacing = m_script ? 0 : 12;
        e.firstLineIndent = m_script ? 0 : 36;
        for (const ExportRun &r : normalizeRuns(runs))
            e.spans.append({m_fonts.face(r.italic, r.bold), m_fonts.printable(r.text)});
        return e;
    }

    TextElement scriptElement(const ScriptBlock &s) const
    {
        struct Layout
        {
            double left, right, above, below;
            Align align;
        };
        // The default, which action and shots keep: full width with 12 points above.
        Layout l{0, 0, 12, 0, Align::Left};
        // Indents are inches times 72 inside the 432 point frame. Dialogue keeps 432 - 72 - 108 =
        // 252 points, a parenthetical 432 - 115.2 - 172.8 = 144. Neither has space above, so they
        // follow the character name without a gap.
        switch (s.kind) {
        case ScriptElementKind::SceneHeading: l = {0, 0, 24, 0, Align::Left}; break;
        case ScriptElementKind::Action:
        case ScriptElementKind::Shot: break;
        case ScriptElementKind::Character: l = {2.2 * 72, 0, 12, 0, Align::Left}; break;
        case ScriptElementKind::Parenthetical: l = {1.6 * 72, 2.4 * 72, 0, 0, Align::Left}; break;
        case ScriptElementKind::Dialogue: l = {1.0 * 72, 1.5 * 72, 0, 0, Align::Left}; break;
        case ScriptElementKind::Transition: l = {0, 0, 12, 0, Align::Right}; break;
        case ScriptElementKind::ActHeading: l = {0, 0, 24, 12, Align::Centre}; break;
        }
        TextElement e = base(displayScriptText(s),
                             s.kind == ScriptElementKind::SceneHeading ? m_fonts.bold : m_fonts.regular);
        e.indentLeft = l.left;
        e.indentRight = l.right;
        e.spaceAbove = l.above;
        e.spaceBelow = l.below;
        e.align = l.align;
        e.underline = s.kind == ScriptElementKind::ActHeading;
        return e;
    }

    const ExportManuscript &m_m;
    PdfDocument &m_doc;
    FontSet m_fonts;
    bool m_script;
    PageFrame m_frame;
};

} // namespace

// The order of the tests decides: layout characters stay, invisible ones go, what a face has is
// kept, then the substitution is tried, and keepOthers settles the rest. A face thus wins over the
// table: an ellipsis stays when it is available and turns into three dots when it is not.
QString printableText(QStringView text, const std::function<bool(char32_t)> &available, bool keepOthers)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // A surrogate without its partner fails this test and goes on as a code point of its own.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (c == u'\n' || c == u'\t' || c == u' ') {
            out.append(QChar(c));
            continue;
        }
        // A line break the writer typed in a heading or script element.
        if (c == 0x2028) {
            out.append(u'\n');
            continue;
        }
        if (isDropped(c))
            continue;
        // Half a pair is no character, so the faces are not asked about it and it goes to the last
        // choices below.
        const bool lone = c >= 0xD800 && c <= 0xDFFF;
        if (!lone && available(c)) {
            out.append(QString::fromUcs4(&c, 1));
            continue;
        }
        const Substitution *sub = nullptr;
        for (const Substitution &s : substitutions)
            if (s.codePoint == c)
                sub = &s;
        bool ok = sub != nullptr;
        // A substitution counts whole or not at all. Without a glyph for U, "EUR" is rejected even
        // if E and R are there; a space needs no glyph.
        for (const char *p = sub ? sub->replacement : ""; ok && *p; ++p)
            ok = *p == ' ' || available(char32_t(*p));
        if (ok)
            out.append(QString::fromLatin1(sub->replacement));
        else if (!keepOthers)
            out.append(u'?');
        else if (lone)
            out.append(QChar(0xFFFD));
        else
            out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

QString latin1Fallback(QStringView text)
{
    return printableText(text, latin1Printable);
}

QByteArray exportPdf(const ExportManuscript &manuscript, const std::optional<PdfFonts> &fonts, const Clock &clock,
                     FallbackFaces *fallback)
{
    PdfDocument doc;
    Renderer(manuscript, doc, fontSet(doc, manuscript, fonts, fallback)).build();
    // The title and author go into the document information as they are, without the filter that
    // the printed text passes through.
    DocumentInfo info;
    info.title = manuscript.title;
    info.author = manuscript.author;
    info.creator = QStringLiteral("Tolvi");
    info.producer = QStringLiteral("Tolvi");
    info.creationMicros = clock.wallMicros();
    return doc.finish(info);
}

// Sets up the same faces and filter as exportPdf but begins no page; the document serves to answer
// which characters its faces hold. With null for the fallback, unknown characters have already
// become question marks when they are looked up.
QList<char32_t> pdfMissingCharacters(const ExportManuscript &manuscript, const std::optional<PdfFonts> &fonts,
                                     FallbackFaces *fallback)
{
    PdfDocument doc;
    const FontSet set = fontSet(doc, manuscript, fonts, fallback);
    QList<char32_t> missing;
    QSet<char32_t> seen;
    // Looks at the text after filtering, so a character that was dropped or substituted does not
    // count as missing.
    const auto scan = [&](const QString &text) {
        const QString shown = set.printable(text);
        for (qsizetype i = 0; i < shown.size(); ++i) {
            char32_t c = shown[i].unicode();
            if (shown[i].isHighSurrogate() && i + 1 < shown.size() && shown[i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(shown[i], shown[i + 1]);
                ++i;
            }
            if (c == u' ' || c == u'\n' || c == u'\t' || doc.holds(set.regular, c) || seen.contains(c))
                continue;
            seen.insert(c);
            missing.append(c);
        }
    };
    // In capitals, as the title page and the header print it: a face may lack the capital of a
    // letter it has.
    scan(manuscript.title.toUpper());
    scan(manuscript.author.value_or(QString()));
    scan(manuscript.sceneSeparator);
    for (const ExportDocument &d : manuscript.documents)
        for (const ExportBlock &b : d.blocks) {
            if (const auto *p = std::get_if<ParagraphBlock>(&b))
                for (const ExportRun &r : p->runs)
                    scan(r.text);
            else if (const auto *h = std::get_if<HeadingBlock>(&b))
                scan(h->text);
            else if (const auto *sb = std::get_if<ScriptBlock>(&b))
                scan(displayScriptText(*sb));
        }
    return missing;
}

// Names at most five and counts the rest, so seven missing characters give five names "and 2
// more". Numbers are padded to four hexadecimal digits: 0x3A9 reads U+03A9, while 0x1F600 keeps
// all five.
QString missingCharactersWarning(const QList<char32_t> &missing)
{
    if (missing.isEmpty())
        return QString();
    QStringList named;
    for (qsizetype i = 0; i < std::min<qsizetype>(5, missing.size()); ++i)
        named.append(QStringLiteral("U+%1").arg(uint(missing[i]), 4, 16, QChar(u'0')).toUpper());
    QString list = named.join(QStringLiteral(", "));
    if (missing.size() > 5)
        list += QStringLiteral(" and %1 more").arg(missing.size() - 5);
    return QStringLiteral("No font on this computer has %1 (%2): the PDF shows empty boxes in their place.")
        .arg(missing.size() == 1 ? QStringLiteral("1 character") : QStringLiteral("%1 characters").arg(missing.size()),
             list);
}

} // namespace tolvi::exporting
