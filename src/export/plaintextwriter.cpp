/*
 * Writes a manuscript as plain text by collecting entries and joining them with a blank line
 * between. An empty entry widens the gap, and a final pass limits how wide it gets. The lines of
 * one speech share an entry, so no blank line parts a name from its dialogue.
 */
#include "textwriters.h"

#include "exporttext.h"

#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace tolvi::exporting {

namespace {

bool isGrouped(ScriptElementKind kind)
{
    return kind == ScriptElementKind::Character || kind == ScriptElementKind::Parenthetical
        || kind == ScriptElementKind::Dialogue;
}

} // namespace

QString exportPlainText(const ExportManuscript &m)
{
    QStringList entries;
    QString title = m.title;
    if (m.author && !m.author->isEmpty())
        title += QStringLiteral("\nby ") + *m.author;
    entries << title << QString();

    for (const ExportDocument &doc : m.documents) {
        if (doc.startsOnNewPage && entries.size() > 2)
            entries << QString();
        // A flag beside the kind rather than std::optional: GCC 12 reports the
        // optional's payload as maybe-uninitialised here.
        bool hasLast = false;
        ScriptElementKind last = ScriptElementKind::Character;
        for (const ExportBlock &block : doc.blocks) {
            if (const auto *s = std::get_if<ScriptBlock>(&block)) {
                const QString t = displayScriptText(*s);
                // A character name opens a new entry; a parenthetical or dialogue joins the one
                // before if that belonged to a speech too. A scene break, other text or a new
                // document ends the speech.
                const bool attached = isGrouped(s->kind) && s->kind != ScriptElementKind::Character && hasLast
                    && isGrouped(last);
                if (attached)
                    entries.last() += u'\n' + t;
                else
                    entries << t;
                last = s->kind;
                hasLast = true;
            } else if (isSceneBreak(block)) {
                entries << m.sceneSeparator;
                hasLast = false;
            } else {
                QString t = plainText(block);
                t.replace(u'\n', u' ');
                entries << t;
                hasLast = false;
            }
        }
    }
    QString out = entries.join(QStringLiteral("\n\n"));
    static const QRegularExpression manyBreaks(QStringLiteral("\n{4,}"));
    // An empty entry leaves four line feeds in a row; three remain, which show as two blank lines.
    out.replace(manyBreaks, QStringLiteral("\n\n\n"));
    return out + u'\n';
}

} // namespace tolvi::exporting
