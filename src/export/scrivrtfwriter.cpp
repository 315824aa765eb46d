/*
 * Turns a stored document's paragraphs into one complete RTF string, either as prose or as a
 * script laid out by a ScriptFormat. Both routes build a list of finished paragraph strings and
 * hand it to document(), which adds the header, font table and closing brace. The script route
 * first maps a paragraph's kind to an element name, looks that up in the format and turns the
 * layout into control words. Text passes through escape() once, as the last change before it is
 * placed among control words. Nothing is kept between calls apart from the two constant formats.
 */
#include "scrivrtfwriter.h"

#include "common/errors.h"

namespace tolvi::exporting {

using format::ParagraphKind;

namespace {

// Leaves bold, italic and tabs at their defaults, so the built-in formats add no weight or slant
// of their own and layout() writes no tab stops for them.
ScriptElementLayout element(const char *name, int indent, int firstIndent, std::optional<int> rightIndent,
                            int spaceBefore, int lineHeight, char alignment, bool allCaps, bool keepWithNext,
                            bool parenthetical)
{
    ScriptElementLayout e;
    e.name = QString::fromLatin1(name);
    e.indent = indent;
    e.firstIndent = firstIndent;
    e.rightIndent = rightIndent;
    e.spaceBefore = spaceBefore;
    e.lineHeight = lineHeight;
    e.alignment = alignment;
    e.allCaps = allCaps;
    e.keepWithNext = keepWithNext;
    e.parenthetical = parenthetical;
    return e;
}

// Joins the text of the runs and drops their bold and italic, since the whole heading is one bold
// group between a start and an end marker that must carry the same level. Size is in half-points,
// so "36" gives 18 pt. The three values go in through a single arg() call, so a "%1" typed in a
// heading is not taken for a placeholder.
QString headingParagraph(const format::Paragraph &paragraph, const char *size, const char *level)
{
    QString plain;
    for (const format::Run &run : paragraph.runs())
        plain += run.text;
    return QStringLiteral("\\pard\\plain \\sb260\\sl262\\slmult1\\ltrch\\loch {\\f0\\fs%1\\b1\\i0 <$Scr_H::%2>%3<!$Scr_H::%2>}")
        .arg(QLatin1String(size), QLatin1String(level), ScrivRtfWriter::escape(plain));
}

} // namespace

// The pointer leads into this format's own list, so it is valid only while the format lives and
// its list is unchanged.
const ScriptElementLayout *ScriptFormat::element(const QString &elementName) const
{
    for (const ScriptElementLayout &e : elements) {
        if (e.name == elementName)
            return &e;
    }
    return nullptr;
}

const ScriptFormat &screenplayFormat()
{
    static const ScriptFormat format{
        QStringLiteral("Screenplay"),
        QStringLiteral("CourierPrime"),
        {
            element("Scene Heading", 720, 0, -720, 480, 240, 'l', true, true, false),
            element("Action", 720, 0, -720, 240, 240, 'l', false, false, false),
            element("Character", 3600, 0, -360, 240, 240, 'l', true, true, false),
            element("Parenthetical", 2880, 0, 2160, 0, 240, 'l', false, false, true),
            element("Dialogue", 2160, 0, 1440, 0, 240, 'l', false, false, false),
            element("Transition", 6480, 0, -173, 240, 240, 'r', true, false, false),
            element("Shot", 720, 0, -720, 480, 240, 'l', true, false, false),
        },
    };
    return format;
}

// In these rows a line height of 0 means that no line spacing is written. An empty right indent
// leaves the control word out, while 0 writes it. Character List pairs 3398 with -3398, so its
// first line starts at the margin and later lines hang.
const ScriptFormat &stagePlayUsFormat()
{
    static const ScriptFormat format{
        QStringLiteral("Stage Play (US)"),
        QStringLiteral("CourierPrime"),
        {
            element("Scene Heading", 4320, 0, -720, 240, 0, 'l', true, false, false),
            element("Set Description", 4320, 0, -720, 240, 0, 'l', false, false, true),
            element("Scene Action", 2880, 0, 0, 240, 0, 'l', false, false, true),
            element("Character", 4320, 0, 0, 240, 0, 'l', true, true, false),
            element("Stage Direction", 2880, 0, 0, 0, 0, 'l', false, false, true),
            element("Dialogue", 720, 0, 0, 0, 0, 'l', false, false, false),
            element("Transition", 5040, 0, std::nullopt, 240, 0, 'r', true, false, false),
            element("Character List", 3398, -3398, -720, 240, 0, 'l', true, false, false),
        },
    };
    return format;
}

QString ScrivRtfWriter::escape(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'{': out += QLatin1String("\\{"); break;
        case u'}': out += QLatin1String("\\}"); break;
        // The space after a control word ends it and is swallowed by the reader; without it a
        // following letter would become part of the word.
        case u'\t': out += QLatin1String("\\tab "); break;
        case u'\n':
        case 0x2028: out += QLatin1String("\\line "); break;
        default:
            // Remaining control characters are dropped, so a carriage return before a line feed
            // still gives one line break.
            if (u < 0x20)
                break;
            if (u < 0x80) {
                out += c;
                break;
            }
            out += QLatin1String("\\u");
            out += QString::number(qint16(u));
            out += u'?';
        }
    }
    return out;
}

