/*
 * Compares two published editor states field by field; `ops` and `mapping` are left out on
 * purpose. The list is written by hand, so a field added to EditorState and not here would change
 * without making two states unequal.
 */
#include "editorstate.h"

namespace tolvi::editor {

bool EditorState::operator==(const EditorState &o) const
{
    return status == o.status && docId == o.docId && title == o.title && docRevision == o.docRevision
           && wordCount == o.wordCount && scriptPages == o.scriptPages && wordsToday == o.wordsToday
           && sessionTarget == o.sessionTarget && saveStatus == o.saveStatus && saveFailure == o.saveFailure
           && recovery == o.recovery
           && previousDocId == o.previousDocId && initialScroll == o.initialScroll && isScript == o.isScript
           && canUndo == o.canUndo && canRedo == o.canRedo && editRevision == o.editRevision
           && notice == o.notice && aiMarks == o.aiMarks && unknownSpeakers == o.unknownSpeakers;
}

} // namespace tolvi::editor
