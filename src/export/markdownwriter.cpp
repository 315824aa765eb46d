/*
 * Writes a manuscript as Markdown: YAML front matter, then one entry per block, joined by blank
 * lines. Body text passes through escapeInline for characters with a meaning inside a line, then
 * through escapeLineStart for markers that count only at the start of a block. Document boundaries
 * leave no mark of their own.
 */
#include "textwriters.h"

#include "common/json/json.h"
#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"
#include "emphasis.h"
#include "exporttext.h"

#include <QRegularExpression>
#include <QStringList>

namespace tolvi::exporting {

namespace {

bool isInlineEscaped(QChar c)
{
    switch (c.unicode()) {
    case u'\\': case u'`': case u'*': case u'_': case u'[': case u']':
    case u'<': case u'>': case u'&': case u'~': case u'|':
        return true;
    default:
        return false;
    }
}

QString escapeInline(QStringView value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (QChar c : value) {
        // An entry must stay on one line, because escapeLineStart looks only at its beginning and
        // would miss a marker after a newline.
        if (c == u'\n') {
            out += u' ';
            continue;
        }
        if (isInlineEscaped(c))
            out += u'\\';
        out += c;
    }
    return out;
}

QString escapeLineStart(const QString &entry)
{
    static const QRegularExpression blockStart = text::ecmaRegex(u"^(\\s*)([#>+=-]|\\d{1,9}[.)])");
    const QRegularExpressionMatch m = blockStart.match(entry);
    if (!m.hasMatch())
        return entry;
    // Before a single marker character, or before the "." or ")" after a number.
    const qsizetype at = m.capturedEnd(2) - 1;
    // "12. Night" becomes "12\. Night", so it is not read as a list item, and "# one" becomes "\#
    // one".
    QString out = entry;
    out.insert(at, u'\\');
    return out;
}

QString yamlScalar(const QString &value)
{
    static const QRegularExpression bare = text::ecmaRegex(u"^[\\p{L}\\p{N}][^:#\\n\"]*$", u"u");
    // "Draft 2" is written bare, while "Part 2: Home" is quoted because of its colon. Blanks at
    // the ends also force quotes, since YAML drops them from a bare value.
    if (bare.match(value).hasMatch() && text::trim(value) == value)
        return value;
    return json::quote(value);
}

} // namespace

QString exportMarkdown(const ExportManuscript &m)
{
    QStringList entries;
    QString front = QStringLiteral("---\ntitle: ") + yamlScalar(m.title);
    if (m.author && !m.author->isEmpty())
        front += QStringLiteral("\nauthor: ") + yamlScalar(*m.author);
    front += QStringLiteral("\n---");
    entries << front;

    for (const ExportDocument &doc : m.documents) {
        for (const ExportBlock &block : doc.blocks) {
            if (const auto *p = std::get_if<ParagraphBlock>(&block)) {
                entries << escapeLineStart(renderEmphasis(p->runs, escapeInline));
            } else if (const auto *h = std::get_if<HeadingBlock>(&block)) {
                // The heading text needs no line-start escape, as it stands behind the "#" marks.
                entries << QString(qBound(1, h->level, 6), u'#') + u' ' + escapeInline(h->text);
            } else if (const auto *s = std::get_if<ScriptBlock>(&block)) {
                entries << escapeLineStart(escapeInline(displayScriptText(*s)));
            } else {
                entries << m.sceneSeparator;
            }
        }
    }
    return entries.join(QStringLiteral("\n\n")) + u'\n';
}

} // namespace tolvi::exporting
