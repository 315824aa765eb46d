#pragma once

#include "format/plannoteref.h"
#include "format/projectfolder.h"

#include <QList>
#include <QString>

#include <optional>

namespace tolvi::ai {

// The plan notes that hold the book's style, in index order: those flagged
// as style reference, the one the story steps name ("notes" → "style" of the
// "steps" sidecar) and, only when the steps name none, a note titled "Style"
// in any case with blanks around it.
QList<format::PlanNoteRef> styleNotes(const format::ProjectFolder &folder);

// The style notes' texts, trimmed, the empty ones left out, joined by a
// blank line; none when nothing is left.
std::optional<QString> styleText(const format::ProjectFolder &folder);

// A document's paragraphs as plain text, one line each, trimmed.
QString trimmedPlainText(const format::DocumentText &document);

} // namespace tolvi::ai
