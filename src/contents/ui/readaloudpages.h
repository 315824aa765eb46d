#pragma once

#include "format/structure.h"
#include "narration/readaloudcubitport.h"

#include <QCoroTask>
#include <QList>
#include <QString>

class QWidget;

namespace tolvi::data {
class ProjectSession;
}
namespace tolvi::editor {
class EditorBloc;
}

namespace tolvi::contents::ui {

// One loader per page of a binder item: the item itself when it has a file,
// then the documents under it in binder order. Each reads its page from the
// project folder only when its turn comes, gives nothing for a page whose
// text is blank, and otherwise builds the page's stand-alone reading editor
// with its stored speaker and spoken marks.
QList<narration::PageLoader> readAloudLoaders(data::ProjectSession &session, const format::Structure &structure,
                                              const QString &id);

// Reads a binder item aloud: waits for the editor's flush, so the open
// document's latest text is on disk, then hands the item's pages and title
// to reading aloud. A failure's sentence shows over `context`'s window.
QCoro::Task<void> readAloudItem(QWidget *context, editor::EditorBloc &editor, narration::ReadAloudCubitPort &reader,
                                data::ProjectSession &session, format::Structure structure, QString id);

} // namespace tolvi::contents::ui
