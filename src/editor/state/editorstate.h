#pragma once

#include "editor/documentmapping.h"
#include "editor/editorops.h"
#include "format/documenttext.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tolvi::editor {

// Where the holder of the open document is; the Write screen shows its
// placeholder for the first two.
enum class EditorStatus { Initial, Loading, Ready, Missing };

enum class SaveStatus { Saved, Dirty, Saving, Failed };

// Why the open document's text is not written, while `saveStatus` is failed.
struct SaveFailure
{
    // The failing write's own sentence: the project file's, or the
    // application database's when the journal or the save's record failed.
    QString cause;
    // That write found no space left on its disk.
    bool diskFull = false;
    // The recovery journal took the text of the last attempt; false once a
    // journal write failed, so the screen never claims the journal holds
    // text it does not.
    bool journalHolds = false;
    bool operator==(const SaveFailure &) const = default;
};

// The published state of the open document. Two states are equal when every
// field but `ops` and `mapping` is: a new editor always comes with a new
// `docRevision`, so screens learn of it without comparing editors. Nothing is
// reset implicitly; a `notice` stays until it is set to none.
struct EditorState
{
    EditorStatus status = EditorStatus::Initial;
    std::optional<QString> docId;
    QString title;
    std::shared_ptr<EditorOps> ops;
    std::shared_ptr<DocumentMapping> mapping;
    int docRevision = 0;
    int wordCount = 0;
    int scriptPages = 0;
    int wordsToday = 0;
    std::optional<int> sessionTarget;
    SaveStatus saveStatus = SaveStatus::Saved;
    // Set while `saveStatus` is failed, none otherwise.
    std::optional<SaveFailure> saveFailure;
    std::optional<format::DocumentText> recovery;
    std::optional<QString> previousDocId;
    double initialScroll = 0.0;
    bool isScript = false;
    bool canUndo = false;
    bool canRedo = false;
    int editRevision = 0;
    std::optional<QString> notice;
    QSet<QString> aiMarks;
    QStringList unknownSpeakers;

    bool operator==(const EditorState &other) const;
};

} // namespace tolvi::editor
