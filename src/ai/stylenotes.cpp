/*
 * Collects the plan notes that set the book's style and joins their texts. styleText() reads the
 * notes that styleNotes() picks, and styleNotes() asks styleNoteId() once for the id in the steps
 * sidecar before it goes through the index.
 */
#include "ai/stylenotes.h"

#include "common/text/whitespace.h"

#include <QStringList>

namespace tolvi::ai {

namespace {

// None when the sidecar, its "notes" object or a text id is missing; that answer lets title
// matching take over in styleNotes().
std::optional<QString> styleNoteId(const format::ProjectFolder &folder)
{
    const std::optional<json::Object> steps = folder.readMetaJson(QStringLiteral("steps"));
    if (!steps)
        return std::nullopt;
    const json::Value &notes = steps->value(u"notes");
    if (!notes.isObject())
        return std::nullopt;
    // An id that is not text names no note, so it counts as none.
    const json::Value &style = notes.toObject().value(u"style");
    if (!style.isString())
        return std::nullopt;
    return style.toString();
}

} // namespace

QString trimmedPlainText(const format::DocumentText &document) { return text::trim(document.plainText()); }

QList<format::PlanNoteRef> styleNotes(const format::ProjectFolder &folder)
{
    const QList<format::PlanNoteRef> index = folder.readNotesIndex();
    const std::optional<QString> styleId = styleNoteId(folder);
    QList<format::PlanNoteRef> result;
    for (const format::PlanNoteRef &note : index) {
        // An id from the steps switches title matching off even when no note in the index has it.
        const bool named = styleId ? note.id == *styleId : text::trim(note.title).toLower() == u"style";
        if (note.styleReference || named)
            result.append(note);
    }
    return result;
}

std::optional<QString> styleText(const format::ProjectFolder &folder)
{
    QStringList texts;
    for (const format::PlanNoteRef &note : styleNotes(folder)) {
        const QString text = trimmedPlainText(folder.readText(note.file));
        if (!text.isEmpty())
            texts.append(text);
    }
    if (texts.isEmpty())
        return std::nullopt;
    return texts.join(QStringLiteral("\n\n"));
}

} // namespace tolvi::ai
