#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace tolvi::shell {

// The entry points of other subsystems that the Manage tab and the project
// settings reach, as the window's Providers hold them once the subsystem
// that owns each registers it. The shell links none of them: a screen finds
// an entry when it is used, and says plainly that the feature is not part of
// this build while nobody has registered it.

// The export sheet for the open project, over `context`'s window; completes
// when the sheet closes.
struct ExportSheetEntry
{
    std::function<QCoro::Task<void>(QWidget *context)> show;
};

// The voice-command cheat sheet for the current settings and open document.
struct CheatSheetEntry
{
    std::function<QCoro::Task<void>(QWidget *context)> show;
};

// The open project's pronunciations list: a self-contained view, made as a
// child of `parent`.
struct PronunciationsListEntry
{
    std::function<QWidget *(QWidget *parent)> make;
};

// Opens a document in the editor as screens do: no restoring of a caret or
// scroll position.
struct EditorOpenEntry
{
    std::function<void(const QString &documentId)> open;
};

// Forgets AI marks in the editor: those of every document of the open
// project with `allDocuments`, else those of the open document only.
struct AiMarksClearEntry
{
    std::function<void(bool allDocuments)> clear;
};

} // namespace tolvi::shell