QString ScrivRtfWriter::elementFor(ParagraphKind kind, const ScriptFormat &format)
{
    // The format is recognised by its name. The names returned below must match the element names
    // in the two tables exactly, or script() throws.
    const bool stage = format.name == stagePlayUsFormat().name;
    switch (kind) {
    case ParagraphKind::SceneHeading:
    case ParagraphKind::Heading1:
    case ParagraphKind::Heading2:
        return QStringLiteral("Scene Heading");
    case ParagraphKind::Character: return QStringLiteral("Character");
    case ParagraphKind::Dialogue: return QStringLiteral("Dialogue");
    case ParagraphKind::Parenthetical: return stage ? QStringLiteral("Stage Direction") : QStringLiteral("Parenthetical");
    case ParagraphKind::Transition: return QStringLiteral("Transition");
    case ParagraphKind::Shot: return stage ? QStringLiteral("Scene Action") : QStringLiteral("Shot");
    case ParagraphKind::Heading3:
    case ParagraphKind::Body:
    case ParagraphKind::Action:
    case ParagraphKind::SceneBreak:
        break;
    }
    return stage ? QStringLiteral("Scene Action") : QStringLiteral("Action");
}

// Paragraphs must already be RTF and begin with a control word, because "\par" is joined straight
// onto the next one. Font 1 exists only when a script font is given, so runs written with index 1
// need it.
QString ScrivRtfWriter::document(const QStringList &paragraphs, const std::optional<QString> &scriptFont)
{
    QString out = QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0\n{\\fonttbl{\\f0\\froman\\fcharset0\\fprq2 Sitka Text;}");
    if (scriptFont)
        out += QStringLiteral("{\\f1\\fmodern\\fcharset0\\fprq2 ") + *scriptFont + QStringLiteral(";}");
    out += QStringLiteral("}\n{\\colortbl;\\red0\\green0\\blue0;\\red255\\green255\\blue255;\\red128\\green128\\blue128;}\n"
                          "\\paperw12240\\paperh15840\\margl1800\\margr1800\\margt1440\\margb1440\\f0\\fs24\\cf0\n");
    if (paragraphs.isEmpty())
        out += QStringLiteral("\\pard\\plain \\ltrch\\loch ");
    else
        out += paragraphs.join(QStringLiteral("\n\\par"));
    out += u'}';
    return out;
}

// Each run gets its own group, so its formatting ends with it. The text is appended after the
// arg() calls, which keeps percent signs in it untouched.
QString ScrivRtfWriter::runs(const QList<format::Run> &runList, int fontIndex, bool bold, bool italic)
{
    QString out;
    for (const format::Run &run : runList) {
        if (run.text.isEmpty())
            continue;
        out += QStringLiteral("{\\f%1\\fs24\\b%2\\i%3 ")
                   .arg(fontIndex)
                   .arg(bold || run.bold ? 1 : 0)
                   .arg(italic || run.italic ? 1 : 0);
        out += escape(run.text);
        out += u'}';
    }
    return out;
}

QString ScrivRtfWriter::layout(const ScriptElementLayout &e)
{
    QString out = QStringLiteral("\\pard\\plain ");
    for (const int tab : e.tabs)
        out += QStringLiteral("\\tx") + QString::number(tab);
    if (e.indent != 0)
        out += QStringLiteral("\\li") + QString::number(e.indent);
    if (e.firstIndent != 0)
        out += QStringLiteral("\\fi") + QString::number(e.firstIndent);
    if (e.rightIndent)
        out += QStringLiteral("\\ri") + QString::number(*e.rightIndent);
    if (e.spaceBefore != 0)
        out += QStringLiteral("\\sb") + QString::number(e.spaceBefore);
    // The minus sign makes the height exact instead of a minimum: 240 becomes "\sl-240", exactly
    // 12 pt.
    if (e.lineHeight != 0)
        out += QStringLiteral("\\sl-") + QString::number(e.lineHeight) + QStringLiteral("\\slmult0");
    out += QStringLiteral("\\q") + QLatin1Char(e.alignment) + QStringLiteral("\\ltrch\\loch ");
    return out;
}

QString ScrivRtfWriter::prose(const format::DocumentText &doc)
{
    QStringList paragraphs;
    paragraphs.reserve(doc.paragraphs().size());
    for (const format::Paragraph &p : doc.paragraphs()) {
        switch (p.kind()) {
        // A scene break becomes a centred "#", whatever text the paragraph holds.
        case ParagraphKind::SceneBreak:
            paragraphs.append(QStringLiteral("\\pard\\plain \\qc\\ltrch\\loch {\\f0\\fs24\\b0\\i0 #}"));
            break;
        case ParagraphKind::Heading1:
            paragraphs.append(headingParagraph(p, "36", "1"));
            break;
        case ParagraphKind::Heading2:
        case ParagraphKind::Heading3:
            paragraphs.append(headingParagraph(p, "26", "2"));
            break;
        default:
            paragraphs.append(QStringLiteral("\\pard\\plain \\tx0\\tx360\\tx720\\tx1080\\tx1440\\tx1800\\tx2160\\tx2880\\tx3600\\tx4320\\fi360\\ltrch\\loch ")
                              + runs(p.runs(), 0));
        }
    }
    return document(paragraphs, std::nullopt);
}

QString ScrivRtfWriter::script(const format::DocumentText &doc, const ScriptFormat &format)
{
    QStringList paragraphs;
    for (const format::Paragraph &p : doc.paragraphs()) {
        if (p.kind() == ParagraphKind::SceneBreak)
            continue;
        const QString name = elementFor(p.kind(), format);
        const ScriptElementLayout *e = format.element(name);
        if (!e)
            throw StateError(QStringLiteral("The script format \"%1\" has no element \"%2\"").arg(format.name, name));
        // Works on a copy of the runs, so the capitals and brackets below never reach the stored
        // document.
        QList<format::Run> rs = p.runs();
        if (e->allCaps) {
            // Capitals must come before escaping, which would otherwise turn "\line" into "\LINE".
            for (format::Run &r : rs)
                r.text = r.text.toUpper();
        }
        if (e->parenthetical && !rs.isEmpty()) {
            QString plain;
            for (const format::Run &r : rs)
                plain += r.text;
            // The test looks at the joined text, as the bracket may sit in any run. Runs "quietly"
            // and " now" become "(quietly" and " now)"; text that already opens with a bracket is
            // left as it is.
            if (!plain.trimmed().startsWith(u'(')) {
                rs.first().text.prepend(u'(');
                rs.last().text.append(u')');
            }
        }
        QString out = layout(*e);
        if (e->keepWithNext)
            out += QStringLiteral("{\\f1\\fs24 <$ScrKeepWithNext>}");
        out += runs(rs, 1, e->bold, e->italic);
        paragraphs.append(out);
    }
    return document(paragraphs, format.font);
}

} // namespace tolvi::exporting
