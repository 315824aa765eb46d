#pragma once

#include "format/structure.h"

#include <QString>
#include <QStringView>

namespace tolvi::ai {

// A document id of a plan note: "note:" and the note's id.
inline bool isNoteUuid(QStringView docId) { return docId.startsWith(u"note:"); }
inline QString noteIdOf(QStringView docId) { return docId.mid(5).toString(); }

// Whether the binder node, or any node it lies in, is kept out of AI. An id
// the structure lacks is not.
bool keptOutOfAi(const format::Structure &structure, const QString &docId);

} // namespace tolvi::ai
